#pragma once

#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenuBar;
class QWidget;

namespace voxlane {

class MainViewModel;

// The main window's menus. Every command of the tray menu is here too, so the program works on
// desktops without a tray:
//   ファイル: 新しいセッション (Ctrl+N), 設定… (Ctrl+,), Voxlaneを終了 (Ctrl+Q)
//   編集:     元に戻す (Ctrl+Z), やり直す (Ctrl+Shift+Z), カット (Ctrl+X), コピー (Ctrl+C),
//             ペースト (Ctrl+V), すべてを選択 (Ctrl+A), 前の発話と結合 (Ctrl+Shift+H),
//             カーソル位置で分割 (Ctrl+B), 発話を削除 (Ctrl+D)
//   ウィンドウ: メイン画面を開く
//   ヘルプ:   Voxlaneについて…
// Enabled states follow the view model and the focused widget: undo and redo act on the session's
// edit history from an utterance editor, else on the focused field's own typing; cut, copy, paste
// and select all act on the focused field; "メイン画面を開く" is always on: it opens the main window
// when it is closed and brings it to the front when it is open. Main thread only.
class MenuCommands : public QObject
{
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        std::function<void()> showAbout;
        std::function<void()> quit;
    };

    MenuCommands(MainViewModel &viewModel, Actions actions, QMenuBar *menuBar, QObject *parent = nullptr);

    QAction *newSession() const { return m_newSession; }
    QAction *settings() const { return m_settings; }
    QAction *quit() const { return m_quit; }
    QAction *undo() const { return m_undo; }
    QAction *redo() const { return m_redo; }
    QAction *cut() const { return m_cut; }
    QAction *copy() const { return m_copy; }
    QAction *paste() const { return m_paste; }
    QAction *selectAll() const { return m_selectAll; }
    QAction *mergeWithPrevious() const { return m_merge; }
    QAction *splitAtCursor() const { return m_split; }
    QAction *deleteUtterance() const { return m_delete; }
    QAction *openMainWindow() const { return m_openMain; }
    QAction *about() const { return m_about; }

    // Evaluates the enabled states again (also done on every focus change and menu opening).
    void refresh();

private:
    MainViewModel &m_viewModel;
    QAction *m_newSession;
    QAction *m_settings;
    QAction *m_quit;
    QAction *m_undo;
    QAction *m_redo;
    QAction *m_cut;
    QAction *m_copy;
    QAction *m_paste;
    QAction *m_selectAll;
    QAction *m_merge;
    QAction *m_split;
    QAction *m_delete;
    QAction *m_openMain;
    QAction *m_about;
};

} // namespace voxlane

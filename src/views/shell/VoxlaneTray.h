#pragma once

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace voxlane {

class MainViewModel;

// The tray item, present for the whole run: a waveform while idle, a red record symbol while any
// session recognises; its menu shows the status, opens the main window and quits. The menu and
// the icon are evaluated again whenever the recognition activity changes. Desktops without a
// tray have the same commands in the main window's menus. Main thread only.
class VoxlaneTray : public QObject
{
    Q_OBJECT

public:
    VoxlaneTray(MainViewModel &viewModel, std::function<void()> openMainWindow, std::function<void()> quit,
                QObject *parent = nullptr);
    ~VoxlaneTray() override;

    // "待機中" with no session recognising, else "音声認識中（n件）".
    static QString statusTitle(int recognizingSessionCount);
    // "Voxlane 待機中" or "Voxlane 音声認識中": the item's tooltip and accessible text.
    QString accessibleLabel() const;
    bool isRecognizing() const;

    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QAction *statusAction() const { return m_status; }
    QAction *noteAction() const { return m_note; }
    QAction *openMainWindowAction() const { return m_openMain; }
    QAction *quitAction() const { return m_quit; }

    // Shows the item when the desktop has a tray.
    void show();
    void refresh();

    // Where the count of recognising sessions comes from (the view model's, by default).
    std::function<int()> recognizingSessionCount;

private:
    MainViewModel &m_viewModel;
    QMenu *m_menu;
    QSystemTrayIcon *m_tray;
    QAction *m_status;
    QAction *m_note;
    QAction *m_openMain;
    QAction *m_quit;
};

} // namespace voxlane

// Every command a person can reach in the main window does something they can see. The test
// walks the menu bar, the tray menu, the toolbar, every sidebar row's menu, the transcript pane's
// toolbar and its menus and the session header, in the main states of the window (a live session
// idle and recognising, a media session, a subtitle and a translation version, and signed out with
// no session), triggers each enabled command and waits for something to follow: a window, dialog,
// popup, menu or file chooser shown, a change of the view model's or the window's state, or a file
// written. Whatever opened is closed again (dialogs rejected, so nothing is confirmed) before the
// next command. The table below says which commands each state offers.
//
// Live recognition runs for real, on the private PipeWire with a virtual microphone and the speech
// stand-in, as the view model's live start tests run it.

#include "ViewsTestSupport.h"

#include "LiveRunTestSupport.h"

#include "views/captions/CaptionOutputWindowManager.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/settings/SettingsWindow.h"
#include "views/shell/VoxlaneTray.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/subtitles/TranscriptPaneToolbar.h"
#include "views/windowstate/MainWindowState.h"

#include "caption/VoxlaneCameraExtensionManager.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QListView>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

// The main states, in the order the test visits them; the last is the settings window in front
// of the main window, where only the tray is walked.
enum class WindowState { liveIdle, liveRecognising, media, subtitle, translation, noSession, behindSettings };
constexpr char kStateLetters[] = "LRMSTNB";

// The commands each state offers, by their place ("surface › menu › item"; row menus name the
// row's session): the letters of the states in which the command is enabled, from kStateLetters.
struct ExpectedCommand {
    const char *name;
    const char *states;
};
const ExpectedCommand kExpectedCommands[] = {
    {"メニュー › ファイル › 新しいセッション", "LRMST"},
    {"メニュー › ファイル › 設定…", "LRMSTN"},
    {"メニュー › ファイル › Voxlaneを終了", "LRMSTN"},
    {"メニュー › ヘルプ › Voxlaneについて…", "LRMSTN"},
    {"メニュー › ウィンドウ › メイン画面を開く", "LRMSTN"},
    {"トレイ › メイン画面を開く", "LRMSTNB"},
    {"トレイ › Voxlaneを終了", "LRMSTNB"},
    {"ツールバー › 新しいセッション", "LRMST"},
    {"ツールバー › 単語登録", "LRMSTN"},
    {"ツールバー › 設定", "LRMSTN"},

    {"行 会議 › 字幕出力を開く", "LRMST"},
    {"行 会議 › 字幕出力の設定…", "LRMST"},
    {"行 会議 › Voxlane Cameraに出力", "LRMST"},
    {"行 会議 › Voxlane Cameraを有効にする…", "LRMST"},
    {"行 会議 › 翻訳版を作成・更新…", "LMST"},
    {"行 会議 › 字幕編集版を作成…", "LMST"},
    {"行 会議 › 名前を変更…", "LMST"},
    {"行 会議 › アーカイブ", "LMST"},
    {"行 会議 英語 › 名前を変更…", "LRMST"},
    {"行 会議 英語 › 削除…", "LRMST"},
    {"行 会議（字幕用） › 名前を変更…", "LRMST"},
    {"行 会議（字幕用） › 削除…", "LRMST"},
    {"行 雑談 › 字幕出力を開く", "LRMST"},
    {"行 雑談 › 字幕出力の設定…", "LRMST"},
    {"行 雑談 › Voxlane Cameraに出力", "LRMST"},
    {"行 雑談 › Voxlane Cameraを有効にする…", "LRMST"},
    {"行 雑談 › 翻訳版を作成・更新…", "LRMST"},
    {"行 雑談 › 字幕編集版を作成…", "LRMST"},
    {"行 雑談 › 名前を変更…", "LRMST"},
    {"行 雑談 › アーカイブ", "LRMST"},
    {"行 雑談 › 削除…", "LRMST"},
    {"行 講演 › 翻訳版を作成・更新…", "LRMST"},
    {"行 講演 › 字幕編集版を作成…", "LRMST"},
    {"行 講演 › 名前を変更…", "LRMST"},
    {"行 講演 › アーカイブ", "LRMST"},
    {"行 講演 › 削除…", "LRMST"},

    {"ヘッダー › 文字起こしを開始", "LM"},
    {"ヘッダー › 文字起こしを終了", "R"},
    {"ヘッダー › 辞書 › リングル辞書を設定…", "L"},
    {"認識結果 › 編集", "LMST"},
    {"認識結果 › 認識結果を検索", "LRMST"},
    {"認識結果 › 書き出し › テキスト…", "LRMST"},
    {"認識結果 › 書き出し › CSV…", "LRMST"},
    {"認識結果 › 書き出し › 字幕用（SRT / SBV）…", "MST"},
    {"認識結果 › 翻訳 › 翻訳を有効にする", "LR"},
    {"認識結果 › 翻訳 › 翻訳先 › 英語", "LR"},
    {"認識結果 › 翻訳 › 翻訳先 › 中国語（簡体字）", "LR"},
    {"認識結果 › 翻訳 › 翻訳先 › 中国語（繁体字）", "LR"},
    {"認識結果 › 翻訳 › 翻訳先 › 韓国語", "LR"},
    {"認識結果 › 翻訳 › 翻訳先 › その他 › ドイツ語", "LR"},
    {"認識結果 › 翻訳 › 翻訳先 › その他 › フランス語", "LR"},
};

// One command as found now: its place and how to trigger it.
struct FoundCommand {
    QString name;
    std::function<void()> trigger;
    bool endsProgram = false;  // quits when nothing recognises
    bool changesState = false; // the recognition button: the walk of the state ends with it
};

QString textOf(const QString &text)
{
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    return plain.section(QLatin1Char('\t'), 0, 0).trimmed();
}

// Fills the menu the way opening it does, then lists its enabled commands (submenus' too).
void collectMenu(QMenu &menu, const QString &prefix, QList<FoundCommand> &found)
{
    emit menu.aboutToShow();
    for (QAction *action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled() || qobject_cast<QWidgetAction *>(action))
            continue;
        const QString name = prefix + QStringLiteral(" › ") + textOf(action->text());
        if (QMenu *submenu = action->menu()) {
            collectMenu(*submenu, name, found);
            continue;
        }
        // Choosing the option already chosen in an exclusive group is no command.
        if (action->isCheckable() && action->isChecked() && action->actionGroup() && action->actionGroup()->isExclusive())
            continue;
        QPointer<QAction> target(action);
        found.append({name, [target] {
                          if (target)
                              target->trigger();
                      }});
    }
}

// The enabled buttons shown in a widget, a button with a menu standing for the menu's commands.
void collectButtons(QWidget &root, const QString &prefix, QList<FoundCommand> &found)
{
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || !button->isEnabled())
            continue;
        QString title = textOf(button->text());
        if (title.isEmpty())
            title = button->accessibleName().isEmpty() ? button->toolTip() : button->accessibleName();
        if (auto *tool = qobject_cast<QToolButton *>(button); tool && tool->menu()) {
            collectMenu(*tool->menu(), prefix + QStringLiteral(" › ") + title, found);
            continue;
        }
        if (button->isCheckable() && button->isChecked() && button->group() && button->group()->exclusive())
            continue;
        QPointer<QAbstractButton> target(button);
        found.append({prefix + QStringLiteral(" › ") + title, [target] {
                          if (target)
                              target->click();
                      }});
    }
}

class EveryCommandTest : public LiveRunSetUpTest
{
protected:
    void SetUp() override
    {
        LiveRunSetUpTest::SetUp();
        if (IsSkipped())
            return;
        // The file choosers are the toolkit's own, so that they can be found and closed.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    }
    void TearDown() override
    {
        closeEverythingNew({});
        m_shell.reset();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        LiveRunSetUpTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void startShell()
    {
        m_shell = std::make_unique<ApplicationShell>(*m_viewModel, m_updates);
        m_shell->lifecycle().terminate = [this] { ++m_terminations; };
        m_shell->start();
        m_shell->mainWindow()->resize(1180, 780);
        showActive(*m_shell->mainWindow());
    }
    // A quit ends the shell's life: the walk goes on in a new one.
    void restartShell()
    {
        closeEverythingNew({});
        m_shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        startShell();
    }

    MainWindow &window() { return *m_shell->mainWindow(); }
    MainContentView &content() { return *qobject_cast<MainContentView *>(window().content()); }
    MainWindowState &state() { return content().state(); }

    VoxlaneSession storeSession(const QString &title, VoxlaneSessionType type, int utterances,
                                const QList<InputConfiguration> &inputs = {})
    {
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), type);
        session.inputs = inputs;
        session.durationMilliseconds = 60000;
        for (int i = 0; i < utterances; ++i)
            session.transcripts.append(newUtterance(QStringLiteral("%1の発話%2").arg(title).arg(i), i * 2000, i * 2000 + 1500,
                                                    QDateTime::currentDateTimeUtc()));
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }
    VoxlaneSession storeChild(const VoxlaneSession &source, const QString &title, VoxlaneSessionRole role)
    {
        VoxlaneSession child = storeSession(title, source.sessionType, 2);
        child.sessionRole = role;
        if (role == VoxlaneSessionRole::translation) {
            TranslationSessionMetadata metadata;
            metadata.sourceSessionID = source.id;
            metadata.artifactOwnerSessionID = source.id;
            metadata.targetLanguageCode = QStringLiteral("en");
            metadata.targetLanguageName = QStringLiteral("英語");
            metadata.provider = QStringLiteral("unknown");
            metadata.generationState = TranslationGenerationState::completed;
            child.translationMetadata = metadata;
        } else {
            child.subtitleMetadata = SubtitleSessionMetadata{source.id, source.id};
        }
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }

    // ---- the commands ---------------------------------------------------------------------------

    QList<FoundCommand> collectCommands()
    {
        QList<FoundCommand> found;
        if (m_trayOnly) {
            collectMenu(*m_shell->tray().menu(), QStringLiteral("トレイ"), found);
            for (FoundCommand &command : found)
                command.endsProgram = command.name.endsWith(QStringLiteral("Voxlaneを終了"));
            std::stable_sort(found.begin(), found.end(),
                             [](const FoundCommand &a, const FoundCommand &b) { return a.endsProgram < b.endsProgram; });
            return found;
        }
        for (QAction *entry : window().menuBar()->actions())
            if (QMenu *menu = entry->menu(); menu && entry->isVisible() && entry->isEnabled())
                collectMenu(*menu, QStringLiteral("メニュー › ") + textOf(entry->text()).section(QLatin1Char('('), 0, 0), found);
        collectMenu(*m_shell->tray().menu(), QStringLiteral("トレイ"), found);
        for (QAction *action : window().toolbar()->actions()) {
            if (action->isSeparator() || qobject_cast<QWidgetAction *>(action) || !action->isVisible() || !action->isEnabled())
                continue;
            QPointer<QAction> target(action);
            found.append({QStringLiteral("ツールバー › ") + textOf(action->text()), [target] {
                              if (target)
                                  target->trigger();
                          }});
        }
        // Row menus (the same for the context menu and the row's "⋯" button), when the list can
        // be used.
        SessionSidebarView &sidebar = *content().sidebar();
        if (sidebar.list()->isEnabled()) {
            for (const SessionSidebarRow &row : sidebar.model()->rows()) {
                if (row.summary->title == QStringLiteral("デフォルト") || row.summary->title == QStringLiteral("メモ"))
                    continue; // the same as 雑談 without its utterances
                auto menu = std::shared_ptr<QMenu>(sidebar.makeSessionMenu(*row.summary, nullptr));
                QList<FoundCommand> items;
                collectMenu(*menu, QStringLiteral("行 ") + row.summary->title, items);
                for (FoundCommand &item : items) {
                    item.trigger = [menu, trigger = item.trigger] { trigger(); };
                    found.append(item);
                }
            }
        }
        DetailColumnView &detail = *content().detailColumn();
        if (detail.shownHeader() == DetailSlot::sessionHeaderActionRow)
            collectButtons(*detail.slotContent(DetailSlot::sessionHeaderActionRow), QStringLiteral("ヘッダー"), found);
        collectButtons(*content().transcriptToolbar(), QStringLiteral("認識結果"), found);
        for (FoundCommand &command : found) {
            command.endsProgram = command.name.endsWith(QStringLiteral("Voxlaneを終了"));
            command.changesState = command.name.startsWith(QStringLiteral("ヘッダー › 文字起こしを"));
        }
        // The recognition button last, and quitting just before it.
        std::stable_sort(found.begin(), found.end(), [](const FoundCommand &a, const FoundCommand &b) {
            return std::pair(a.changesState, a.endsProgram) < std::pair(b.changesState, b.endsProgram);
        });
        return found;
    }

    // ---- what can be seen -----------------------------------------------------------------------

    static QSet<QWidget *> shownTopLevels()
    {
        QSet<QWidget *> shown;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                shown.insert(widget);
        return shown;
    }

    // The view model's and the window's state as "name=value" parts.
    QStringList stateFingerprint()
    {
        const MainViewModel &model = *m_viewModel;
        const auto id = [](const std::optional<QUuid> &value) { return value ? value->toString() : QStringLiteral("-"); };
        QWidget *active = QApplication::activeWindow();
        QStringList parts;
        parts << QStringLiteral("active window=") + (active ? QString::fromLatin1(active->metaObject()->className()) : QString())
              << QStringLiteral("status=") + model.statusLine().text()
              << QStringLiteral("recognition status=") + model.recognitionStatusText()
              << QStringLiteral("selected session=") + id(model.selectedSessionID())
              << QStringLiteral("recognising=") + QString::number(model.isRecognizing())
              << QStringLiteral("new-session sheet=") + QString::number(model.newSessionForm().isPresented())
              << QStringLiteral("account sheet=") + QString::number(model.account().isAccountSheetPresented())
              << QStringLiteral("media chooser=") + QString::number(model.newSessionForm().isMediaFileChooserPresented())
              << QStringLiteral("settings tab=") + QString::number(int(model.selectedSettingsSection()))
              << QStringLiteral("dictionaries=") + QString::number(model.wordDictionaries().selectedLingleDictionaryAccountIDs().size())
              << QStringLiteral("banner=") + (model.currentSessionBanner() ? model.currentSessionBanner()->message : QString())
              << QStringLiteral("sessions=") + titlesOf(model.sessionSummaries()).join(u',')
              << QStringLiteral("archived=") + QString::number(model.archivedSessions().size());
        const auto &session = model.activeSession();
        const auto &translation = session ? session->realtimeTranslationConfiguration : std::nullopt;
        parts << QStringLiteral("real-time translation=")
                     + (translation ? QString::number(translation->isEnabled) + translation->targetLanguageCode : QString());
        CaptionOutputWindowManager &captions = CaptionOutputWindowManager::shared();
        parts << QStringLiteral("camera source=") + id(captions.selectedCameraSessionID())
              << QStringLiteral("camera=") + QString::number(int(captions.camera().state())) + captions.camera().failureMessage();
        MainWindowState &window = state();
        parts << QStringLiteral("renaming=") + id(window.editingSessionID())
              << QStringLiteral("display mode=") + rawValue(window.transcriptDisplayMode())
              << QStringLiteral("edit transition=") + QString::number(window.isTranscriptEditTransitionPresented())
              << QStringLiteral("archive asked=") + QString::number(window.sessionPendingArchive().has_value())
              << QStringLiteral("deletion asked=") + QString::number(window.sessionPendingDeletion().has_value())
              << QStringLiteral("translation asked=") + QString::number(window.sessionPendingTranslation().has_value())
              << QStringLiteral("subtitle sheet asked=") + QString::number(window.isSubtitleExportPresented());
        return parts;
    }
    static QString changedParts(const QStringList &before, const QStringList &after)
    {
        QStringList changed;
        for (qsizetype i = 0; i < before.size() && i < after.size(); ++i)
            if (before[i] != after[i])
                changed << after[i];
        return changed.join(QStringLiteral("; "));
    }

    // Every file of the data and settings folders with its size and time; recordings, the bridge
    // snapshot and (while it records) the recognising session are written all the time anyway.
    QString filesFingerprint() const
    {
        QStringList entries;
        for (const QString &root : {m_dataHome.path(), m_configHome.path()}) {
            QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                if (path.contains(QStringLiteral("/audio/")) || path.contains(QStringLiteral("/MCP/"))
                    || (!m_busyFolder.isEmpty() && path.contains(m_busyFolder)))
                    continue;
                const QFileInfo info(path);
                entries << path + u':' + QString::number(info.size()) + u':'
                               + QString::number(info.lastModified().toMSecsSinceEpoch());
            }
        }
        entries.sort();
        return QString::fromLatin1(QCryptographicHash::hash(entries.join(u'\n').toUtf8(), QCryptographicHash::Sha1).toHex());
    }

    // Closes what is shown now and was not before: menus and popups, dialogs (rejected, so that
    // nothing is confirmed), file choosers and windows.
    static void closeEverythingNew(const QSet<QWidget *> &before)
    {
        for (int round = 0; round < 5; ++round) {
            bool closed = false;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (!widget->isVisible() || before.contains(widget))
                    continue;
                closed = true;
                if (auto *dialog = qobject_cast<QDialog *>(widget))
                    dialog->reject();
                else
                    widget->close();
                if (widget->isVisible())
                    widget->hide();
            }
            QCoreApplication::processEvents();
            if (!closed)
                return;
        }
    }

    // Triggers the command; true when something could be seen within a second and a half.
    bool hasEffect(const FoundCommand &command, QString &what)
    {
        const QSet<QWidget *> before = shownTopLevels();
        const QStringList stateBefore = stateFingerprint();
        const QString filesBefore = filesFingerprint();
        const int terminationsBefore = m_terminations;
        // A dialog run in a nested event loop is seen (and closed) from inside it.
        QStringList opened;
        const auto noteShown = [&] {
            for (QWidget *widget : shownTopLevels() - before) {
                const QString name = QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
                if (!opened.contains(name))
                    opened.append(name);
            }
        };
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            noteShown();
            if (QWidget *modal = QApplication::activeModalWidget(); modal && !before.contains(modal)) {
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        watch.start();
        command.trigger();
        const bool seen = waitUntil(
            [&] {
                noteShown();
                if (!opened.isEmpty())
                    what = QStringLiteral("shows ") + opened.join(QStringLiteral(", "));
                else if (m_terminations != terminationsBefore)
                    what = QStringLiteral("ends the program");
                else if (const QString changed = changedParts(stateBefore, stateFingerprint()); !changed.isEmpty())
                    what = QStringLiteral("changes ") + changed;
                else if (filesFingerprint() != filesBefore)
                    what = QStringLiteral("writes a file");
                else
                    return false;
                return true;
            },
            1500ms);
        watch.stop();
        QCoreApplication::processEvents();
        closeEverythingNew(before);
        return seen;
    }

    // Brings the state back after a command: no rename, browsing, the state's session shown.
    void restore(const std::optional<QUuid> &sessionID)
    {
        if (state().editingSessionID())
            state().cancelSessionRename();
        if (state().transcriptDisplayMode() != TranscriptDisplayMode::browsing)
            state().setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
        if (sessionID && m_viewModel->selectedSessionID() != sessionID)
            selectSessionAndWait(*m_viewModel, *sessionID);
        // Real-time translation switched on by a command goes off again (the toolbar's button
        // is named after the target language meanwhile).
        if (const auto &active = m_viewModel->activeSession();
            active && active->realtimeTranslationConfiguration && active->realtimeTranslationConfiguration->isEnabled)
            content().transcriptToolbar()->setRealtimeTranslationEnabled(false);
        for (const QUuid &parent : std::as_const(m_expandedParents))
            if (!state().expandedTranslationParentIDs().contains(parent))
                state().toggleChildSessions(parent);
        if (m_inFront)
            m_inFront();
        else if (!window().isVisible() || !window().isActiveWindow())
            showActive(window());
        QCoreApplication::processEvents();
    }

    static bool followsTheFocus(const QString &name)
    {
        static const QStringList fieldCommands{QStringLiteral("元に戻す"), QStringLiteral("やり直す"), QStringLiteral("カット"),
                                               QStringLiteral("コピー"), QStringLiteral("ペースト"), QStringLiteral("すべてを選択")};
        const QString edit = QStringLiteral("メニュー › 編集 › ");
        return name.startsWith(edit) && fieldCommands.contains(name.mid(edit.size()));
    }

    // Walks the state's commands; returns the names of those found enabled.
    QSet<QString> walk(WindowState windowState, const std::optional<QUuid> &sessionID)
    {
        const char letter = kStateLetters[int(windowState)];
        restore(sessionID);
        const QList<FoundCommand> commands = collectCommands();
        QSet<QString> names;
        for (const FoundCommand &command : commands)
            names.insert(command.name);
        for (const ExpectedCommand &expected : kExpectedCommands)
            if (std::strchr(expected.states, letter)) {
                EXPECT_TRUE(names.contains(QString::fromUtf8(expected.name)))
                    << "state " << letter << ": \"" << expected.name << "\" is not offered";
            }
        for (const FoundCommand &listed : commands) {
            // Found again now: menus are filled anew each time they open.
            const QList<FoundCommand> now = collectCommands();
            const auto command = std::find_if(now.cbegin(), now.cend(), [&](const FoundCommand &c) { return c.name == listed.name; });
            if (command == now.cend()) {
                // The field commands of the Edit menu follow the focus, which earlier commands of
                // the walk move; the others must stay offered.
                if (!followsTheFocus(listed.name))
                    ADD_FAILURE() << "state " << letter << ": \"" << listed.name.toStdString() << "\" went away";
                continue;
            }
            std::printf("[%c] triggering %s\n", letter, qPrintable(command->name));
            std::fflush(stdout);
            // "メイン画面を開く" with the main window in front already changes nothing to see: it
            // is tried with the settings window in front, which it must bring the main window over.
            const bool bringsMainWindowForward = command->name.endsWith(QStringLiteral("メイン画面を開く"));
            const bool settingsPutInFront = bringsMainWindowForward && window().isActiveWindow();
            if (settingsPutInFront) {
                m_shell->openSettings();
                QApplication::setActiveWindow(m_shell->settingsWindow());
                EXPECT_TRUE(QTest::qWaitForWindowActive(m_shell->settingsWindow()));
            }
            QString what;
            const bool effect = hasEffect(*command, what);
            if (bringsMainWindowForward)
                EXPECT_TRUE(window().isVisible() && window().isActiveWindow())
                    << "state " << letter << ": \"" << command->name.toStdString() << "\" left the main window behind";
            if (settingsPutInFront)
                m_shell->settingsWindow()->close();
            // The field commands act on the focused field's own text and selection (EditMenuTest
            // checks them there); on a field whose text is all selected already, selecting all
            // rightly changes nothing this walk can see.
            if (!followsTheFocus(command->name)) {
                EXPECT_TRUE(effect) << "state " << letter << ": \"" << command->name.toStdString() << "\" does nothing";
            }
            std::printf("[%c] %s: %s\n", letter, qPrintable(command->name), effect ? qPrintable(what) : "NOTHING");
            if (command->endsProgram && m_terminations > 0) {
                m_terminations = 0;
                restartShell();
            }
            if (!command->changesState)
                restore(sessionID);
        }
        for (const QString &name : std::as_const(names)) {
            const bool listed = std::any_of(std::begin(kExpectedCommands), std::end(kExpectedCommands), [&](const ExpectedCommand &e) {
                return QString::fromUtf8(e.name) == name && std::strchr(e.states, letter);
            });
            if (!listed)
                std::printf("[%c] not in the table: %s\n", letter, qPrintable(name));
        }
        std::fflush(stdout);
        return names;
    }

    SettableUpdateService m_updates;
    std::unique_ptr<ApplicationShell> m_shell;
    int m_terminations = 0;
    QString m_busyFolder;
    bool m_trayOnly = false;
    QList<QUuid> m_expandedParents; // parents whose children rows the walk lists
    std::function<void()> m_inFront; // brings the state's front window forward again
};

TEST_F(EveryCommandTest, EveryEnabledCommandInEveryStateHasAnEffect)
{
    setBalance(3600000);
    startStandin({});
    VoxlaneSession meeting = storeSession(QStringLiteral("会議"), VoxlaneSessionType::live, 2);
    const VoxlaneSession translation = storeChild(meeting, QStringLiteral("会議 英語"), VoxlaneSessionRole::translation);
    const VoxlaneSession subtitle = storeChild(meeting, QStringLiteral("会議（字幕用）"), VoxlaneSessionRole::subtitle);
    storeSession(QStringLiteral("雑談"), VoxlaneSessionType::live, 1);
    storeSession(QStringLiteral("メモ"), VoxlaneSessionType::live, 0);
    const VoxlaneSession lecture = storeSession(QStringLiteral("講演"), VoxlaneSessionType::media, 1);
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(eventually([&] { return model.account().isAuthenticated() && model.canModifySessions(); }));
    // The live session records a virtual microphone.
    auto microphone = addMicrophone(model, QStringLiteral("every-command-mic"));
    meeting.inputs = {deviceInput(QStringLiteral("マイク"), microphone->node->name(), QStringLiteral("10B981"))};
    ASSERT_TRUE(openStore()->save(meeting).ok());
    startShell();
    m_expandedParents = {meeting.id};

    // A live session, idle; its last command, the recognition button, starts it.
    selectSessionAndWait(model, meeting.id);
    ASSERT_TRUE(eventually([&] { return model.recognitionControl().canStart(); }))
        << model.recognitionControl().startBlockReason().value_or(QString()).toStdString();
    walk(WindowState::liveIdle, meeting.id);
    ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識中"); }, 30s)) << model.statusLine().text().toStdString();

    // Recognising; the recognition button stops it.
    m_busyFolder = formatStoredUuid(meeting.id);
    walk(WindowState::liveRecognising, meeting.id);
    ASSERT_TRUE(eventually(
        [&] { return !model.isRecognizing() && !model.liveRecognition().hasUnsavedStoppedSessions(); }, 60s));
    m_busyFolder.clear();

    walk(WindowState::media, lecture.id);
    walk(WindowState::subtitle, subtitle.id);
    walk(WindowState::translation, translation.id);

    model.account().logout();
    ASSERT_TRUE(eventually([&] { return !model.account().isAuthenticated() && !model.selectedSessionID(); }));
    walk(WindowState::noSession, std::nullopt);

    // The settings window in front of the main window: the tray brings the main window forward.
    m_trayOnly = true;
    m_inFront = [this] {
        m_shell->openSettings();
        QApplication::setActiveWindow(m_shell->settingsWindow());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_shell->settingsWindow()));
    };
    walk(WindowState::behindSettings, std::nullopt);
}

} // namespace
} // namespace voxlane::test

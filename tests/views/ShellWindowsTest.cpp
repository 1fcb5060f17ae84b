// What a person sees of the shell: the main window's menus, the tray menu, the settings window
// with its tabs, the appearance setting, the about tab's update states and licences. Each surface
// is also saved as a picture under build/test-artifacts/.

#include "ViewsTestSupport.h"

#include "views/dictionary/DictionaryEntryTextField.h"
#include "views/dictionary/QuickWordRegistrationPopover.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/mainwindow/MainWindow.h"
#include "views/settings/AboutSettingsView.h"
#include "views/settings/GeneralSettingsView.h"
#include "views/settings/OpenSourceLicenseDisclosure.h"
#include "views/settings/SettingsWindow.h"
#include "views/shell/Appearance.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/VoxlaneTray.h"
#include "views/shell/WindowRegistry.h"
#include "views/toolkit/SubtitleEditCommandTarget.h"

#include <QScreen>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolBar>

namespace voxlane::test {
namespace {

// Every visible control a person acts on has an accessible name (its label or its help text).
void expectAccessibleNames(QWidget &root)
{
    // The search goes through the whole tree below root, but isVisibleTo drops buttons on pages a
    // tab widget keeps hidden, so for the settings window the buttons checked are those of the
    // frame and the current tab.
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        // Buttons whose parent is a tab bar, such as its scroll arrows, are made by Qt itself and
        // carry no name from this program, so they are left out.
        if (!button->isVisibleTo(&root) || qobject_cast<QTabBar *>(button->parentWidget()))
            continue;
        // A button's own text serves as its name for a screen reader. It fails here when both are
        // empty, which is the case of an icon button nobody named.
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty())
            << "unnamed button in " << root.objectName().toStdString();
    }
    // A combo box has no caption of its own to fall back on, so the accessible name must be set.
    // There is no visibility test here, so boxes on tabs that are not showing count too.
    for (QComboBox *box : root.findChildren<QComboBox *>())
        EXPECT_FALSE(box->accessibleName().isEmpty()) << "unnamed picker in " << root.objectName().toStdString();
}

// Titles come back from left to right, so comparing the list with a literal checks the order of
// the tabs as well as their texts.
QStringList tabTitles(const QTabWidget &tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i)
        titles.append(tabs.tabText(i));
    return titles;
}

using ShellWindowsTest = ShellTest;

TEST_F(ShellWindowsTest, MainWindowMenusCarryEveryCommand)
{
    ApplicationShell &shell = startShell();
    MainWindow &window = *shell.mainWindow();
    QStringList menus;
    // Each entry of a menu bar is the action that stands for a menu, so its text is the menu's
    // title. The & is part of that text, which means the comparison also fixes the Alt key of each
    // menu.
    for (QAction *menu : window.menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, (QStringList{"ファイル(&F)", "編集(&E)", "ウィンドウ(&W)", "ヘルプ(&H)"}));

    MenuCommands &commands = *shell.menuCommands();
    // The titles are plain UTF-8 char pointers, which is why the loop below converts them with
    // fromUtf8 before comparing. An empty QKeySequence in a row states that the command must have
    // no shortcut.
    struct Expected {
        QAction *action;
        const char *title;
        QKeySequence shortcut;
    };
    const Expected expected[] = {
        {commands.newSession(), "新しいセッション", QKeySequence(QStringLiteral("Ctrl+N"))},
        {commands.settings(), "設定…", QKeySequence(QStringLiteral("Ctrl+,"))},
        {commands.quit(), "Voxlaneを終了", QKeySequence(QStringLiteral("Ctrl+Q"))},
        {commands.mergeWithPrevious(), "前の発話と結合", QKeySequence(QStringLiteral("Ctrl+Shift+H"))},
        {commands.splitAtCursor(), "カーソル位置で分割", QKeySequence(QStringLiteral("Ctrl+B"))},
        {commands.deleteUtterance(), "発話を削除", QKeySequence(QStringLiteral("Ctrl+D"))},
        {commands.openMainWindow(), "メイン画面を開く", QKeySequence()},
        {commands.about(), "Voxlaneについて…", QKeySequence()},
    };
    for (const Expected &e : expected) {
        EXPECT_EQ(e.action->text(), QString::fromUtf8(e.title));
        EXPECT_EQ(e.action->shortcut(), e.shortcut) << e.title;
        // QAction repeats by default while its keys are held. With repeat on, holding Ctrl+D would
        // go on deleting one utterance after another, so each command has to have it turned off.
        EXPECT_FALSE(e.action->autoRepeat()) << e.title;
    }
    // Signed out: no new session; no utterance editor has the focus: no edit commands.
    EXPECT_FALSE(commands.newSession()->isEnabled());
    // These two stand for the edit commands, which need an utterance editor with the focus. The
    // test that puts a fake editor into the window covers the enabled side.
    EXPECT_FALSE(commands.mergeWithPrevious()->isEnabled());
    EXPECT_FALSE(commands.deleteUtterance()->isEnabled());
    saveArtifact(window, QStringLiteral("main-window"));

    // The window's toolbar holds its controls; a toolbar area without controls stays hidden.
    EXPECT_TRUE(window.toolbar()->isVisible());
    // A second window made outside the shell, so nothing has put controls into its toolbar. It
    // must be shown first, because isVisible is false for any child of a hidden window.
    MainWindow bare;
    bare.show();
    EXPECT_FALSE(bare.toolbar()->isVisible());
    // The toolbar has to react to the action being added and removed at once: no events are
    // processed between these steps and the checks after them.
    QAction *control = bare.toolbar()->addAction(QStringLiteral("検索"));
    EXPECT_TRUE(bare.toolbar()->isVisible());
    // removeAction takes the action off the toolbar without deleting it. The toolbar made it and
    // stays its parent, so it is freed together with the window.
    bare.toolbar()->removeAction(control);
    EXPECT_FALSE(bare.toolbar()->isVisible());
}

TEST_F(ShellWindowsTest, NewSessionFollowsTheSignedInAccount)
{
    ApplicationShell &shell = startShell(true);
    // The enabled state below means something only with an account signed in, so the test stops
    // here if the fixture did not provide one.
    ASSERT_TRUE(m_viewModel->account().isAuthenticated());
    EXPECT_TRUE(shell.menuCommands()->newSession()->isEnabled());
    // trigger() does nothing on an action that was disabled, so the form being presented also
    // confirms that the command was really enabled.
    shell.menuCommands()->newSession()->trigger();
    EXPECT_TRUE(m_viewModel->newSessionForm().isPresented());
}

TEST_F(ShellWindowsTest, TrayMenuWhileIdle)
{
    ApplicationShell &shell = startShell();
    VoxlaneTray &tray = shell.tray();
    QMenu &menu = *tray.menu();
    // Emitting the signal by hand stands in for opening the menu: whatever is connected to it has
    // run before the texts are read, and no popup is on screen yet.
    emit menu.aboutToShow();
    EXPECT_EQ(tray.statusAction()->text(), QStringLiteral("待機中"));
    EXPECT_FALSE(tray.noteAction()->isVisible());
    EXPECT_EQ(tray.accessibleLabel(), QStringLiteral("Voxlane 待機中"));
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Voxlane 待機中"));
    EXPECT_EQ(tray.openMainWindowAction()->text(), QStringLiteral("メイン画面を開く"));
    EXPECT_EQ(tray.quitAction()->text(), QStringLiteral("Voxlaneを終了"));
    EXPECT_EQ(tray.quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // Every tray command is in the main window's menus too.
    EXPECT_EQ(shell.menuCommands()->openMainWindow()->text(), tray.openMainWindowAction()->text());
    // The texts are compared with each other and not with a literal, so renaming a command in one
    // of the two menus alone fails here.
    EXPECT_EQ(shell.menuCommands()->quit()->text(), tray.quitAction()->text());

    // The counted titles.
    EXPECT_EQ(VoxlaneTray::statusTitle(0), QStringLiteral("待機中"));
    EXPECT_EQ(VoxlaneTray::statusTitle(1), QStringLiteral("音声認識中（1件）"));
    EXPECT_EQ(VoxlaneTray::statusTitle(2), QStringLiteral("音声認識中（2件）"));

    // popup() returns at once, unlike exec(), which would block the test until someone closed the
    // menu. Processing events lets the menu be laid out and painted before its picture is taken.
    menu.popup(QPoint(40, 40));
    QCoreApplication::processEvents();
    saveArtifact(menu, QStringLiteral("tray-menu"));
    menu.hide();

    // The tray's quit takes the same path as the menu's.
    tray.quitAction()->trigger();
    // This is the first quit the test asks for, so a count of 1 shows both that the request
    // arrived and that it was not made twice.
    EXPECT_EQ(m_terminations, 1);
}

TEST_F(ShellWindowsTest, TrayShowsRunningRecognitionInRed)
{
    ApplicationShell &shell = startShell();
    VoxlaneTray &tray = shell.tray();
    int recognizing = 0;
    // The variable is captured by reference, so assigning to recognizing changes what the tray
    // reads at its next refresh, and the function need not be set again.
    tray.recognizingSessionCount = [&] { return recognizing; };
    // The share of the icon's drawn pixels that are clearly red.
    const auto redShare = [&] {
        // ARGB32 keeps colours apart from alpha. In a premultiplied format the red of a
        // half-transparent edge pixel would be darkened and could miss the threshold below.
        const QImage image = tray.trayIcon()->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
        // An icon may hand out a smaller pixmap than was asked for, so the size is checked before
        // the pixels are counted.
        EXPECT_EQ(image.size(), QSize(18, 18));
        int drawn = 0, red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Pixels less than half opaque are background or the soft edge of the shape, and
                // would only blur the share.
                if (qAlpha(pixel) < 128)
                    continue;
                ++drawn;
                // A pixel of (230, 50, 40) counts as red. White, (255, 255, 255), has enough red
                // but fails on green, so a light icon is not mistaken for a red one.
                red += qRed(pixel) > 200 && qGreen(pixel) < 120 ? 1 : 0;
            }
        }
        EXPECT_GT(drawn, 0);
        // EXPECT_GT does not stop the lambda, so an empty icon still gets here and must not divide
        // by zero. It then yields 0.0, next to the failure already recorded.
        return drawn ? double(red) / drawn : 0.0;
    };
    struct Case {
        int count;
        const char *status;
        const char *label;
        bool note;
        bool red;
    };
    // The count returns to 0 at the end, so the red icon and the note must also go away again, not
    // just appear. With sessions running, the status line carries the number while the tooltip
    // stays the same for one and two.
    const Case cases[] = {
        {0, "待機中", "Voxlane 待機中", false, false},
        {1, "音声認識中（1件）", "Voxlane 音声認識中", true, true},
        {2, "音声認識中（2件）", "Voxlane 音声認識中", true, true},
        {0, "待機中", "Voxlane 待機中", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        recognizing = c.count;
        // Changing the variable tells the tray nothing. The refresh makes it ask for the count
        // again and update the texts, the note and the icon before they are read.
        tray.refresh();
        EXPECT_EQ(tray.statusAction()->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(tray.trayIcon()->toolTip(), QString::fromUtf8(c.label));
        EXPECT_EQ(tray.noteAction()->isVisible(), c.note);
        // The two bounds lie far apart on purpose of the check: with 100 drawn pixels more than 90
        // must be red, or fewer than 10. A half-red icon satisfies neither case.
        if (c.red)
            EXPECT_GT(redShare(), 0.9);
        else
            EXPECT_LT(redShare(), 0.1);
    }
    // The last case left the count at 0, so it is raised again for the picture of the menu during
    // recognition.
    recognizing = 2;
    tray.refresh();
    tray.menu()->popup(QPoint(40, 40));
    QCoreApplication::processEvents();
    saveArtifact(*tray.menu(), QStringLiteral("tray-menu-recognizing"));
    tray.menu()->hide();
}

// An utterance editor as the Edit menu sees it.
class FakeUtteranceEditor : public QLineEdit, public SubtitleEditCommandTarget
{
public:
    // The composing flag is the one thing that makes this editor refuse commands, so a test can
    // switch availability without a real input method.
    bool canPerformSubtitleEditCommand() const override { return !composing; }
    // Commands are recorded and not carried out. They are kept as int so that one list can hold
    // these and the deletion, which arrives through a method of its own.
    void performSubtitleEditCommand(Command command) override { commands.append(int(command)); }
    // The deletion brings no Command value, so -1 marks it. Sharing the list keeps the order of
    // calls across both methods.
    void performSubtitleDeleteCommand() override { commands.append(-1); }
    bool composing = false;
    QList<int> commands;
};

TEST_F(ShellWindowsTest, EditCommandsActOnTheFocusedUtteranceEditor)
{
    ApplicationShell &shell = startShell(true);
    MenuCommands &commands = *shell.menuCommands();
    auto *editor = new FakeUtteranceEditor;
    auto *other = new QLineEdit;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    // Adding the fields to the layout makes them children of content, so they live and die with it
    // and need no deletion here.
    layout->addWidget(editor);
    layout->addWidget(other);
    shell.mainWindow()->setContent(content);
    // Keyboard focus goes to a widget only in the active window. Without this the setFocus calls
    // below would merely be remembered and the commands would see no focused editor.
    shell.mainWindow()->activateWindow();

    other->setFocus();
    QCoreApplication::processEvents();
    // A plain line edit has the focus but does not implement SubtitleEditCommandTarget, so having
    // a text field focused is not enough to enable the commands.
    EXPECT_FALSE(commands.splitAtCursor()->isEnabled());

    editor->setFocus();
    QCoreApplication::processEvents();
    // An assertion, because trigger() on a disabled action is silently ignored and the comparison
    // below would then fail without showing why.
    ASSERT_TRUE(commands.splitAtCursor()->isEnabled());
    commands.mergeWithPrevious()->trigger();
    commands.splitAtCursor()->trigger();
    commands.deleteUtterance()->trigger();
    // The whole list is compared, so each command must arrive exactly once, in the order
    // triggered, with the deletion as -1 at the end.
    EXPECT_EQ(editor->commands, (QList<int>{int(SubtitleEditCommandTarget::Command::mergeWithPrevious),
                                            int(SubtitleEditCommandTarget::Command::splitAtCursor), -1}));

    // An input-method composition in the editor turns the commands off.
    editor->composing = true;
    // composing is a plain field and its change sends no signal, so the commands must be told to
    // look at the editor again.
    commands.refresh();
    EXPECT_FALSE(commands.mergeWithPrevious()->isEnabled());
    EXPECT_FALSE(commands.deleteUtterance()->isEnabled());
}

TEST_F(ShellWindowsTest, SettingsWindowTabsFollowTheViewModel)
{
    ApplicationShell &shell = startShell(true);
    // The first opening in a run shows the account tab.
    EXPECT_EQ(m_viewModel->selectedSettingsSection(), VoxlaneSettingsSection::account);
    // Opened through the menu command, as a person would. The window pointer is fetched afterwards
    // and checked for null before its tabs are used.
    shell.menuCommands()->settings()->trigger();
    SettingsWindow *settings = shell.settingsWindow();
    ASSERT_NE(settings, nullptr);
    QTabWidget &tabs = *settings->tabs();
    EXPECT_EQ(tabTitles(tabs), (QStringList{"一般", "アカウント", "単語登録", "MCP", "アーカイブ", "アプリについて"}));
    EXPECT_EQ(tabs.tabText(tabs.currentIndex()), QStringLiteral("アカウント"));
    EXPECT_EQ(tabs.size(), QSize(680, 520));
    EXPECT_EQ(m_viewModel->selectedSettingsSection(), VoxlaneSettingsSection::account);

    // Tabs of other subsystems take their places in the fixed order.
    settings->setSectionTab(VoxlaneSettingsSection::archive, QStringLiteral("アーカイブ"), QIcon(), new QWidget);
    EXPECT_EQ(tabTitles(tabs), (QStringList{"一般", "アカウント", "単語登録", "MCP", "アーカイブ", "アプリについて"}));
    EXPECT_EQ(tabs.tabText(tabs.currentIndex()), QStringLiteral("アカウント"));

    // Choosing a tab writes the section; closing and reopening shows it again.
    tabs.setCurrentIndex(4);
    EXPECT_EQ(m_viewModel->selectedSettingsSection(), VoxlaneSettingsSection::archive);
    // The reference to the tabs is used again after this close, so closing must hide the settings
    // window and not destroy it.
    settings->close();
    shell.openSettings();
    EXPECT_EQ(tabs.tabText(tabs.currentIndex()), QStringLiteral("アーカイブ"));
    EXPECT_EQ(tabs.size(), QSize(680, 520));

    // "Voxlaneについて…" opens the about tab whatever was chosen before.
    shell.menuCommands()->about()->trigger();
    EXPECT_EQ(tabs.tabText(tabs.currentIndex()), QStringLiteral("アプリについて"));
    EXPECT_EQ(m_viewModel->selectedSettingsSection(), VoxlaneSettingsSection::about);

    // After a sign-out the settings window closes and the main window comes forward.
    shell.mainWindow()->close();
    shell.openSettings();
    settings->finishSignOut();
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_TRUE(shell.mainWindow()->isVisible());
}

TEST_F(ShellWindowsTest, GeneralTabWritesItsSettingsAndAppliesTheAppearanceEverywhere)
{
    ApplicationShell &shell = startShell(true);
    shell.openSettings(VoxlaneSettingsSection::general);
    SettingsWindow &settings = *shell.settingsWindow();
    // The cast gives null if another kind of widget sits in the general section, and the assertion
    // below stops the test before it is used.
    auto *general = qobject_cast<GeneralSettingsView *>(settings.sectionTab(VoxlaneSettingsSection::general));
    ASSERT_NE(general, nullptr);
    expectAccessibleNames(settings);

    // A fresh installation: 標準 and システム (light, the test desktop tells nothing).
    EXPECT_EQ(general->textScalePicker()->currentText(), QStringLiteral("標準"));
    EXPECT_EQ(general->appearancePicker()->checkedButton()->text(), QStringLiteral("システム"));
    QStringList segments;
    for (QAbstractButton *button : general->appearancePicker()->buttons())
        segments.append(button->text());
    EXPECT_EQ(segments, (QStringList{"システム", "ライト", "ダーク"}));
    saveArtifact(settings, QStringLiteral("settings-general-light"));

    // 大 writes the number 1.25; 標準 writes 1.0.
    QComboBox &scale = *general->textScalePicker();
    scale.setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt sends when a user picks an entry.
    // The signal is emitted by hand so that the choice reaches the settings as a real one would.
    emit scale.activated(1);
    EXPECT_EQ(QSettings().value(QStringLiteral("voxlane.transcriptTextScale.v1")), QVariant(1.25));
    scale.setCurrentIndex(0);
    emit scale.activated(0);
    EXPECT_EQ(QSettings().value(QStringLiteral("voxlane.transcriptTextScale.v1")), QVariant(1.0));

    // ダーク: stored as "dark" and every window turns dark at once.
    const QColor lightWindow = shell.mainWindow()->palette().color(QPalette::Window);
    // The group's button ids are the numeric values of the preference enum, so the button is found
    // by its meaning and not by its position or label.
    general->appearancePicker()->button(int(VoxlaneAppearancePreference::dark))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(QSettings().value(QStringLiteral("appearancePreference")).toString(), QStringLiteral("dark"));
    EXPECT_TRUE(shell.appearance().isDark());
    // Lightness runs from 0 to 255, so a value under 80 is clearly dark without tying the test to
    // one exact colour. Both windows are checked because each must take over the palette.
    EXPECT_LT(shell.mainWindow()->palette().color(QPalette::Window).lightness(), 80);
    EXPECT_LT(settings.palette().color(QPalette::Window).lightness(), 80);
    saveArtifact(settings, QStringLiteral("settings-general-dark"));
    saveArtifact(*shell.mainWindow(), QStringLiteral("main-window-dark"));

    // システム follows the desktop again (light here).
    general->appearancePicker()->button(int(VoxlaneAppearancePreference::system))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(QSettings().value(QStringLiteral("appearancePreference")).toString(), QStringLiteral("system"));
    EXPECT_EQ(shell.mainWindow()->palette().color(QPalette::Window), lightWindow);

    // A scale written by hand that is no option selects nothing; an unknown appearance reads as system.
    QSettings().setValue(QStringLiteral("voxlane.transcriptTextScale.v1"), 1.1);
    QSettings().setValue(QStringLiteral("appearancePreference"), QStringLiteral("sepia"));
    // The two values were written past the controls, which therefore still show the old ones.
    // Hiding and showing the window makes the tab read the settings again; an index of -1 means no
    // entry is selected.
    settings.hide();
    settings.show();
    EXPECT_EQ(scale.currentIndex(), -1);
    EXPECT_EQ(general->appearancePicker()->checkedButton()->text(), QStringLiteral("システム"));
    // A controller of its own is used because the shell's one was already set to system above, so
    // it could not show how the unknown word is read.
    AppearanceController fresh;
    fresh.applyStoredPreference(QSettings());
    EXPECT_EQ(fresh.preference(), VoxlaneAppearancePreference::system);
}

TEST_F(ShellWindowsTest, AboutTabShowsTheUpdateStates)
{
    ApplicationShell &shell = startShell();
    shell.openSettings(VoxlaneSettingsSection::about);
    auto *about = qobject_cast<AboutSettingsView *>(shell.settingsWindow()->sectionTab(VoxlaneSettingsSection::about));
    ASSERT_NE(about, nullptr);
    expectAccessibleNames(*shell.settingsWindow());
    EXPECT_EQ(about->copyrightLine(),
              QStringLiteral("© %1 Fernhill Studios").arg(QDate::currentDate().year()));
    saveArtifact(*shell.settingsWindow(), QStringLiteral("settings-about"));

    struct Case {
        const char *name;
        std::optional<AppUpdateRelease> release;
        AppUpdateCheckStatus status;
        QString text;
        bool buttonEnabled;
    };
    const AppUpdateRelease release{QStringLiteral("1.5"), QStringLiteral("1.5.0"),
                                   QUrl(QStringLiteral("https://example.invalid/Voxlane.dmg")),
                                   QStringLiteral("機能改善と不具合修正を含むアップデートです。")};
    // Release and check status are set independently, and the rows fix which one decides what. In
    // "release while checking" the release supplies the text, while the running check still
    // disables the button.
    const Case cases[] = {
        {"idle", std::nullopt, {}, QStringLiteral("起動時に更新を自動確認します。"), true},
        {"checking", std::nullopt, {AppUpdateCheckStatus::Kind::checking, {}}, QStringLiteral("更新を確認しています…"), false},
        {"up to date", std::nullopt, {AppUpdateCheckStatus::Kind::upToDate, {}}, QStringLiteral("最新バージョンです。"), true},
        {"failed", std::nullopt, AppUpdateCheckStatus::failed(QStringLiteral("更新情報を取得できませんでした。")),
         QStringLiteral("更新情報を取得できませんでした。"), true},
        {"release while checking", release, {AppUpdateCheckStatus::Kind::checking, {}},
         QStringLiteral("新しいアップデートがあります。"), false},
        {"release", release, {}, QStringLiteral("新しいアップデートがあります。"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are set in every round, so nothing from the previous case carries over. The
        // name in the trace tells which row failed.
        m_updates.setAvailableUpdate(c.release);
        m_updates.setCheckStatus(c.status);
        EXPECT_EQ(about->updateStatusText(), c.text);
        EXPECT_EQ(about->updateButton()->isEnabled(), c.buttonEnabled);
        EXPECT_EQ(about->releaseBlock()->isVisibleTo(about), c.release.has_value());
    }
    saveArtifact(*shell.settingsWindow(), QStringLiteral("settings-about-release"));
    // The last row of the table left a release in place. It is taken away so that the picture
    // shows the failure text, which a release would replace.
    m_updates.setAvailableUpdate(std::nullopt);
    m_updates.setCheckStatus(AppUpdateCheckStatus::failed(QStringLiteral("更新情報を取得できませんでした。")));
    saveArtifact(*shell.settingsWindow(), QStringLiteral("settings-about-failed"));

    // The button lets the banner show again and starts a check the user asked for.
    m_updates.setBannerDismissedForCurrentLaunch(true);
    about->updateButton()->click();
    EXPECT_FALSE(m_updates.isBannerDismissedForCurrentLaunch());
}

TEST_F(ShellWindowsTest, LicenceRowsReadTheirTextsWhenOpened)
{
    ApplicationShell &shell = startShell();
    shell.openSettings(VoxlaneSettingsSection::about);
    QList<OpenSourceLicenseDisclosure *> rows =
        shell.settingsWindow()->findChildren<OpenSourceLicenseDisclosure *>();
    QStringList titles;
    for (OpenSourceLicenseDisclosure *row : rows)
        titles.append(row->toggleButton()->accessibleName());
    // Besides the names this fixes the order, on which the indexes below depend: rows[0] is
    // Phosphor Icons, rows[1] WebRTC Audio Processing and rows[2] Qt.
    EXPECT_EQ(titles, (QStringList{"Phosphor Icons — MIT License", "WebRTC Audio Processing — BSD License",
                                   "Qt — LGPL v3", "FFmpeg — LGPL v2.1", "QtKeychain — BSD License",
                                   "MeCab — BSD License", "IPADIC — IPADIC License", "PipeWire — MIT License"}));
    // Every text ships with the program.
    for (OpenSourceLicenseDisclosure *row : rows) {
        EXPECT_FALSE(row->isExpanded());
        // licenseText() gives this sentence in place of the licence when its file cannot be read,
        // so getting anything else means the text was found. The rows are still closed here:
        // reading does not depend on opening.
        EXPECT_NE(row->licenseText(), QStringLiteral("ライセンス情報を読み込めませんでした。"))
            << row->toggleButton()->accessibleName().toStdString();
    }
    EXPECT_TRUE(rows[0]->licenseText().contains(QStringLiteral("Phosphor Icons")));
    EXPECT_TRUE(rows[1]->licenseText().contains(QStringLiteral("Redistribution and use")));

    // Opening shows the text below, closing hides it; the rows open independently.
    rows[1]->toggleButton()->click();
    EXPECT_TRUE(rows[1]->isExpanded());
    // Visibility is asked relative to the row, so the answer does not depend on the scroll
    // position or on whether the window itself is showing.
    EXPECT_TRUE(rows[1]->textArea()->isVisibleTo(rows[1]));
    EXPECT_FALSE(rows[0]->isExpanded());
    EXPECT_LE(rows[1]->textArea()->maximumHeight(), 180);
    // The opened row changes the height of the page. The layout has to settle before scrolling, or
    // the view would scroll to where the text area used to be.
    QCoreApplication::processEvents();
    if (auto *scroll = shell.settingsWindow()->findChild<QScrollArea *>())
        scroll->ensureWidgetVisible(rows[1]->textArea());
    saveArtifact(*shell.settingsWindow(), QStringLiteral("settings-about-licence-open"));
    rows[1]->toggleButton()->click();
    EXPECT_FALSE(rows[1]->textArea()->isVisibleTo(rows[1]));

    // Missing or undecodable files say so, each row on its own.
    QTemporaryDir resources;
    // QFile creates files but not folders, so the subfolder must exist before the Phosphor text
    // can be written into it.
    QDir(resources.path()).mkpath(QStringLiteral("PhosphorIcons"));
    QFile invalid(resources.filePath(QStringLiteral("webrtc-audio-processing-COPYING")));
    ASSERT_TRUE(invalid.open(QIODevice::WriteOnly));
    // The bytes FF and FE never occur in UTF-8, so decoding must fail. The space after \xfe also
    // ends the hex escape, which would otherwise swallow following hex digits.
    invalid.write("\xff\xfe not UTF-8");
    invalid.close();
    QFile good(resources.filePath(QStringLiteral("PhosphorIcons/LICENSE-PHOSPHOR.txt")));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("MIT License\n");
    good.close();
    // resourceRoot() returns a reference to a value shared by the rows, so assigning to it
    // redirects them all. The copy is kept to put the shipped folder back.
    const QString saved = OpenSourceLicenseDisclosure::resourceRoot();
    OpenSourceLicenseDisclosure::resourceRoot() = resources.path();
    // The same row gave the shipped text earlier and gives the temporary file's now, so the text
    // is read anew at each call and not kept from the first.
    EXPECT_EQ(rows[0]->licenseText(), QStringLiteral("MIT License\n"));
    EXPECT_EQ(rows[1]->licenseText(), QStringLiteral("ライセンス情報を読み込めませんでした。"));
    // No file for Qt was written to the temporary folder, so this is the missing case, while
    // rows[1] above is the undecodable one.
    EXPECT_EQ(rows[2]->licenseText(), QStringLiteral("ライセンス情報を読み込めませんでした。"));
    // The checks since the change are EXPECTs, which do not leave the test, so a failure still
    // reaches this line and later tests read the shipped texts again.
    OpenSourceLicenseDisclosure::resourceRoot() = saved;
}

// The settings and the word manager open over the middle of the main window, wherever it is.
TEST_F(ShellWindowsTest, WindowsOpenCentredOnTheMainWindow)
{
    ApplicationShell &shell = startShell();
    QWidget &main = *shell.mainWindow();
    // Moved off its opening place, so that windows centred on the screen and not on the main
    // window would show a difference.
    main.move(40, 30);
    QCoreApplication::processEvents();
    shell.openSettings();
    shell.openUserDictionaryWindow();
    // The cast gives both entries one type, which the braced list needs: the first is a
    // SettingsWindow pointer, the second a plain QWidget pointer.
    for (QWidget *window : {static_cast<QWidget *>(shell.settingsWindow()), shell.windows().window(QStringLiteral("user-dictionary"))}) {
        ASSERT_NE(window, nullptr);
        // Centred, unless that would take it past the screen's available area: then as near as
        // the screen allows, all of it on the screen (a window wider than the screen at its left).
        const QRect frame = window->frameGeometry();
        // Centres are taken as QRectF because QRect rounds them to whole pixels: a width of 681
        // starting at 0 has its centre at 340.5. Frame geometry is used so that title bars and
        // borders count.
        const QPointF offset = QRectF(frame).center() - QRectF(main.frameGeometry()).center();
        const QRect available = window->screen()->availableGeometry();
        const bool onScreen = available.contains(frame)
                              || (frame.width() > available.width() && frame.left() == available.left());
        // manhattanLength adds the two distances, so being off by half a pixel both ways, 0.5 +
        // 0.5 = 1, still passes. That is the unavoidable remainder when one size is odd and the
        // other even.
        EXPECT_TRUE(offset.manhattanLength() <= 1 || onScreen)
            << window->objectName().toStdString() << " is off by " << offset.x() << "," << offset.y();
    }
}

TEST_F(ShellWindowsTest, UserDictionaryWindowOpensEmptyWithItsTitle)
{
    ApplicationShell &shell = startShell();
    shell.openUserDictionaryWindow();
    QWidget *window = shell.windows().window(QStringLiteral("user-dictionary"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("単語登録"));
    // One window per identifier.
    shell.openUserDictionaryWindow();
    // The pointer must be the same as before, so the second call brought back the existing window
    // and did not build another under the same identifier.
    EXPECT_EQ(shell.windows().window(QStringLiteral("user-dictionary")), window);
    saveArtifact(*window, QStringLiteral("user-dictionary-window"));
}

// The toolbar's "単語登録" popover holds the quick registration form: opening it puts the focus in
// the written form; "単語一覧を管理…" closes it and then opens the word manager window.
TEST_F(ShellWindowsTest, ToolbarWordRegistrationHostsTheQuickForm)
{
    ApplicationShell &shell = startShell(true);
    MainWindow &window = *shell.mainWindow();
    // The focus check below can succeed only in an active window, so the main window is shown and
    // activated before the popover opens.
    showActive(window);
    MainToolbar *toolbar = window.toolbar()->findChild<MainToolbar *>();
    ASSERT_NE(toolbar, nullptr);
    auto *form = toolbar->wordRegistrationPopover()->findChild<QuickWordRegistrationPopover *>();
    ASSERT_NE(form, nullptr);

    toolbar->wordRegistrationAction()->trigger();
    ASSERT_TRUE(toolbar->isWordRegistrationPresented());
    EXPECT_EQ(toolbar->wordRegistrationPopover()->width(), 390);
    // The focus may arrive only after events have run, so it is waited for and not read right
    // after the trigger.
    ASSERT_TRUE(waitUntil([&] { return form->writtenField()->hasFocus(); }));
    saveArtifact(*toolbar->wordRegistrationPopover(), QStringLiteral("toolbar-word-registration"));

    // The button is picked by its label, so a changed label leaves this null and the assertion
    // stops the test before the click.
    QAbstractButton *manage = nullptr;
    for (QAbstractButton *candidate : form->findChildren<QAbstractButton *>()) {
        if (candidate->text() == QStringLiteral("単語一覧を管理…"))
            manage = candidate;
    }
    ASSERT_NE(manage, nullptr);
    QTest::mouseClick(manage, Qt::LeftButton);
    // Read straight after the click with no events processed between, so the popover must have
    // closed by the time the click returns.
    EXPECT_FALSE(toolbar->isWordRegistrationPresented());
    ASSERT_TRUE(waitUntil([&] {
        // The registry is asked again at each try, because the window may not exist yet when the
        // popover closes. The null check comes first for that reason.
        QWidget *manager = shell.windows().window(QStringLiteral("user-dictionary"));
        return manager && manager->isVisible();
    }));
}

} // namespace
} // namespace voxlane::test

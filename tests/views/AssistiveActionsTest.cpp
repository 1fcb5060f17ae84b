// Acting on the window as assistive technology does, through the interfaces the AT-SPI bridge
// calls (toggle and press actions, setting a field's text), and through the keyboard alone: each
// does what a click or typing does. Also what a reader must find: the row's menu opened from the
// keyboard, and the windows built on plain widgets announced as windows.

#include "AccountViewsTestSupport.h"

#include "AccessibilityTreeChecker.h"
#include "RecordBuilders.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/session/NewSessionSheet.h"
#include "views/settings/SettingsWindow.h"
#include "views/shell/ApplicationShell.h"
#include "views/shell/WindowRegistry.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/transcript/TranscriptDisplayModePicker.h"
#include "views/windowstate/MainWindowState.h"

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace voxlane::test {
namespace {

class AssistiveActionsTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainToolbar &toolbar() { return *m_shell->mainWindow()->toolbar()->findChild<MainToolbar *>(); }

    // The named action of the control's accessible element, done; false when it has none.
    static bool act(QWidget *control, const QString &action)
    {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(control);
        if (!element || !element->actionInterface() || !element->actionInterface()->actionNames().contains(action))
            return false;
        element->actionInterface()->doAction(action);
        return true;
    }

    // The field's whole text replaced as a screen reader's "set text" does.
    static bool setText(QWidget *field, const QString &text)
    {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(field);
        if (!element || !element->editableTextInterface() || !element->textInterface())
            return false;
        element->editableTextInterface()->replaceText(0, element->textInterface()->characterCount(), text);
        return true;
    }

    static bool isChecked(QWidget *control)
    {
        return QAccessible::queryAccessibleInterface(control)->state().checked;
    }
};

TEST_F(AssistiveActionsTest, ToggleActionOnTheSignInPickerChoosesLikeAClick)
{
    // ログイン / アカウント作成 on the sign-in panel.
    startShell(false);
    MainWindow &window = *m_shell->mainWindow();
    showActive(window);
    auto *form = window.findChild<AccountAuthenticationForm *>();
    ASSERT_NE(form, nullptr);
    m_viewModel->account().setAccountMode(AccountMode::registerAccount);
    QCoreApplication::processEvents();
    QPushButton *login = button(*form, "accountModeLogin");
    ASSERT_TRUE(act(login, QAccessibleActionInterface::toggleAction()));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_viewModel->account().accountMode(), AccountMode::login);
    EXPECT_TRUE(isChecked(login));
    EXPECT_FALSE(isChecked(button(*form, "accountModeRegister")));
    EXPECT_FALSE(child(*form, "accountConfirmationField")->isVisible()) << "the panel still shows registration";
}

TEST_F(AssistiveActionsTest, TextSetOnTheSignInFieldsIsTheTextTheSignInSends)
{
    // Qt's accessible line edit replaces the whole text, which a field listening only to typing
    // missed: the field showed the new text while the view model kept the last typed one.
    startShell(false);
    MainWindow &window = *m_shell->mainWindow();
    showActive(window);
    auto *form = window.findChild<AccountAuthenticationForm *>();
    ASSERT_NE(form, nullptr);
    m_viewModel->account().setAccountMode(AccountMode::login);
    QCoreApplication::processEvents();
    struct Case
    {
        const char *field;
        QString (Account::*value)() const;
    };
    for (const Case &c : {Case{"accountEmailField", &Account::accountEmailInput},
                          Case{"accountPasswordField", &Account::accountPasswordInput}}) {
        SCOPED_TRACE(c.field);
        QLineEdit *line = field(*form, c.field);
        ASSERT_NE(line, nullptr);
        QTest::keyClicks(line, QStringLiteral("typed"));
        ASSERT_EQ((m_viewModel->account().*c.value)(), QStringLiteral("typed"));
        ASSERT_TRUE(setText(line, QStringLiteral("demo@example.com")));
        QCoreApplication::processEvents();
        EXPECT_EQ((m_viewModel->account().*c.value)(), QStringLiteral("demo@example.com"));
        EXPECT_EQ(line->text(), QStringLiteral("demo@example.com"));
    }
}

TEST_F(AssistiveActionsTest, TextSetOnTheNewSessionAndRenameFieldsNamesTheSession)
{
    startShell(true);
    const VoxlaneSession stored = makeStoredSession(QStringLiteral("元の名前"), QStringLiteral("user-demo"));
    ASSERT_TRUE(openStore()->save(stored).ok());
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1280, 800);
    showActive(window);
    m_viewModel->loadSessions();
    ASSERT_TRUE(waitUntil([&] { return content().sidebar()->model()->rowOf(stored.id) >= 0; }));

    // New session: a name typed, then the whole name set and 作成 pressed by a reader.
    ASSERT_TRUE(act(window.toolbar()->widgetForAction(toolbar().newSessionAction()), QAccessibleActionInterface::pressAction()));
    ASSERT_TRUE(waitUntil([&] { return content().presentedNewSessionSheet() && content().presentedNewSessionSheet()->isVisible(); }));
    auto *sheet = content().presentedNewSessionSheet()->findChild<NewSessionSheet *>();
    ASSERT_NE(sheet, nullptr);
    sheet->nameField()->selectAll();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("weekly"));
    ASSERT_TRUE(setText(sheet->nameField(), QStringLiteral("週次会議テスト")));
    ASSERT_TRUE(act(sheet->createButton(), QAccessibleActionInterface::pressAction()));
    ASSERT_TRUE(waitUntil(
        [&] { return m_viewModel->activeSession().has_value() && !m_viewModel->newSessionForm().isPresented(); }));
    EXPECT_EQ(m_viewModel->activeSession()->title, QStringLiteral("週次会議テスト"));

    // Rename: the text set on the row's field is the name saved when the editing ends.
    MainWindowState &state = content().state();
    SessionSidebarView &sidebar = *content().sidebar();
    const auto field = [&]() -> QLineEdit * {
        return qobject_cast<QLineEdit *>(sidebar.list()->indexWidget(sidebar.model()->index(sidebar.model()->rowOf(stored.id))));
    };
    std::optional<SessionSummary> summary;
    for (const SessionSidebarRow &row : sidebar.model()->rows()) {
        if (row.summary->id == stored.id)
            summary = *row.summary;
    }
    ASSERT_TRUE(summary.has_value());
    state.beginSessionRename(*summary);
    ASSERT_TRUE(waitUntil([&] { return field() != nullptr; }));
    ASSERT_TRUE(setText(field(), QStringLiteral("読み上げで付けた名前")));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return openStore()->loadSession(stored.id).value().title != stored.title; }));
    EXPECT_EQ(openStore()->loadSession(stored.id).value().title, QStringLiteral("読み上げで付けた名前"));
}

TEST_F(AssistiveActionsTest, TheKeyboardReachesTheToolbarAndOpensTheRowMenuWithShiftF10)
{
    startShell(true);
    const VoxlaneSession session = makeStoredSession(QStringLiteral("定例会議"), QStringLiteral("user-demo"));
    ASSERT_TRUE(openStore()->save(session).ok());
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1280, 800);
    showActive(window);
    m_viewModel->loadSessions();
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();

    // Tab from the session list goes round every control; the toolbar's three commands are among them.
    SessionSidebarView &sidebar = *content().sidebar();
    sidebar.list()->setFocus(Qt::TabFocusReason);
    QSet<QString> reached;
    for (int i = 0; i < 200 && reached.size() < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        for (QAction *action : {toolbar().newSessionAction(), toolbar().wordRegistrationAction(), toolbar().settingsAction()}) {
            if (QApplication::focusWidget() == window.toolbar()->widgetForAction(action))
                reached.insert(action->text());
        }
    }
    EXPECT_EQ(reached.size(), 3) << QStringList(reached.begin(), reached.end()).join(u',').toStdString();

    // Shift+F10 on the session's row: its menu, which a reader finds in the application's tree.
    sidebar.list()->setFocus(Qt::TabFocusReason);
    sidebar.list()->setCurrentIndex(sidebar.model()->index(sidebar.model()->rowOf(session.id)));
    QTest::keyClick(sidebar.list(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }))
        << "no menu opened";
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    EXPECT_TRUE(isInApplicationTree(menu)) << "a reader walking the application's windows misses the row's menu";
    EXPECT_FALSE(menu->actions().isEmpty());
    menu->close();
}

TEST_F(AssistiveActionsTest, WindowsOnPlainWidgetsAreWindowsToAReader)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    m_shell->openSettings();
    SettingsWindow *settings = m_shell->settingsWindow();
    ASSERT_TRUE(waitUntil([&] { return settings && settings->isVisible(); }));
    EXPECT_TRUE(isInApplicationTree(settings));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(settings)->role(), QAccessible::Window)
        << "the settings window reads as a filler";
    m_shell->openUserDictionaryWindow();
    QWidget *words = m_shell->windows().window(QStringLiteral("user-dictionary"));
    ASSERT_TRUE(waitUntil([&] { return words && words->isVisible(); }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(words)->role(), QAccessible::Window);
}

} // namespace
} // namespace voxlane::test

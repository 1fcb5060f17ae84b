// What a person reaches and what then happens, through the real controls: the word-registration
// popover and the windows the program opens stay on the screen wherever the main window is; the
// new-session command answers Ctrl+N the moment a sign-in from the keyboard completes; "メイン画面を
// 開く" is never off, opens the main window when it is closed and brings it to the front when
// another window is.

#include "AccountViewsTestSupport.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/shell/ApplicationShell.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/VoxlaneTray.h"

#include <QMenu>
#include <QMenuBar>
#include <QScreen>

namespace voxlane::test {
namespace {

class ReachableCommandsTest : public ShellTest
{
protected:
    MainToolbar &toolbar() { return *m_shell->mainWindow()->toolbar()->findChild<MainToolbar *>(); }
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }

    static QString describeRect(const QRect &rect)
    {
        return QStringLiteral("%1,%2 %3×%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    }
};

TEST_F(ReachableCommandsTest, TheWordRegistrationPopoverAndNewWindowsStayOnTheScreen)
{
    startShell(true);
    MainWindow &window = *m_shell->mainWindow();
    showActive(window);
    const QRect available = window.screen()->availableGeometry();
    QWidget *button = window.toolbar()->widgetForAction(toolbar().wordRegistrationAction());
    ASSERT_NE(button, nullptr);

    // The window where it opens, pushed to the screen's right edge, and wider than the screen.
    struct Placement {
        const char *name;
        QRect geometry;
    };
    const QSize size = window.size();
    const std::vector<Placement> placements{
        {"as it opens", window.geometry()},
        {"at the right edge", QRect(QPoint(available.right() - size.width() + 1, available.top() + 20), size)},
        {"wider than the screen", QRect(available.topLeft(), QSize(available.width() + 200, size.height()))},
    };
    for (const Placement &placement : placements) {
        SCOPED_TRACE(placement.name);
        window.setGeometry(placement.geometry);
        QCoreApplication::processEvents();
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget *popover = toolbar().wordRegistrationPopover();
        ASSERT_TRUE(waitUntil([&] { return popover->isVisible(); }));
        const QRect shown = popover->frameGeometry();
        EXPECT_TRUE(available.contains(shown)) << describeRect(shown).toStdString() << " is not within "
                                               << describeRect(available).toStdString();
        // Still the button's popover: it touches the button's column or row.
        const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(shown.left() <= anchor.right() && shown.right() >= anchor.left()
                    || shown.top() <= anchor.bottom() + 1 && shown.bottom() >= anchor.top())
            << describeRect(shown).toStdString() << " far from the button at " << describeRect(anchor).toStdString();
        popover->hide();
    }

    // A window opened from the main window at the screen's edge opens on the screen too.
    window.setGeometry(placements[1].geometry);
    QCoreApplication::processEvents();
    m_shell->openSettings();
    QWidget *settings = m_shell->settingsWindow();
    ASSERT_TRUE(waitUntil([&] { return settings && settings->isVisible(); }));
    EXPECT_TRUE(available.contains(settings->frameGeometry()))
        << describeRect(settings->frameGeometry()).toStdString() << " is not within " << describeRect(available).toStdString();
}

TEST_F(ReachableCommandsTest, CtrlNOpensTheNewSessionSheetRightAfterASignInWithReturn)
{
    startShell(false);
    MainWindow &window = *m_shell->mainWindow();
    showActive(window);
    auto *form = window.findChild<AccountAuthenticationForm *>();
    ASSERT_NE(form, nullptr);
    click(button(*form, "accountModeLogin"));
    type(field(*form, "accountEmailField"), QStringLiteral("demo@example.com"));
    type(field(*form, "accountPasswordField"), QStringLiteral("password1234"));
    QTest::keyClick(field(*form, "accountPasswordField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->account().isAuthenticated() && m_viewModel->canModifySessions(); }));

    // No focus change in between: the command is on as soon as the view model allows it.
    EXPECT_TRUE(m_shell->menuCommands()->newSession()->isEnabled());
    QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget *>(&window);
    QTest::keyClick(focused, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return content().presentedNewSessionSheet() != nullptr; }))
        << "Ctrl+N after the sign-in opened no sheet";
    m_viewModel->newSessionForm().dismiss();
}

TEST_F(ReachableCommandsTest, OpenMainWindowIsNeverOffAndOpensOrRaisesTheMainWindow)
{
    startShell(true);
    MainWindow &window = *m_shell->mainWindow();
    showActive(window);
    QAction *fromMenu = m_shell->menuCommands()->openMainWindow();
    QAction *fromTray = m_shell->tray().openMainWindowAction();

    // Opening the window menu from the main window in front: the command can be chosen.
    QMenu *windowMenu = nullptr;
    for (QAction *menuAction : window.menuBar()->actions()) {
        if (menuAction->menu() && menuAction->menu()->actions().contains(fromMenu))
            windowMenu = menuAction->menu();
    }
    ASSERT_NE(windowMenu, nullptr);
    window.menuBar()->setActiveAction(windowMenu->menuAction());
    ASSERT_TRUE(waitUntil([&] { return windowMenu->isVisible(); }));
    EXPECT_TRUE(fromMenu->isEnabled()) << "disabled in the main window's own menu";
    windowMenu->hide();
    emit m_shell->tray().menu()->aboutToShow();
    EXPECT_TRUE(fromTray->isEnabled()) << "disabled in the tray menu while the main window is in front";

    // Another window in front: the command brings the main window to the front.
    m_shell->openSettings();
    QWidget *settings = m_shell->settingsWindow();
    ASSERT_TRUE(waitUntil([&] { return settings && settings->isActiveWindow(); }));
    emit m_shell->tray().menu()->aboutToShow();
    ASSERT_TRUE(fromTray->isEnabled());
    fromTray->trigger();
    EXPECT_TRUE(waitUntil([&] { return m_shell->mainWindow()->isActiveWindow(); }));
    settings->close();

    // The main window closed: the command opens it again.
    m_shell->mainWindow()->close();
    ASSERT_TRUE(waitUntil([&] { return !m_shell->mainWindow() || !m_shell->mainWindow()->isVisible(); }));
    emit m_shell->tray().menu()->aboutToShow();
    ASSERT_TRUE(fromTray->isEnabled());
    fromTray->trigger();
    EXPECT_TRUE(waitUntil([&] { return m_shell->mainWindow() && m_shell->mainWindow()->isVisible(); }));
}

} // namespace
} // namespace voxlane::test

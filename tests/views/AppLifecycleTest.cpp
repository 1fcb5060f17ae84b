// The lifecycle: the quit decision and its alert, the stop before the end, the main window's size
// across runs, and what closing the main window does.

#include "ViewsTestSupport.h"

#include "viewmodel/LocalNotificationService.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/MainWindowSize.h"
#include "views/settings/SettingsWindow.h"
#include "views/shell/VoxlaneTray.h"
#include "views/shell/WindowRegistry.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>

#include <cmath>
#include <limits>

namespace voxlane::test {
namespace {

// Each row writes its sides into an emptied store and checks the opening size. Two usable sides
// are each raised to the 980 by 680 floor on their own. If either side is missing, zero, negative,
// not finite or not a number, both are dropped for 1180 by 780.
TEST(MainWindowSize, SavedSizesAndTheirFloor)
{
    QTemporaryDir folder;
    // An INI file in the temporary folder keeps these values apart from the default store that the
    // lifecycle tests below read.
    QSettings settings(folder.filePath(QStringLiteral("size.ini")), QSettings::IniFormat);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        // An empty optional leaves the key out of the store, which is a different case from a key
        // holding an unusable value.
        std::optional<QVariant> width;
        std::optional<QVariant> height;
        QSize opens;
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, std::nullopt, {1180, 780}},
        {"height raised", 1000.0, 600.0, {1000, 680}},
        {"width raised", 700.0, 900.0, {980, 900}},
        {"larger kept", 1400.0, 900.0, {1400, 900}},
        {"NaN", nan, 600.0, {1180, 780}},
        {"infinite", infinity, 900.0, {1180, 780}},
        {"zero", 0.0, 900.0, {1180, 780}},
        {"negative", -5.0, 900.0, {1180, 780}},
        {"one side missing", 1400.0, std::nullopt, {1180, 780}},
        {"not a number", QStringLiteral("wide"), 900.0, {1180, 780}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, "one side missing" would still find the height 900 of the row before it
        // and open at 1400 by 900.
        settings.clear();
        if (c.width)
            settings.setValue(QStringLiteral("voxlane.mainWindow.contentWidth"), *c.width);
        if (c.height)
            settings.setValue(QStringLiteral("voxlane.mainWindow.contentHeight"), *c.height);
        // For "height raised", 1000 by 600 opens at 1000 by 680: the width is already above 980
        // and stays, and only the height moves.
        EXPECT_EQ(initialMainWindowSize(settings), c.opens);
    }

    // Saving writes numbers, and refuses sizes that could not be read back.
    settings.clear();
    // Each refused call has one good side. The second offers a valid width of 1200 with a height
    // of 0, so the check below also shows that a refused size does not leave its good half behind.
    saveMainWindowContentSize(settings, nan, 700);
    saveMainWindowContentSize(settings, 1200, 0);
    EXPECT_FALSE(settings.contains(QStringLiteral("voxlane.mainWindow.contentWidth")));
    saveMainWindowContentSize(settings, 1200, 700);
    EXPECT_EQ(settings.value(QStringLiteral("voxlane.mainWindow.contentWidth")).toDouble(), 1200.0);
    EXPECT_EQ(savedMainWindowContentSize(settings), QSizeF(1200, 700));
}

using LifecycleTest = ShellTest;

TEST_F(LifecycleTest, TheMainWindowOpensAtTheSavedSizeAndStoresEveryResize)
{
    {
        // The size has to be in the default store before startShell(), since the window is
        // measured below without a resize in between.
        QSettings settings;
        settings.setValue(QStringLiteral("voxlane.mainWindow.contentWidth"), 1000.0);
        settings.setValue(QStringLiteral("voxlane.mainWindow.contentHeight"), 600.0);
    }
    ApplicationShell &shell = startShell();
    MainWindow *window = shell.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Voxlane"));
    // The stored 600 is below the floor and comes up to 680; the stored width of 1000 is kept.
    EXPECT_EQ(window->size(), QSize(1000, 680));
    EXPECT_EQ(window->minimumSize(), QSize(980, 680));

    window->resize(1400, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(savedMainWindowContentSize(QSettings()), QSizeF(1400, 900));
    // Below the minimum the window stops at it.
    window->resize(500, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(980, 680));
}

// decideTermination() only reports what a quit would do, while requestQuit() acts on it. The hooks
// keep the callbacks they receive, so the test chooses when the user answers and when the stop
// finishes.
TEST_F(LifecycleTest, QuitDecisionTable)
{
    ApplicationShell &shell = startShell();
    AppLifecycleController &lifecycle = shell.lifecycle();

    // Recognising sessions and the stop are played by the test; the rest is the real controller.
    int recognizing = 0;
    // Holds the controller's completion callback. Until the test calls it, the controller stays in
    // its stopping state.
    std::function<void()> pendingStop;
    int stops = 0;
    QList<int> asked;
    std::function<void(bool)> answer;
    // Captured by reference, so assigning recognizing later changes the next decision without
    // setting the hook again.
    lifecycle.recognizingSessionCount = [&] { return recognizing; };
    lifecycle.stopAllRecognition = [&](std::function<void()> done) {
        ++stops;
        pendingStop = std::move(done);
    };
    lifecycle.confirmTermination = [&](int count, std::function<void(bool)> reply) {
        asked.append(count);
        answer = std::move(reply);
    };

    // Idle: the program ends at once, nobody is asked.
    EXPECT_EQ(lifecycle.decideTermination(), TerminationDecision::now);
    recognizing = 1;
    EXPECT_EQ(lifecycle.decideTermination(), TerminationDecision::ask);
    recognizing = 2;
    EXPECT_EQ(lifecycle.decideTermination(), TerminationDecision::ask);

    // Two sessions recognise: asked with 2; cancel changes nothing.
    lifecycle.requestQuit();
    // One entry after one request also proves that the two decisions above, which returned ask,
    // did not raise the alert themselves.
    ASSERT_EQ(asked, QList<int>{2});
    answer(false);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(m_terminations, 0);
    EXPECT_FALSE(lifecycle.isStoppingForTermination());

    // Asked again, confirmed: the stop starts; the program ends only when it is done.
    lifecycle.requestQuit();
    ASSERT_EQ(asked, (QList<int>{2, 2}));
    answer(true);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(lifecycle.isStoppingForTermination());
    // Notifications are already marked as shutting down when the stop starts, while the program
    // itself has not ended yet.
    EXPECT_TRUE(LocalNotificationService::shared().isShuttingDown());
    EXPECT_EQ(m_terminations, 0);
    // Repeated requests while stopping: later, no second alert, no second stop.
    EXPECT_EQ(lifecycle.decideTermination(), TerminationDecision::later);
    lifecycle.requestQuit();
    lifecycle.requestQuitWithoutConfirmation();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(stops, 1);
    pendingStop();
    EXPECT_EQ(m_terminations, 1);
    // The notification service is shared across the process, so the flag is put back for the tests
    // that run after this one.
    LocalNotificationService::shared().setShuttingDown(false);
}

// Covers two ways to an immediate end: a started shell whose count is zero, and a controller that
// was given no view model. The confirm hook fails the test if the first one asks.
TEST_F(LifecycleTest, WithoutAViewModelOrWithNothingRecognisingTheProgramEndsAtOnce)
{
    ApplicationShell &shell = startShell();
    AppLifecycleController &lifecycle = shell.lifecycle();
    lifecycle.confirmTermination = [](int, std::function<void(bool)>) { ADD_FAILURE() << "asked"; };

    // The real view model, nothing recognising.
    EXPECT_EQ(m_viewModel->recognizingSessionCount(), 0);
    lifecycle.requestQuit();
    EXPECT_EQ(m_terminations, 1);

    AppLifecycleController bare;
    int ended = 0;
    bare.terminate = [&] { ++ended; };
    // A count of 3 would lead to a question on the shell's controller; here the decision is still
    // now, so the count alone is not enough to ask.
    bare.recognizingSessionCount = [] { return 3; };
    EXPECT_EQ(bare.decideTermination(), TerminationDecision::now);
    bare.requestQuit();
    EXPECT_EQ(ended, 1);
    LocalNotificationService::shared().setShuttingDown(false);
}

// The test raises no signal but calls requestQuitWithoutConfirmation() directly. With one session
// recognising, it must skip the question yet still go through the stop.
TEST_F(LifecycleTest, ATerminationSignalStopsAndSavesWithoutAsking)
{
    ApplicationShell &shell = startShell();
    AppLifecycleController &lifecycle = shell.lifecycle();
    lifecycle.recognizingSessionCount = [] { return 1; };
    lifecycle.confirmTermination = [](int, std::function<void(bool)>) { ADD_FAILURE() << "asked"; };
    std::function<void()> pendingStop;
    lifecycle.stopAllRecognition = [&](std::function<void()> done) { pendingStop = std::move(done); };

    lifecycle.requestQuitWithoutConfirmation();
    // Calling an empty std::function throws, so the test ends here if the stop was not started.
    ASSERT_TRUE(pendingStop);
    // Skipping the question does not skip the wait: the program ends only once the stop reports
    // that it is done.
    EXPECT_EQ(m_terminations, 0);
    pendingStop();
    EXPECT_EQ(m_terminations, 1);
    LocalNotificationService::shared().setShuttingDown(false);
}

// First checks an alert built directly for a count of 2, then the one the controller raises itself
// for a count of 1.
TEST_F(LifecycleTest, TheQuitAlertSaysHowManySessionsRecognise)
{
    std::unique_ptr<QMessageBox> alert(makeTerminationAlert(2));
    EXPECT_EQ(alert->text(), QStringLiteral("音声認識中のセッションがあります"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("2件のセッションで音声認識を実行中です。すべて停止してVoxlaneを終了しますか？"));
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    ASSERT_EQ(alert->buttons().size(), 2);
    // The default button is the one that stops and quits, while Escape maps to cancel.
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("停止して終了"));
    EXPECT_EQ(alert->escapeButton()->text(), QStringLiteral("キャンセル"));
    alert->show();
    saveArtifact(*alert, QStringLiteral("quit-alert"));

    // The real alert answers through the buttons without blocking the event loop.
    ApplicationShell &shell = startShell();
    AppLifecycleController &lifecycle = shell.lifecycle();
    lifecycle.recognizingSessionCount = [] { return 1; };
    int stops = 0;
    // Reports completion at once, so the stop and the termination both happen inside the
    // confirming click and can be checked right after it.
    lifecycle.stopAllRecognition = [&](std::function<void()> done) {
        ++stops;
        done();
    };
    lifecycle.requestQuit();
    QCoreApplication::processEvents();
    // The alert is looked up as the active modal widget, after the event loop has had a turn to
    // show it.
    auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->informativeText().left(1), QStringLiteral("1"));
    // A second request while the alert is up asks nothing more.
    lifecycle.requestQuit();
    static_cast<QPushButton *>(shown->escapeButton())->click();
    // processEvents() does not carry out deferred deletions, so they are sent explicitly. A
    // cancelled alert queued for deletion is then gone before the next request looks for a new
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(m_terminations, 0);

    // A cancelled quit must leave the controller ready to ask again.
    lifecycle.requestQuit();
    QCoreApplication::processEvents();
    shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    static_cast<QPushButton *>(shown->defaultButton())->click();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(m_terminations, 1);
    LocalNotificationService::shared().setShuttingDown(false);
}

TEST_F(LifecycleTest, ClosingTheMainWindowClosesTheOthersAndLeavesTheProgramRunning)
{
    ApplicationShell &shell = startShell();
    shell.openSettings();
    shell.openUserDictionaryWindow();
    // Both pointers are read again after the main window has closed, so closing must hide these
    // windows and not delete them.
    QWidget *settings = shell.windows().window(QStringLiteral("settings"));
    QWidget *dictionary = shell.windows().window(QStringLiteral("user-dictionary"));
    ASSERT_TRUE(settings && dictionary);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(dictionary->isVisible());
    EXPECT_EQ(dictionary->windowTitle(), QStringLiteral("単語登録"));
    EXPECT_EQ(dictionary->size(), QSize(820, 620));
    EXPECT_EQ(dictionary->minimumSize(), QSize(720, 520));

    // The close follows with no event loop turn in between, so the 1300 by 800 checked below must
    // be stored even when the window closes right after a resize.
    shell.mainWindow()->resize(1300, 800);
    shell.mainWindow()->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(dictionary->isVisible());
    EXPECT_TRUE(LocalNotificationService::shared().isMainWindowClosed());
    EXPECT_EQ(savedMainWindowContentSize(QSettings()), QSizeF(1300, 800));
    // The program goes on when a tray holds it; the offscreen test desktop has none, so with
    // nothing recognising the close ends it as a quit would.
    EXPECT_EQ(m_terminations, QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1);

    // Reopened from the menus or the tray: the same window, open again.
    MainWindow *before = shell.mainWindow();
    // Triggering the action directly works on a desktop without a tray too.
    shell.tray().openMainWindowAction()->trigger();
    EXPECT_EQ(shell.mainWindow(), before);
    EXPECT_TRUE(before->isVisible());
    EXPECT_FALSE(LocalNotificationService::shared().isMainWindowClosed());

    // A click on one of the program's notifications opens it as well.
    before->close();
    QCoreApplication::processEvents();
    // The test does not set this hook itself; it must already be in place, and it is checked
    // because calling an empty one would throw.
    ASSERT_TRUE(LocalNotificationService::shared().showMainWindow);
    LocalNotificationService::shared().showMainWindow();
    EXPECT_TRUE(before->isVisible());
    EXPECT_FALSE(LocalNotificationService::shared().isMainWindowClosed());
}

// Unlike the idle close above, which ends the program when there is no tray, a close with one
// session recognising must leave it running with or without one. The stop and confirm hooks fail
// the test if they are reached.
TEST_F(LifecycleTest, ClosingTheMainWindowWhileRecognisingNeverQuits)
{
    ApplicationShell &shell = startShell();
    shell.lifecycle().recognizingSessionCount = [] { return 1; };
    shell.lifecycle().stopAllRecognition = [](std::function<void()>) { ADD_FAILURE() << "stopped"; };
    shell.lifecycle().confirmTermination = [](int, std::function<void(bool)>) { ADD_FAILURE() << "asked"; };
    shell.mainWindow()->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.lifecycle().isStoppingForTermination());
    EXPECT_EQ(m_terminations, 0);
}

} // namespace
} // namespace voxlane::test

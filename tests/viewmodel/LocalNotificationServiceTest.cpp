// Local notifications on the desktop's notification server: a server of the test's own on the
// private session bus records what is posted and closed; the reminder's ten minutes pass on a
// manual clock.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "NotificationServerStandin.h"

#include "platform/DesktopNotificationCenter.h"
#include "viewmodel/LocalNotificationService.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QLockFile>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

const QString kReminderTitle = QStringLiteral("録音が続いています");

class LocalNotificationServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coreApplication();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (scripts/test-services starts one)";
        m_busLock.setStaleLockTime(0);
        ASSERT_TRUE(m_busLock.tryLock(60'000)) << "the notification bus lock was not free within a minute";
    }

    std::unique_ptr<LocalNotificationService> makeService()
    {
        return std::make_unique<LocalNotificationService>(std::make_unique<DesktopNotificationCenter>(), m_clock);
    }
    // How long a check that nothing happens watches. What it rules out travels at most two round
    // trips on the private session bus (the server's capabilities, then the post; or one signal
    // from the server to the program), a few milliseconds each on a busy machine: the span leaves
    // a wide margin, and the first sign of what should not come ends it early.
    static constexpr std::chrono::milliseconds quietSpan = 150ms;

    // No notification is posted or taken down within `span`.
    static void expectNoNotificationWithin(const NotificationServerStandin &server, std::chrono::milliseconds span)
    {
        const qsizetype posted = server.notifications().size();
        const QStringList shown = server.shownIdentifiers();
        EXPECT_FALSE(waitUntil(
            [&] { return server.notifications().size() != posted || server.shownIdentifiers() != shown; }, span))
            << "a notification was posted or taken down";
    }
    // The main window is not asked to show itself within `span` (`shown` counts the requests).
    static void expectMainWindowNotShownWithin(const int &shown, std::chrono::milliseconds span)
    {
        const int before = shown;
        EXPECT_FALSE(waitUntil([&] { return shown != before; }, span)) << "the main window was shown";
    }
    // Lets the calls made while no server is on the bus come back with their errors, so that none
    // of them reaches a server that appears afterwards. The bus daemon answers such a call at once;
    // the same span leaves the margin.
    static void waitOutCallsToAnAbsentServer() { runEventsFor(quietSpan); }

    QLockFile m_busLock{notificationBusLockPath()};
    ManualClock m_clock;
};

// A live recording with the main window closed: nothing at once, the first reminder after 600 s,
// the next 600 s later in place of the first; the window coming back takes the last one down.
TEST_F(LocalNotificationServiceTest, RemindsEveryTenMinutesWhileRecordingWithTheWindowClosed)
{
    NotificationServerStandin server;
    ASSERT_TRUE(server.isRegistered());
    auto service = makeService();
    service->requestAuthorization(true, true);
    service->setMainWindowClosed(true);
    EXPECT_TRUE(service->isReminderArmed());
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_TRUE(server.notifications().isEmpty()) << "no reminder at the moment the window closes";

    m_clock.advance(599s);
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_TRUE(server.notifications().isEmpty());
    m_clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == 1; }));
    const NotificationServerStandin::Notification first = server.notifications()[0];
    EXPECT_TRUE(first.identifier().startsWith(QStringLiteral("voxlane.recording-reminder.")));
    EXPECT_EQ(first.identifier().size(), QStringLiteral("voxlane.recording-reminder.").size() + 36);
    EXPECT_EQ(first.identifier(), first.identifier().toUpper().replace(QStringLiteral("VOXLANE.RECORDING-REMINDER."),
                                                                         QStringLiteral("voxlane.recording-reminder.")));
    EXPECT_EQ(first.appName, QStringLiteral("Voxlane"));
    EXPECT_EQ(first.summary, kReminderTitle);
    EXPECT_EQ(first.body, QStringLiteral("メイン画面を閉じたまま、リアルタイムセッションを録音中です。"
                                         "不要な場合は画面を開いて録音を停止してください。"));
    EXPECT_TRUE(first.hints.value(QStringLiteral("suppress-sound")).toBool());
    // The installed desktop entry, so that the desktop shows the program's name and icon.
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("jp.fernhill-studios.voxlane"));
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));

    m_clock.advance(600s);
    ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == 2 && server.shownIdentifiers().size() == 1; }));
    const QString second = server.notifications()[1].identifier();
    EXPECT_NE(second, first.identifier());
    EXPECT_EQ(server.shownIdentifiers(), QStringList{second}) << "only the latest reminder stays";
    EXPECT_EQ(service->reminderID(), second);

    service->setMainWindowClosed(false);
    ASSERT_TRUE(waitUntil([&] { return server.shownIdentifiers().isEmpty(); }));
    EXPECT_FALSE(service->isReminderArmed());
    EXPECT_FALSE(service->reminderID().has_value());
    m_clock.advance(1200s);
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_EQ(server.notifications().size(), 2);
}

// The window back before the ten minutes: nothing; closed again: a new ten-minute wait. The
// recording ending or the program quitting disarms the reminder and takes it down.
TEST_F(LocalNotificationServiceTest, TheWaitRestartsAndEndsWithTheRecordingOrTheProgram)
{
    NotificationServerStandin server;
    ASSERT_TRUE(server.isRegistered());
    auto service = makeService();
    service->requestAuthorization(true, true);
    service->setMainWindowClosed(true);
    m_clock.advance(300s);
    service->setMainWindowClosed(false);
    EXPECT_FALSE(service->isReminderArmed());
    m_clock.advance(600s);
    service->setMainWindowClosed(true);
    m_clock.advance(599s);
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_TRUE(server.notifications().isEmpty());
    m_clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return server.shownIdentifiers().size() == 1; }));

    // The live recording ends while the window stays closed.
    service->requestAuthorization(false, false);
    ASSERT_TRUE(waitUntil([&] { return server.shownIdentifiers().isEmpty(); }));
    EXPECT_FALSE(service->isReminderArmed());

    // It starts again; the program starts to quit after a reminder: taken down, never armed again.
    service->requestAuthorization(true, true);
    m_clock.advance(600s);
    ASSERT_TRUE(waitUntil([&] { return server.shownIdentifiers().size() == 1; }));
    service->setShuttingDown(true);
    ASSERT_TRUE(waitUntil([&] { return server.shownIdentifiers().isEmpty(); }));
    m_clock.advance(1200s);
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_FALSE(service->isReminderArmed());
    EXPECT_EQ(server.notifications().size(), 2);
}

// A reminder that is due as the window comes back (the post still asking the server) is not shown.
TEST_F(LocalNotificationServiceTest, AReminderThatIsNoLongerCurrentIsNotPosted)
{
    NotificationServerStandin server;
    ASSERT_TRUE(server.isRegistered());
    auto service = makeService();
    service->requestAuthorization(true, true);
    service->setMainWindowClosed(true);
    m_clock.advance(600s);
    service->setMainWindowClosed(false);
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_TRUE(server.shownIdentifiers().isEmpty());
    EXPECT_TRUE(server.notifications().isEmpty());
}

// The completion notice of a file recognition: its identifier, title and body; nothing once the
// program quits. The server is asked once per run, whatever else is posted.
TEST_F(LocalNotificationServiceTest, AnnouncesACompletedFileRecognition)
{
    NotificationServerStandin server;
    ASSERT_TRUE(server.isRegistered());
    auto service = makeService();
    service->requestAuthorization(false, true);
    service->requestAuthorization(false, true);
    const QUuid runID = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    service->notifyMediaRecognitionCompleted(runID);
    ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == 1; }));
    const NotificationServerStandin::Notification notice = server.notifications()[0];
    EXPECT_EQ(notice.identifier(), QStringLiteral("voxlane.media-completed.0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(notice.summary, QStringLiteral("ファイル認識が完了しました"));
    EXPECT_EQ(notice.body, QStringLiteral("認識結果を保存しました。Voxlaneで内容を確認・編集できます。"));
    EXPECT_EQ(server.capabilityQueries(), 2) << "one permission check for the run, one for the post";
    EXPECT_TRUE(service->hasRequestedAuthorization());

    // The same run announced again replaces its notice.
    service->notifyMediaRecognitionCompleted(runID);
    ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == 2; }));
    EXPECT_EQ(server.notifications()[1].replacesID, notice.id);
    EXPECT_EQ(server.shownIdentifiers().size(), 1);

    // Nothing new is posted once the program quits. (The replacement above may still be on its
    // way back from the server: a notice whose answer comes after the quit is taken down, so only
    // posts are counted here.)
    service->setShuttingDown(true);
    service->notifyMediaRecognitionCompleted(QUuid::createUuid());
    EXPECT_FALSE(waitUntil([&] { return server.notifications().size() != 2; }, quietSpan))
        << "a notification was posted after the quit";
}

// Without a notification server on the bus nothing is posted and nothing fails.
TEST_F(LocalNotificationServiceTest, WithoutAServerNothingIsPosted)
{
    auto service = makeService();
    service->requestAuthorization(true, true);
    service->setMainWindowClosed(true);
    m_clock.advance(600s);
    service->notifyMediaRecognitionCompleted(QUuid::createUuid());
    waitOutCallsToAnAbsentServer();
    // A server that appears later receives what comes after.
    NotificationServerStandin server;
    ASSERT_TRUE(server.isRegistered());
    expectNoNotificationWithin(server, quietSpan);
    EXPECT_TRUE(server.notifications().isEmpty());
    m_clock.advance(600s);
    ASSERT_TRUE(waitUntil([&] { return server.shownIdentifiers().size() == 1; }));
}

// A click on one of our notifications brings the main window back; other actions, a dismissal and
// the notifications of other programs do nothing.
TEST_F(LocalNotificationServiceTest, AClickShowsTheMainWindow)
{
    NotificationServerStandin server;
    ASSERT_TRUE(server.isRegistered());
    auto service = makeService();
    int shown = 0;
    service->showMainWindow = [&] { ++shown; };
    service->notifyMediaRecognitionCompleted(QUuid::createUuid());
    service->notifyMediaRecognitionCompleted(QUuid::createUuid());
    ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == 2; }));
    const uint id = server.notifications()[0].id;

    server.invokeAction(id, QStringLiteral("snooze"));
    server.invokeAction(999, QStringLiteral("default"));
    expectMainWindowNotShownWithin(shown, quietSpan);
    EXPECT_EQ(shown, 0);
    server.invokeAction(id);
    ASSERT_TRUE(waitUntil([&] { return shown == 1; }));

    server.dismiss(server.notifications()[1].id);
    expectMainWindowNotShownWithin(shown, quietSpan);
    EXPECT_EQ(shown, 1);
    server.invokeAction(server.notifications()[1].id);
    expectMainWindowNotShownWithin(shown, quietSpan);
    EXPECT_EQ(shown, 1) << "a dismissed notification is forgotten";
}

} // namespace
} // namespace voxlane::test

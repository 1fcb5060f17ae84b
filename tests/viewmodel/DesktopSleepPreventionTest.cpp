// Sleep prevention on the desktop's D-Bus: a screen saver of our own on the private session bus
// records the inhibitions; logind is out of reach (no system bus), so idle sleep falls back to the
// screen saver as on a desktop without logind.

#include "EventLoopWait.h"

#include "platform/DesktopSleepInhibitor.h"
#include "viewmodel/RecognitionSleepPreventionService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSet>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// The bus is shared by the tests running side by side, whose programs inhibit too: their calls are
// answered but not recorded, so that the test sees only what its own process asked for.
class FakeScreenSaver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QSet<uint> held;
    QStringList reasons;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        if (isFromThisProcess()) {
            reasons.append(application + u':' + reason);
            held.insert(m_next);
        }
        return m_next++;
    }
    void UnInhibit(uint cookie)
    {
        if (isFromThisProcess())
            held.remove(cookie);
    }

private:
    bool isFromThisProcess() const
    {
        return !calledFromDBus() || message().service() == QDBusConnection::sessionBus().baseService();
    }

    uint m_next = 100;
};

TEST(DesktopSleepPrevention, HoldsOneInhibitionPerActivityOnTheBus)
{
    coreApplication();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-screensaver"));
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (scripts/test-services starts one)";
    FakeScreenSaver screenSaver;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    {
        auto inhibitor = std::make_shared<DesktopSleepInhibitor>(QDBusConnection(QStringLiteral("no-system-bus")),
                                                                 QDBusConnection::sessionBus());
        auto service = RecognitionSleepPreventionService::desktop(inhibitor);
        struct Step {
            const char *name;
            bool showsLive;
            bool recognizing;
            int held;
        };
        const Step steps[] = {
            {"nothing", false, false, 0},
            {"a file recognition", false, true, 1},
            {"the same again", false, true, 1},
            {"a live recognition", true, true, 2},
            {"being started", true, false, 2},
            {"live ended, a file still runs", false, true, 1},
            {"all ended", false, false, 0},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            service->update(step.showsLive, step.recognizing);
            EXPECT_TRUE(waitUntil([&] { return screenSaver.held.size() == step.held && inhibitor->heldCount() == step.held; },
                                  std::chrono::seconds(5)))
                << screenSaver.held.size();
        }
        EXPECT_EQ(screenSaver.reasons, (QStringList{"Voxlane:Voxlane is recognizing audio",
                                                    "Voxlane:Voxlane is showing live recognition"}));

        // Another program on the same bus inhibits meanwhile (as the programs of other tests do):
        // what it holds is not this program's.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-program"));
        QDBusMessage foreign = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        foreign << QStringLiteral("Other") << QStringLiteral("another program");
        QDBusPendingCall foreignCall = other.asyncCall(foreign);
        ASSERT_TRUE(waitUntil([&] { return foreignCall.isFinished(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(foreignCall.isError());
        EXPECT_EQ(screenSaver.reasons.size(), 2);
        EXPECT_TRUE(screenSaver.held.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("other-program"));

        // Ended before the bus answered: released as soon as the answer comes (the screen saver
        // has had both requests and holds neither).
        const qsizetype asked = screenSaver.reasons.size();
        service->update(true, true);
        service->update(false, false);
        EXPECT_TRUE(waitUntil([&] { return screenSaver.reasons.size() == asked + 2 && screenSaver.held.isEmpty(); },
                              std::chrono::seconds(5)))
            << screenSaver.reasons.size() - asked << " asked, " << screenSaver.held.size() << " held";
        EXPECT_EQ(inhibitor->heldCount(), 0);

        // Destroyed while holding: released.
        service->update(false, true);
        ASSERT_TRUE(waitUntil([&] { return screenSaver.held.size() == 1; }, std::chrono::seconds(5)));
        service.reset();
    }
    EXPECT_TRUE(waitUntil([&] { return screenSaver.held.isEmpty(); }, std::chrono::seconds(5)));
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
}

} // namespace
} // namespace voxlane::test

#include "DesktopSleepPreventionTest.moc"

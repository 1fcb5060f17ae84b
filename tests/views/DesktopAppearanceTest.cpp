// "System" appearance follows the desktop's colour scheme while the program runs: the portal's
// SettingChanged on the session bus turns every window dark or light at once; a chosen
// appearance stays. The bus is a private one started by the test, so the change reaches no other
// test's program.

#include "EventLoopWait.h"

#include "views/shell/Appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// A session bus of the test's own: a dbus-daemon that ends with the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted())
            return;
        waitUntil([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; });
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QString address() const { return m_address; }
    QDBusConnection connect(const QString &name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

bool paletteIsDark()
{
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

TEST(DesktopAppearanceTest, SystemAppearanceFollowsALiveChangeOfTheDesktopsColourScheme)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is installed by scripts/setup";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection program = bus.connect(QStringLiteral("appearance-program"));
    QDBusConnection desktop = bus.connect(QStringLiteral("appearance-desktop"));
    ASSERT_TRUE(program.isConnected());
    ASSERT_TRUE(desktop.isConnected());
    // The desktop's side owns the portal's name, as the portal does.
    ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    const QPalette before = QApplication::palette();
    AppearanceController appearance(nullptr, program);
    appearance.applyApplicationAppearance(VoxlaneAppearancePreference::system);
    EXPECT_FALSE(appearance.isDark()) << "no portal answered: light";

    // The portal announces the scheme: the number in a variant (or wrapped once more).
    const auto announce = [&](const QVariant &scheme) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        ASSERT_TRUE(desktop.send(signal));
    };
    announce(uint(1));
    EXPECT_TRUE(waitUntil([&] { return appearance.isDark() && paletteIsDark(); })) << "the window stayed light";
    announce(uint(2));
    EXPECT_TRUE(waitUntil([&] { return !appearance.isDark() && !paletteIsDark(); })) << "the window stayed dark";
    announce(QVariant::fromValue(QDBusVariant(uint(1))));
    EXPECT_TRUE(waitUntil([&] { return appearance.isDark(); }));

    // A chosen appearance stays whatever the desktop says.
    appearance.applyApplicationAppearance(VoxlaneAppearancePreference::light);
    announce(uint(1));
    announce(uint(2));
    announce(uint(1));
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    ASSERT_TRUE(waitUntil([&] { return program.call(ping).type() == QDBusMessage::ReplyMessage; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(paletteIsDark());
    setApplicationPalette(before);
}

} // namespace
} // namespace voxlane::test

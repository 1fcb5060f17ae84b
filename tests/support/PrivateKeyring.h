#pragma once

// A private session bus with its own unlocked Secret Service, for tests that start the real
// program with a refresh token of their own in its keyring.

#include "EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <signal.h>

#include <chrono>

namespace voxlane::test {

// A session D-Bus and an unlocked Secret Service keyring of one test, stopped on destruction.
class PrivateKeyring
{
public:
    explicit PrivateKeyring(const QString &folder) : m_folder(folder) {}
    ~PrivateKeyring()
    {
        if (m_keyring.state() != QProcess::NotRunning) {
            m_keyring.terminate();
            if (!m_keyring.waitForFinished(10000))
                m_keyring.kill();
            m_keyring.waitForFinished(10000);
        }
        if (m_busPid > 0)
            ::kill(pid_t(m_busPid), SIGTERM);
    }

    // An empty text once both run and the keyring answers on the bus; otherwise what went wrong.
    QString start()
    {
        const QString runtime = m_folder + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(m_folder + QStringLiteral("/home/.local/share"));
        m_address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");

        // Services the bus starts on demand (the accessibility bus) keep their sockets in this
        // test's runtime folder, apart from those of tests running beside it.
        QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
        busEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess bus;
        bus.setProcessEnvironment(busEnvironment);
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--address=") + m_address,
                                                  QStringLiteral("--fork"), QStringLiteral("--print-pid")});
        if (!bus.waitForFinished(30000) || bus.exitCode() != 0)
            return QStringLiteral("dbus-daemon: ") + QString::fromUtf8(bus.readAllStandardError());
        m_busPid = QString::fromUtf8(bus.readAllStandardOutput()).trimmed().toLongLong();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("HOME"), m_folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/home/.local/share"));
        // In the foreground it stays this test's child, so the test can stop exactly this one.
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setProcessChannelMode(QProcess::MergedChannels);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(30000))
            return QStringLiteral("gnome-keyring-daemon did not start");
        m_keyring.write("test");
        m_keyring.closeWriteChannel();
        const bool answers = waitUntil(
            [&] {
                if (m_keyring.state() == QProcess::NotRunning)
                    return true;
                QProcess ask;
                ask.setProcessEnvironment(environment);
                ask.start(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
                return ask.waitForFinished(10000) && ask.readAllStandardOutput().contains("boolean true");
            },
            std::chrono::seconds(30));
        if (!answers || m_keyring.state() == QProcess::NotRunning)
            return QStringLiteral("gnome-keyring-daemon: ") + QString::fromUtf8(m_keyring.readAll());
        return {};
    }

    QString busAddress() const { return m_address; }

private:
    QString m_folder;
    QString m_address;
    qint64 m_busPid = 0;
    QProcess m_keyring;
};

} // namespace voxlane::test

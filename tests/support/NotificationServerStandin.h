#pragma once

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace voxlane::test {

// The notification server's name is one per bus, and CTest runs tests side by side: each test
// holds a lock (a QLockFile) at this path while it owns (or needs the absence of) that name.
inline QString notificationBusLockPath()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray hash = QCryptographicHash::hash(address, QCryptographicHash::Sha1).toHex().left(16);
    return QDir::temp().filePath(QStringLiteral("voxlane-test-notifications-%1.lock").arg(QString::fromLatin1(hash)));
}

// A notification server on the (private) session bus for tests: it takes the name
// org.freedesktop.Notifications on a connection of its own, records every Notify and
// CloseNotification, and lets the test click or dismiss a notification (the server's
// ActionInvoked and NotificationClosed signals). Answers on the main thread's event loop, so the
// program's calls to it are answered while the test waits (waitUntil) or spins the loop.
// The bus is shared by the tests running side by side: calls from other processes are answered
// but not recorded, so a test sees only what its own program posted.
class NotificationServerStandin : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesID = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        bool isClosed = false;

        QString identifier() const { return hints.value(QStringLiteral("x-voxlane-identifier")).toString(); }
    };

    NotificationServerStandin();
    ~NotificationServerStandin() override;

    // Whether the name was taken (false when another server holds it).
    bool isRegistered() const { return m_isRegistered; }
    // Every Notify in order of arrival.
    const QList<Notification> &notifications() const { return m_notifications; }
    // The identifiers (hint "x-voxlane-identifier") of the notifications shown now.
    QStringList shownIdentifiers() const;
    int capabilityQueries() const { return m_capabilityQueries; }

    // The user clicks the notification (`action` "default") or one of its buttons.
    void invokeAction(uint id, const QString &action = QStringLiteral("default"));
    // The user dismisses the notification.
    void dismiss(uint id);

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);

signals:
    void ActionInvoked(uint id, const QString &action_key);
    void NotificationClosed(uint id, uint reason);

private:
    void close(uint id, uint reason);
    bool isFromThisProcess() const;

    QDBusConnection m_bus;
    bool m_isRegistered = false;
    QList<Notification> m_notifications;
    uint m_nextID = 1;
    int m_capabilityQueries = 0;
};

} // namespace voxlane::test

/*
 * Plays the desktop's notification server on the session bus and keeps a history of what this
 * process posted. Notify appends an entry, and closing or replacing only marks entries as closed,
 * so the history keeps its order. Both ways of closing meet in close(), which emits the signal the
 * program listens for.
 */
#include "NotificationServerStandin.h"

#include <QAtomicInt>

namespace voxlane::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QString connectionName()
{
    // Qt looks connections up by name and would hand back an existing one for a repeated name, so
    // each instance gets its own number.
    static QAtomicInt counter;
    return QStringLiteral("voxlane-notification-standin-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

NotificationServerStandin::NotificationServerStandin()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))
{
    // The object is registered before the name is claimed, so a client that sees the name finds
    // the object already there. A failed step skips those after it.
    m_isRegistered = m_bus.isConnected()
                     && m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
                     && m_bus.registerService(kService);
}

NotificationServerStandin::~NotificationServerStandin()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

QStringList NotificationServerStandin::shownIdentifiers() const
{
    QStringList identifiers;
    for (const Notification &notification : m_notifications) {
        if (!notification.isClosed)
            identifiers.append(notification.identifier());
    }
    return identifiers;
}

void NotificationServerStandin::invokeAction(uint id, const QString &action)
{
    emit ActionInvoked(id, action);
}

void NotificationServerStandin::dismiss(uint id)
{
    // Reason 2 is the notification specification's code for a dismissal by the user;
    // CloseNotification below sends 3, for a close requested by a call.
    close(id, 2);
}

QStringList NotificationServerStandin::GetCapabilities()
{
    ++m_capabilityQueries;
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
}

uint NotificationServerStandin::Notify(const QString &appName, uint replacesID, const QString &, const QString &summary,
                                       const QString &body, const QStringList &actions, const QVariantMap &hints,
                                       int expireTimeout)
{
    // An id is used up even when the call comes from another process or replaces an entry, so
    // recorded ids can have gaps.
    uint id = m_nextID++;
    if (!isFromThisProcess())
        return id;
    for (Notification &shown : m_notifications) {
        // Replacing keeps the id: after a first post with id 1, a Notify replacing 1 closes that
        // entry and appends a new one with id 1, and the next post gets 3. No NotificationClosed
        // is sent. An unknown or closed replacesID gets a fresh id.
        if (replacesID != 0 && shown.id == replacesID && !shown.isClosed) {
            shown.isClosed = true; // replaced in place: same id, new content
            id = replacesID;
        }
    }
    m_notifications.append({id, appName, replacesID, summary, body, actions, hints, expireTimeout, false});
    return id;
}

void NotificationServerStandin::CloseNotification(uint id)
{
    if (isFromThisProcess())
        close(id, 3);
}

bool NotificationServerStandin::isFromThisProcess() const
{
    // A direct C++ call from the test counts as its own. A bus call counts when its sender is this
    // process's shared session connection, so posts made over a different connection are not
    // recorded.
    return !calledFromDBus() || message().service() == QDBusConnection::sessionBus().baseService();
}

void NotificationServerStandin::close(uint id, uint reason)
{
    bool closed = false;
    for (Notification &notification : m_notifications) {
        if (notification.id == id && !notification.isClosed) {
            notification.isClosed = true;
            closed = true;
        }
    }
    // Emitted after the loop, so a slot that posts again cannot change the list during iteration.
    // An unknown or already closed id emits nothing.
    if (closed)
        emit NotificationClosed(id, reason);
}

} // namespace voxlane::test

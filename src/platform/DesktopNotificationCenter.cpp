/*
 * Posts, replaces and closes desktop notifications with asynchronous D-Bus calls, and turns the
 * server's signals back into the caller's identifiers. The hash m_ids ties an identifier to the
 * server's number from the answer to Notify until the notification is closed. Before that answer
 * there is no number to close, so remove() leaves a mark which the answer handler in add() acts
 * on. Both signal handlers search the same hash backwards, by number.
 */
#include "DesktopNotificationCenter.h"

#include "DesktopEntry.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace voxlane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Signals of whichever program owns the name; ids that are not ours are ignored.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(handleActionInvoked(uint, QString)));
    // SLOT() strings are matched at run time: a slot renamed or given other parameter types still
    // compiles, but its signal no longer arrives.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(handleNotificationClosed(uint, uint)));
}

void DesktopNotificationCenter::checkAvailability(std::function<void(bool, const QString &)> done)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The center is the watcher's parent and the connection's context, so once it is destroyed an
    // answer still due is dropped and `done` is not called.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (done)
            done(!reply.isError(), reply.isError() ? reply.error().message() : QString());
    });
}

void DesktopNotificationCenter::add(const QString &identifier, const QString &title, const QString &body,
                                    std::function<void(const Result<void, QString> &)> done)
{
    // An identifier shown under number 7 sends 7, which the server replaces in place; an unknown
    // one sends 0, which asks for a new notification. The closing -1 leaves the time on screen to
    // the server.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("x-voxlane-identifier"), identifier},
                            {QStringLiteral("suppress-sound"), true},
                            {QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntryName)}};
    // A notification of the same identifier is replaced, not shown twice.
    call << QStringLiteral("Voxlane") << m_ids.value(identifier, 0u) << QString() << title << body
         << QStringList{defaultAction, QStringLiteral("開く")} << hints << -1;
    m_removedWhilePosting.remove(identifier);
    // Set until the answer comes, so that remove() knows a number is still due.
    m_posting.insert(identifier);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, identifier, done = std::move(done)] {
        watcher->deleteLater();
        m_posting.remove(identifier);
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            // The mark goes with the failed post, as nothing new is there to close.
            m_removedWhilePosting.remove(identifier);
            if (done)
                done(Result<void, QString>(reply.error().message()));
            return;
        }
        // The number must be stored, and the identifier out of m_posting, before remove() runs
        // below. With an answer of 7 for a marked identifier, remove() finds 7, sends
        // CloseNotification for it and sets no new mark; `done` still reports success.
        m_ids.insert(identifier, reply.value());
        if (m_removedWhilePosting.remove(identifier))
            remove(identifier);
        if (done)
            done(Result<void, QString>());
    });
}

void DesktopNotificationCenter::remove(const QString &identifier)
{
    // Both parts can apply: when a shown notification is being replaced, its present number is
    // closed now and the mark closes the one the answer brings.
    if (m_posting.contains(identifier))
        m_removedWhilePosting.insert(identifier);
    const auto shown = m_ids.constFind(identifier);
    if (shown == m_ids.constEnd())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << *shown;
    // Erased only after the number was copied into the call, since this ends the iterator. The
    // server's later NotificationClosed for it then matches nothing.
    m_ids.erase(shown);
    // No answer is awaited: a notification already gone is what was asked for.
    call.setAutoStartService(false);
    m_bus.asyncCall(call);
}

void DesktopNotificationCenter::handleActionInvoked(uint id, const QString &action)
{
    // The hash is searched by value; an unknown number gives an empty identifier and is not
    // reported.
    const QString identifier = m_ids.key(id);
    if (!identifier.isEmpty())
        emit actionInvoked(identifier, action);
}

// The reason is ignored: expired or dismissed, the entry goes, and the next add() of that
// identifier sends 0.
void DesktopNotificationCenter::handleNotificationClosed(uint id, uint)
{
    const QString identifier = m_ids.key(id);
    if (!identifier.isEmpty())
        m_ids.remove(identifier);
}

} // namespace voxlane

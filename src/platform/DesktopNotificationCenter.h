#pragma once

#include "model/Result.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace voxlane {

// The desktop's notification server (org.freedesktop.Notifications on the session bus), addressed
// by identifiers of our own: each notification is posted with its identifier as the hint
// "x-voxlane-identifier", and the numeric id the server gives back is kept beside it, so that a
// notification can be taken down by its identifier and a click on it is reported by identifier.
//
// The desktop has no permission to ask for: a server that answers GetCapabilities is the
// permission (`checkAvailability`); no server on the bus is the same as a refusal.
//
// Every call is asynchronous and answers through its callback on the main thread; nothing here
// waits. Main thread only.
class DesktopNotificationCenter : public QObject
{
    Q_OBJECT

public:
    // What a click or a closing of one of our notifications was.
    static inline const QString defaultAction = QStringLiteral("default");

    explicit DesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Whether a notification server answers; `error` is the bus's text when it does not.
    void checkAvailability(std::function<void(bool available, const QString &error)> done);
    // Shows a notification at once, without sound; replaces nothing. `done` gets the outcome, the
    // bus's error text on failure. A notification taken down (remove()) before the server's answer
    // is closed as soon as the answer comes.
    void add(const QString &identifier, const QString &title, const QString &body,
             std::function<void(const Result<void, QString> &shown)> done = {});
    // Takes down the notification with this identifier, shown or still on its way.
    void remove(const QString &identifier);
    // Identifiers posted and not closed, in no order.
    QStringList shownIdentifiers() const { return m_ids.keys(); }

signals:
    // The user acted on one of our notifications; `action` is defaultAction for a click on the
    // notification itself.
    void actionInvoked(const QString &identifier, const QString &action);

private slots:
    void handleActionInvoked(uint id, const QString &action);
    void handleNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<QString, uint> m_ids;          // identifier -> the server's id, while shown
    QSet<QString> m_removedWhilePosting; // taken down before the server answered
    QSet<QString> m_posting;             // Notify sent, no answer yet
};

} // namespace voxlane

/*
 * Takes inhibitions against sleep over D-Bus and gives them back, each under a token from begin().
 * What a token holds lives in a shared Hold, owned by m_holds and by the handler of any call still
 * unanswered. Ending a token marks the Hold and releases what it has so far; a later answer sees
 * the mark and gives back what it brings. System sleep goes to logind first and falls back to the
 * screen saver, while display sleep goes straight to the screen saver.
 */
#include "DesktopSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <optional>

namespace voxlane {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

// Outlives its entry in m_holds, and the inhibitor itself, while an answer is due. At most one of
// lock and cookie is set, as the screen saver is asked only when logind was passed over or
// answered with an error.
struct DesktopSleepInhibitor::Hold {
    bool ended = false;                // end() was called
    QDBusUnixFileDescriptor lock;      // logind's inhibitor lock, while held
    std::optional<uint> cookie;        // the screen saver's cookie, while held
    // Set in inhibitScreenSaver() before a cookie can arrive, so release() needs no inhibitor
    // object to reach the bus.
    QDBusConnection sessionBus{QString()}; // where the cookie was given
};

DesktopSleepInhibitor::DesktopSleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent)
    : QObject(parent), m_systemBus(std::move(systemBus)), m_sessionBus(std::move(sessionBus))
{
}

DesktopSleepInhibitor::~DesktopSleepInhibitor()
{
    // Answers still on their way release what they bring (their handlers do not need this object).
    for (const auto &hold : std::as_const(m_holds)) {
        hold->ended = true;
        release(*hold);
    }
}

int DesktopSleepInhibitor::heldCount() const
{
    int count = 0;
    // Tokens still waiting for an answer, or refused by both services, hold nothing and are not
    // counted.
    for (const auto &hold : m_holds)
        count += (hold->lock.isValid() || hold->cookie) ? 1 : 0;
    return count;
}

quint64 DesktopSleepInhibitor::begin(Kind kind, const QString &reason)
{
    const quint64 token = m_nextToken++;
    // Stored before a call is sent, so end() finds the token from the moment begin() returns.
    m_holds.insert(token, std::make_shared<Hold>());
    if (kind == Kind::displaySleep || !m_systemBus.isConnected()) {
        inhibitScreenSaver(token, reason, m_holds.value(token));
        return token;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Voxlane") << reason << QStringLiteral("block");
    // The answer holds the hold: one that comes after end() is released at once.
    auto *watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call));
    std::shared_ptr<Hold> hold = m_holds.value(token);
    QPointer<DesktopSleepInhibitor> self(this);
    // The watcher has no parent and is its own context, so this runs even after the inhibitor is
    // destroyed and a late lock is still released. `self` tells whether there is an object left to
    // ask the screen saver.
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [self, watcher, hold, token, reason] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            // A refusal by logind leads to the fallback only while the token is still wanted.
            if (!hold->ended && self)
                self->inhibitScreenSaver(token, reason, hold);
            return;
        }
        hold->lock = reply.value();
        if (hold->ended)
            hold->lock = QDBusUnixFileDescriptor();
    });
    return token;
}

void DesktopSleepInhibitor::inhibitScreenSaver(quint64 token, const QString &reason, std::shared_ptr<Hold> hold)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("Voxlane") << reason;
    auto *watcher = new QDBusPendingCallWatcher(m_sessionBus.asyncCall(call));
    Q_UNUSED(token);
    hold->sessionBus = m_sessionBus;
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, hold] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        // The token stays valid but holds nothing; end() on it just removes the entry.
        if (reply.isError())
            return;
        // Stored before the test because release() reads it from the Hold. If end() came first and
        // the answer is 42, 42 is stored and UnInhibit is sent with 42 at once.
        hold->cookie = reply.value();
        if (hold->ended)
            release(*hold);
    });
}

void DesktopSleepInhibitor::end(quint64 token)
{
    // An unknown or already ended token yields a null pointer, so a second end() does nothing.
    const auto hold = m_holds.take(token);
    if (!hold)
        return;
    hold->ended = true;
    // An answer still on its way finds the hold ended and releases what it brings.
    release(*hold);
}

void DesktopSleepInhibitor::release(Hold &hold)
{
    hold.lock = QDBusUnixFileDescriptor(); // closing the descriptor releases logind's lock
    if (hold.cookie) {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                           QStringLiteral("UnInhibit"));
        call << *hold.cookie;
        // NoBlock sends without waiting for a reply, so neither end() nor the destructor stalls on
        // the bus.
        hold.sessionBus.call(call, QDBus::NoBlock);
        // Cleared so that another release() of this Hold does not send the cookie again.
        hold.cookie.reset();
    }
}

} // namespace voxlane

#include "DesktopSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <optional>

namespace voxlane {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

struct DesktopSleepInhibitor::Hold {
    bool ended = false;                // end() was called
    QDBusUnixFileDescriptor lock;      // logind's inhibitor lock, while held
    std::optional<uint> cookie;        // the screen saver's cookie, while held
};

DesktopSleepInhibitor::DesktopSleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent)
    : QObject(parent), m_systemBus(std::move(systemBus)), m_sessionBus(std::move(sessionBus))
{
}

DesktopSleepInhibitor::~DesktopSleepInhibitor()
{
    for (const auto &hold : std::as_const(m_holds))
        release(*hold);
}

int DesktopSleepInhibitor::heldCount() const
{
    int count = 0;
    for (const auto &hold : m_holds)
        count += (hold->lock.isValid() || hold->cookie) ? 1 : 0;
    return count;
}

quint64 DesktopSleepInhibitor::begin(Kind kind, const QString &reason)
{
    const quint64 token = m_nextToken++;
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
    auto *watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call), this);
    // The answer holds the hold: one that comes after end() is released at once.
    std::shared_ptr<Hold> hold = m_holds.value(token);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, hold, token, reason] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            if (!hold->ended)
                inhibitScreenSaver(token, reason, hold);
            return;
        }
        hold->lock = reply.value();
        if (hold->ended)
            release(*hold);
    });
    return token;
}

void DesktopSleepInhibitor::inhibitScreenSaver(quint64 token, const QString &reason, std::shared_ptr<Hold> hold)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("Voxlane") << reason;
    auto *watcher = new QDBusPendingCallWatcher(m_sessionBus.asyncCall(call), this);
    Q_UNUSED(token);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, hold] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            return;
        hold->cookie = reply.value();
        if (hold->ended)
            release(*hold);
    });
}

void DesktopSleepInhibitor::end(quint64 token)
{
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
        m_sessionBus.asyncCall(call);
        hold.cookie.reset();
    }
}

} // namespace voxlane

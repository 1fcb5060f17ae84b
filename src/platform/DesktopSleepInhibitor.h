#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace voxlane {

// Keeps the desktop awake through its D-Bus services. Keeping the machine from idle sleep takes a
// "sleep:idle" inhibitor lock of logind (org.freedesktop.login1.Manager.Inhibit on the system bus,
// released by closing its file descriptor), or, where logind is not reachable, an inhibition of
// the session's screen saver (org.freedesktop.ScreenSaver.Inhibit, released by UnInhibit with its
// cookie), which desktops also honour for idle suspend. Keeping the display on takes a screen
// saver inhibition.
//
// begin() returns at once with a token; the bus answers later. end() releases what the token
// holds, also when the answer comes after it. Failures leave the machine as it was (nothing to
// release). Main thread only.
class DesktopSleepInhibitor : public QObject
{
    Q_OBJECT

public:
    enum class Kind { systemSleep, displaySleep };

    DesktopSleepInhibitor(QDBusConnection systemBus = QDBusConnection::systemBus(),
                          QDBusConnection sessionBus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopSleepInhibitor() override;

    quint64 begin(Kind kind, const QString &reason);
    void end(quint64 token);
    // Tokens whose inhibition the bus has granted and that are not ended.
    int heldCount() const;

private:
    struct Hold;
    void inhibitScreenSaver(quint64 token, const QString &reason, std::shared_ptr<Hold> hold);
    static void release(Hold &hold);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    QHash<quint64, std::shared_ptr<Hold>> m_holds;
    quint64 m_nextToken = 1;
};

} // namespace voxlane

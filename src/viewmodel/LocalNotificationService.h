#pragma once

#include "model/Clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class ClockTimer;
class DesktopNotificationCenter;

// When the next recording reminder is due, on the monotonic clock; none while none is scheduled.
struct RecordingReminderSchedule {
    std::optional<Clock::TimePoint> nextReminderAt;
};

// The application's local notifications on the desktop's notification server:
// - a reminder every ten minutes while a live recording goes on with the main window closed
//   (the first one ten minutes after that began), each one replacing the one before, the last one
//   taken down when the main window is back, the recording ends or the program quits;
// - a notice when a file recognition of a session has completed ("voxlane.media-completed.<UUID>").
// A click on one of them brings the main window back (`showMainWindow`, installed by the shell).
//
// The view model reports the recognition state (requestAuthorization); the application shell
// reports the main window and the quitting. Nothing is posted without a notification server on
// the bus, nothing while quitting. No operation reports a failure to its caller: failures go to
// the log.
//
// Main thread only; every bus call is asynchronous, so a post re-checks the state when its answers
// come.
class LocalNotificationService : public QObject
{
    Q_OBJECT

public:
    static inline const QString reminderPrefix = QStringLiteral("voxlane.recording-reminder.");
    static inline const QString mediaCompletedPrefix = QStringLiteral("voxlane.media-completed.");
    static constexpr std::chrono::seconds reminderInterval{600};

    LocalNotificationService(std::unique_ptr<DesktopNotificationCenter> center, const Clock &clock,
                             QObject *parent = nullptr);
    ~LocalNotificationService() override;

    // The program's instance, on the session bus and the system clock; made on first use.
    static LocalNotificationService &shared();

    // Opens the main window and brings the program to the front.
    std::function<void()> showMainWindow;

    // After each change of the recognition state: whether a live recognition runs, and whether any
    // recognition is active or pending. The first time the second is true (and the program is not
    // quitting) the notification server is asked for once in this run; then the reminder is
    // re-evaluated.
    void requestAuthorization(bool hasLiveRecording, bool hasActiveRecognition);
    // Set by the application shell, each followed by a re-evaluation of the reminder. The shell
    // only ever sets quitting, never takes it back.
    void setMainWindowClosed(bool closed);
    void setShuttingDown(bool shuttingDown);
    void updateRecordingReminder();

    // Announces that the file recognition of the session has completed.
    void notifyMediaRecognitionCompleted(const QUuid &sessionID);
    // Posts a notification unless the server is missing, the program quits or (for a reminder) the
    // identifier is no longer the current reminder's; one that became stale while it was being
    // posted is taken down again.
    void postNotification(const QString &identifier, const QString &title, const QString &body, bool isRecordingReminder);
    // Takes down the reminder posted last, if any.
    void removeCurrentReminder();

    bool hasLiveRecording() const { return m_hasLiveRecording; }
    bool isShuttingDown() const { return m_shuttingDown; }
    bool isMainWindowClosed() const { return m_mainWindowClosed; }
    bool hasRequestedAuthorization() const { return m_requestedAuthorization; }
    const std::optional<QString> &reminderID() const { return m_reminderID; }
    const RecordingReminderSchedule &schedule() const { return m_schedule; }
    // Whether the one-second reminder timer runs.
    bool isReminderArmed() const;

    // "voxlane.media-completed." and the session's UUID in upper case.
    static QString mediaCompletedIdentifier(const QUuid &sessionID);

private:
    bool reminderConditionHolds() const;
    bool isCurrentReminder(const QString &identifier) const;
    // Runs `then` once the permission request of this run (if one is under way) has finished.
    void afterAuthorization(std::function<void()> then);
    void handleAction(const QString &identifier, const QString &action);

    std::unique_ptr<DesktopNotificationCenter> m_center;
    const Clock &m_clock;
    bool m_mainWindowClosed = false;
    bool m_hasLiveRecording = false;
    bool m_shuttingDown = false;
    bool m_requestedAuthorization = false;
    bool m_isAuthorizing = false;
    QList<std::function<void()>> m_waitingForAuthorization;
    RecordingReminderSchedule m_schedule;
    ClockTimer *m_timer = nullptr;
    std::optional<QString> m_reminderID;
};

} // namespace voxlane

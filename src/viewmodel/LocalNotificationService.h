#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

// The application's local notifications as the view model drives them: whether a live recording
// runs, and asking for permission at the first live recording. This holds the state only; posting
// the reminder and the permission request to the desktop belong to the system integration, which
// fills in updateRecordingReminder().
//
// Main thread only.
class LocalNotificationService
{
public:
    static LocalNotificationService &shared();

    // Sets the live-recording flag; with requestAuthorization asks for permission once per run
    // (not while shutting down); then updates the recording reminder.
    void updateLiveRecording(bool isLiveRecording, bool requestAuthorization);
    // Set by the application shell: the program is ending (no reminder may stay behind).
    void setShuttingDown(bool shuttingDown)
    {
        m_isShuttingDown = shuttingDown;
        updateRecordingReminder();
    }
    // Set by the application shell: the main window is closed (the reminder's condition).
    void setMainWindowClosed(bool closed)
    {
        m_isMainWindowClosed = closed;
        updateRecordingReminder();
    }

    // A notification to post, handed to the poster that the system integration installs.
    struct Notification {
        QString identifier;
        QString title;
        QString body;
        bool operator==(const Notification &) const = default;
    };
    void setPoster(std::function<void(const Notification &)> poster) { m_poster = std::move(poster); }
    // Announces a finished file recognition: identifier "voxlane.media-completed." + the UUID's text.
    void notifyMediaRecognitionCompleted(const QUuid &runID);
    const std::optional<Notification> &lastNotification() const { return m_lastNotification; }

    bool isLiveRecording() const { return m_isLiveRecording; }
    bool isShuttingDown() const { return m_isShuttingDown; }
    bool isMainWindowClosed() const { return m_isMainWindowClosed; }
    bool hasRequestedAuthorization() const { return m_hasRequestedAuthorization; }

private:
    void updateRecordingReminder();

    bool m_isLiveRecording = false;
    bool m_hasRequestedAuthorization = false;
    bool m_isShuttingDown = false;
    bool m_isMainWindowClosed = false;
    std::function<void(const Notification &)> m_poster;
    std::optional<Notification> m_lastNotification;
};

} // namespace voxlane

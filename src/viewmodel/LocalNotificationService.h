#pragma once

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
    void setShuttingDown(bool shuttingDown) { m_isShuttingDown = shuttingDown; }

    bool isLiveRecording() const { return m_isLiveRecording; }
    bool hasRequestedAuthorization() const { return m_hasRequestedAuthorization; }

private:
    void updateRecordingReminder();

    bool m_isLiveRecording = false;
    bool m_hasRequestedAuthorization = false;
    bool m_isShuttingDown = false;
};

} // namespace voxlane

#include "LocalNotificationService.h"

namespace voxlane {

LocalNotificationService &LocalNotificationService::shared()
{
    static LocalNotificationService service;
    return service;
}

void LocalNotificationService::updateLiveRecording(bool isLiveRecording, bool requestAuthorization)
{
    m_isLiveRecording = isLiveRecording;
    if (requestAuthorization && !m_isShuttingDown)
        m_hasRequestedAuthorization = true;
    updateRecordingReminder();
}

void LocalNotificationService::updateRecordingReminder()
{
    // The reminder itself is posted by the system integration.
}

} // namespace voxlane

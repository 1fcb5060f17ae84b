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

void LocalNotificationService::notifyMediaRecognitionCompleted(const QUuid &runID)
{
    Notification notification{QStringLiteral("voxlane.media-completed.") + runID.toString(QUuid::WithoutBraces).toUpper(),
                              QStringLiteral("ファイル認識が完了しました"),
                              QStringLiteral("認識結果を保存しました。Voxlaneで内容を確認・編集できます。")};
    m_lastNotification = notification;
    if (m_poster)
        m_poster(notification);
}

void LocalNotificationService::updateRecordingReminder()
{
    // The reminder itself is posted by the system integration.
}

} // namespace voxlane

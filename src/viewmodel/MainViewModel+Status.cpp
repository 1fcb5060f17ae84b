// The status line, the session banners and the system-level effects of running recognitions.

#include "MainViewModel.h"

#include "LocalNotificationService.h"
#include "RecognitionSleepPreventionService.h"
#include "StatusText.h"

#include "model/SessionStore.h"

namespace voxlane {

void MainViewModel::setStatus(const QString &text, ApplicationStatusKind kind)
{
    m_statusText = normalizedStatusText(text);
    m_statusKind = kind;
    emit statusChanged();
}

std::optional<SessionBanner> MainViewModel::currentSessionBanner() const
{
    const auto found = m_sessionBanners.values.constFind(m_selectedSessionID);
    if (found == m_sessionBanners.values.constEnd())
        return std::nullopt;
    return *found;
}

void MainViewModel::setCurrentSessionBanner(const std::optional<QString> &message)
{
    if (message) {
        setErrorBannerOnSelectedSession(*message);
        return;
    }
    const auto found = m_sessionBanners.values.constFind(m_selectedSessionID);
    if (found != m_sessionBanners.values.constEnd() && found->kind == SessionBanner::Kind::error) {
        m_sessionBanners.values.remove(m_selectedSessionID);
        emit sessionBannersChanged();
    }
}

void MainViewModel::setErrorBanner(const QString &message, const std::optional<QUuid> &sessionID)
{
    const SessionBannerStore before = m_sessionBanners;
    m_sessionBanners.setBanner(message, SessionBanner::Kind::error, sessionID);
    if (!(m_sessionBanners.values == before.values))
        emit sessionBannersChanged();
}

void MainViewModel::setErrorBannerOnSelectedSession(const QString &message)
{
    setErrorBanner(message, m_selectedSessionID);
}

void MainViewModel::handleLiveSessionSaveFailure(const QUuid &sessionID, const QString &message)
{
    // A save that was still queued when its session was deleted has nothing left to report.
    if (m_services.store->isDeleted(sessionID))
        return;
    // The failure belongs to the session whose save failed, whichever session is shown now.
    setErrorBanner(QStringLiteral("認識結果を保存できません: ") + message, sessionID);
}

void MainViewModel::updateRecognitionActivity()
{
    const bool hasLiveRecognition = !m_liveRecognitionContexts.isEmpty();
    m_services.notificationService->requestAuthorization(hasLiveRecognition, hasActiveRecognition());
    const bool showsLive = !m_pendingLiveRecognitionSessionIDs.isEmpty() || hasLiveRecognition;
    m_services.recognitionSleepPreventionService->update(showsLive, !m_recognizingSessionIDs.isEmpty());
    emit recognitionActivityChanged();
}

} // namespace voxlane

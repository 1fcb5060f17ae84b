// The status line, the session banners and the system-level effects of running recognitions; what
// the usage settlement reports for the window (a run refused for good, a settlement's outcome, a
// settlement journal set aside).

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include "LocalNotificationService.h"
#include "RecognitionSleepPreventionService.h"
#include "UsageSettlement.h"

#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"

#include "model/SessionStore.h"

namespace voxlane {

std::optional<SessionBanner> MainViewModel::currentSessionBanner() const
{
    return m_sessionBanners->banner(m_selectedSessionID);
}

void MainViewModel::setCurrentSessionBanner(const std::optional<QString> &message)
{
    if (message) {
        setErrorBannerOnSelectedSession(*message);
        return;
    }
    m_sessionBanners->removeIf(m_selectedSessionID, SessionBanner::Kind::error);
}

void MainViewModel::setErrorBanner(const QString &message, const std::optional<QUuid> &sessionID)
{
    m_sessionBanners->setError(message, sessionID);
}

void MainViewModel::setErrorBannerOnSelectedSession(const QString &message)
{
    setErrorBanner(message, m_selectedSessionID);
}

void MainViewModelWorkspace::showRecognisedSession(const VoxlaneSession &session)
{
    m_model.setActiveSession(session);
    m_model.setTranscripts(session.transcripts);
    m_model.m_mcpBridge->countContentChange();
}

void MainViewModelWorkspace::showFileRunStarted(const VoxlaneSession &session)
{
    m_model.setActiveSession(session);
    m_model.m_isRecognizing = true;
    emit m_model.recognizingChanged();
    m_model.m_interimText.clear();
    emit m_model.interimTextChanged();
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
    const bool hasLiveRecognition = m_liveRecognition->hasRuns();
    m_services.notificationService->requestAuthorization(hasLiveRecognition, hasActiveRecognition());
    const bool showsLive = !m_liveRecognition->startingSessionIDs().isEmpty() || hasLiveRecognition;
    m_services.recognitionSleepPreventionService->update(showsLive, m_mediaRecognition->hasRecognitions());
    emit recognitionActivityChanged();
}

void MainViewModel::watchUsageSettlement()
{
    UsageSettlement *usage = m_usageSettlement.get();
    connect(usage, &UsageSettlement::liveRunRefused, this,
            [this](const QUuid &sessionID, const QString &reason, const std::optional<QString> &status) {
                if (status)
                    setStatus(*status, ApplicationStatusKind::action);
                m_liveRecognition->stopForReason(sessionID, reason, status);
            });
    connect(usage, &UsageSettlement::mediaRunSettled, this,
            [this](const QUuid &sessionID, const std::optional<QString> &notice) {
                if (!notice)
                    return;
                m_sessionBanners->setInformation(*notice, sessionID);
            });
    connect(usage, &UsageSettlement::mediaSettlementFailed, this,
            [this](const QUuid &sessionID, const QString &message) { setErrorBanner(message, sessionID); });

    // The journal sets aside a file it cannot read on whichever thread used it (the resend loop
    // here, a run's closing on the edit writer, an account's deletion on the account chain); the
    // notice comes here by queued call when it was another thread.
    connect(&usage->creditService().completionJournal(), &CreditCompletionJournal::unreadableJournalSetAside, this,
            [this](const QString &movedToPath, const QString &) {
                const QString notice = CreditCompletionJournal::setAsideMessage(movedToPath);
                setErrorBannerOnSelectedSession(notice);
                // With no session shown yet (the launch's closing of interrupted runs), it moves to
                // the first session shown.
                if (!m_selectedSessionID)
                    m_waitingJournalNotice = notice;
            });
    connect(this, &MainViewModel::selectedSessionIDChanged, this, [this] {
        if (!m_waitingJournalNotice || !m_selectedSessionID)
            return;
        const QString notice = *std::exchange(m_waitingJournalNotice, std::nullopt);
        if (const auto unselected = m_sessionBanners->banner(std::nullopt); unselected && unselected->message == notice)
            m_sessionBanners->remove(std::nullopt);
        setErrorBannerOnSelectedSession(notice);
    });
}

} // namespace voxlane

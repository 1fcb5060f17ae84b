// Whether a session recognises, the recognising flag of the shown one, what the start/stop
// control (RecognitionControl) asks of the window, and the stop request.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include "model/SortOrders.h"

#include <algorithm>

namespace voxlane {

// Answers whether recognition is going on, from the live runs, the live starts still under way and
// the media recognitions. refreshRecognizingState turns that answer for the shown session into the
// flag that stopRecognition checks, so it has to be called after a run starts or ends.
bool MainViewModel::hasActiveRecognition() const
{
    return m_liveRecognition->hasRuns() || !m_liveRecognition->startingSessionIDs().isEmpty()
        || m_mediaRecognition->hasRecognitions();
}

bool MainViewModel::isSessionRecognizing(const QUuid &sessionID) const
{
    return m_mediaRecognition->isRecognizing(sessionID) || m_liveRecognition->runs().contains(sessionID)
        || m_liveRecognition->isStarting(sessionID);
}

QList<SessionSummary> MainViewModel::childSessionSummaries(const QUuid &sessionID) const
{
    QList<SessionSummary> children;
    for (const QList<SessionSummary> *list : {&m_sessionSummaries, &m_archivedSessions}) {
        for (const SessionSummary &summary : *list) {
            if (summary.sourceSessionID() == sessionID)
                children.append(summary);
        }
    }
    // The sort is stable, so children that compare equal keep archived sessions after the others.
    std::stable_sort(children.begin(), children.end(), sessionSummaryTitleOrder);
    return children;
}

void MainViewModel::refreshRecognizingState()
{
    const bool recognizing = m_activeSession && isSessionRecognizing(m_activeSession->id);
    if (!m_activeSession)
        m_usageBalance->forgetLiveCreditRemaining();
    // Signals only a real change; the remaining credit is updated on every call.
    if (recognizing != m_isRecognizing) {
        m_isRecognizing = recognizing;
        emit recognizingChanged();
    }
    if (m_activeSession)
        m_usageBalance->updateLiveCreditRemaining();
}

// ---- what the start/stop control asks of the window (RecognitionControlWorkspace) -------------

// ---- the stop request ----------------------------------------------------------------------

void MainViewModel::stopRecognition(bool confirmed)
{
    if (!m_isRecognizing || !m_activeSession)
        return;
    if (m_activeSession->sessionType == VoxlaneSessionType::media) {
        // An unconfirmed stop of a media recognition leaves it running and only sets a banner. A
        // live run stops whatever confirmed says.
        if (confirmed)
            m_mediaRecognition->stop(m_activeSession->id);
        else
            setErrorBannerOnSelectedSession(QStringLiteral(
                "ファイル認識は、停止後に消費する時間を画面で確認してから停止してください。"));
        return;
    }
    m_liveRecognition->stop(m_activeSession->id);
}

} // namespace voxlane

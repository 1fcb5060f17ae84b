// What the MCP bridge asks of the window (MCPBridgeWorkspace): its part of the snapshot and the
// window's own operations the bridge's commands carry out.

#include "MainViewModel.h"

#include <algorithm>

namespace voxlane {

MCPAppSnapshot MainViewModel::windowSnapshot(bool withSessions) const
{
    MCPAppSnapshot snapshot;
    snapshot.appStatus = m_statusLine->text();
    snapshot.recognitionStatus = m_recognitionStatusText;
    snapshot.isRecognizing = m_isRecognizing;
    if (withSessions) {
        snapshot.activeSessionID = m_selectedSessionID;
        for (const SessionSummary &summary : m_sessionSummaries)
            snapshot.sessions.append(SessionSummarySnapshot::from(summary));
        if (m_activeSession) {
            MCPSessionSnapshot session;
            session.id = m_activeSession->id;
            session.title = m_activeSession->title;
            session.createdAt = m_activeSession->createdAt;
            session.updatedAt = m_activeSession->updatedAt;
            session.durationMilliseconds = m_activeSession->durationMilliseconds;
            session.sessionType = m_activeSession->sessionType;
            session.state = m_activeSession->state;
            session.transcripts = sortedTranscripts();
            snapshot.activeSession = std::move(session);
        }
    }
    snapshot.transcriptCursor = m_transcripts.size();
    return snapshot;
}

bool MainViewModel::isListedSession(const QUuid &sessionID) const
{
    return std::any_of(m_sessionSummaries.cbegin(), m_sessionSummaries.cend(),
                       [&](const SessionSummary &summary) { return summary.id == sessionID; });
}

void MainViewModel::chooseSession(const QUuid &sessionID, std::function<void()> opened)
{
    selectSession(sessionID, std::move(opened));
}

void MainViewModel::showRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered)
{
    activateRememberedSession(session, remembered);
    upsertSessionSummary(session);
}

bool MainViewModel::presentNewMediaSessionSheet(const std::optional<QString> &title)
{
    presentNewSessionSheet();
    if (!m_newSessionForm->isPresented())
        return false;
    m_newSessionForm->setType(VoxlaneSessionType::media);
    if (title)
        m_newSessionForm->setName(*title);
    return true;
}

void MainViewModel::readAudioSources(std::function<void()> then)
{
    m_sessionInputs->refreshSources(SessionInputs::ShownSessionUpdate::none, std::move(then));
}

} // namespace voxlane

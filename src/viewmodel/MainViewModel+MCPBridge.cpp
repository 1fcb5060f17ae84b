// What the MCP bridge asks of the window (MCPBridgeWorkspace): its part of the snapshot and the
// window's own operations the bridge's commands carry out.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include <algorithm>

namespace voxlane {

// Reads and drives the window's model directly, keeping no state of its own here. The snapshot
// fills in only the status texts, the recognition flag, the transcript count and, when asked, the
// sessions; its other fields keep their defaults. The remaining methods look up, show or prepare
// sessions through the model's own operations.
MCPAppSnapshot MainViewModelWorkspace::windowSnapshot(bool withSessions) const
{
    MCPAppSnapshot snapshot;
    snapshot.appStatus = m_model.m_statusLine->text();
    snapshot.recognitionStatus = m_model.m_recognitionStatusText;
    snapshot.isRecognizing = m_model.m_isRecognizing;
    // Without sessions, the selected ID, the list and the open session all stay unset.
    if (withSessions) {
        snapshot.activeSessionID = m_model.m_selectedSessionID;
        for (const SessionSummary &summary : m_model.m_sessionSummaries)
            snapshot.sessions.append(SessionSummarySnapshot::from(summary));
        if (m_model.m_activeSession) {
            MCPSessionSnapshot session;
            session.id = m_model.m_activeSession->id;
            session.title = m_model.m_activeSession->title;
            session.createdAt = m_model.m_activeSession->createdAt;
            session.updatedAt = m_model.m_activeSession->updatedAt;
            session.durationMilliseconds = m_model.m_activeSession->durationMilliseconds;
            session.sessionType = m_model.m_activeSession->sessionType;
            session.state = m_model.m_activeSession->state;
            // Taken from the model's transcripts, not from the list held in m_activeSession.
            session.transcripts = m_model.sortedTranscripts();
            snapshot.activeSession = std::move(session);
        }
    }
    // Set even without sessions: with 12 transcripts held it is 12 although activeSession is
    // empty.
    snapshot.transcriptCursor = m_model.m_transcripts.size();
    return snapshot;
}

// Searches only the summaries held in memory, so an empty list gives false.
bool MainViewModelWorkspace::isListedSession(const QUuid &sessionID) const
{
    return std::any_of(m_model.m_sessionSummaries.cbegin(), m_model.m_sessionSummaries.cend(),
                       [&](const SessionSummary &summary) { return summary.id == sessionID; });
}

void MainViewModelWorkspace::showRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered)
{
    m_model.activateRememberedSession(session, remembered);
    m_model.upsertSessionSummary(session);
}

bool MainViewModelWorkspace::presentNewMediaSessionSheet(const std::optional<QString> &title)
{
    m_model.presentNewSessionSheet();
    // The form tells whether the sheet opened; if not, its type and name are left untouched here.
    if (!m_model.m_newSessionForm->isPresented())
        return false;
    m_model.m_newSessionForm->setType(VoxlaneSessionType::media);
    // No title keeps the form's name, while an empty one is still passed on.
    if (title)
        m_model.m_newSessionForm->setName(*title);
    return true;
}

} // namespace voxlane

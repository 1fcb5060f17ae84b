// What the subtitle cues ask of the window: their edits of the shown items and the copies shown
// once written.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

namespace voxlane {

void MainViewModelWorkspace::replaceShownItems(QList<TranscriptItem> items, TranscriptChange change,
                                      const TranscriptSessionHistory::Change &undoStep, const QString &savedMessage)
{
    if (m_model.m_activeSession)
        m_model.m_transcriptHistory.record(m_model.m_activeSession->id, undoStep.before, undoStep.after);
    m_model.setTranscripts(std::move(items), std::move(change));
    m_model.persistActiveSessionEdits(savedMessage);
}

bool MainViewModelWorkspace::mayCopySession(const QUuid &sessionID) const
{
    return m_model.canModifySessions() && !m_model.isSessionRecognizing(sessionID)
        && !m_model.m_translation->translatingSessionIDs().contains(sessionID);
}

void MainViewModelWorkspace::showSavedNewSession(const VoxlaneSession &session, const SessionStoreStatus &remembered)
{
    m_model.reloadSessionSummaries();
    m_model.activateRememberedSession(session, remembered);
}

} // namespace voxlane

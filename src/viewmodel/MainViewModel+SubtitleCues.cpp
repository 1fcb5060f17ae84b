// What the subtitle cues ask of the window: their edits of the shown items and the copies shown
// once written.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::replaceShownItems(QList<TranscriptItem> items, TranscriptChange change,
                                      const TranscriptSessionHistory::Change &undoStep, const QString &savedMessage)
{
    if (m_activeSession)
        m_transcriptHistory.record(m_activeSession->id, undoStep.before, undoStep.after);
    setTranscripts(std::move(items), std::move(change));
    persistActiveSessionEdits(savedMessage);
}

bool MainViewModel::mayCopySession(const QUuid &sessionID) const
{
    return canModifySessions() && !isSessionRecognizing(sessionID)
        && !m_translation->translatingSessionIDs().contains(sessionID);
}

void MainViewModel::saveAndRememberSession(const VoxlaneSession &session, SavedAndRemembered done)
{
    saveAndRememberLater(session, std::move(done));
}

void MainViewModel::showSavedNewSession(const VoxlaneSession &session, const SessionStoreStatus &remembered)
{
    reloadSessionSummaries();
    activateRememberedSession(session, remembered);
}

} // namespace voxlane

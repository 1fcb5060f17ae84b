// The guard of every command that changes the session list, and the opening of the new-session sheet.

#include "MainViewModel.h"

namespace voxlane {

bool MainViewModel::canModifySessions() const
{
    return m_account->isAuthenticated() && !m_account->isRestoringAuthentication() && !m_account->isAccountRequestRunning()
        && !m_mediaImportExport->mediaImportProgress().has_value();
}

void MainViewModel::presentNewSessionSheet()
{
    if (!canModifySessions())
        return;
    m_playback->stopPlayback();
    m_newSessionForm->present();
}

} // namespace voxlane

// The guard of every command that changes the session list, and the new-session sheet's fields.

#include "MainViewModel.h"

#include "InputDefaults.h"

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
    m_newSessionName = sessionTitleDateText(m_services.clock->now());
    m_newSessionType = VoxlaneSessionType::live;
    m_selectedMediaFileURL.reset();
    m_isNewSessionSheetPresented = true;
    emit newSessionSheetChanged();
}

void MainViewModel::setNewSessionName(const QString &name)
{
    m_newSessionName = name;
    emit newSessionSheetChanged();
}

void MainViewModel::setNewSessionType(VoxlaneSessionType type)
{
    m_newSessionType = type;
    emit newSessionSheetChanged();
}

void MainViewModel::setSelectedMediaFileURL(const std::optional<QUrl> &url)
{
    m_selectedMediaFileURL = url;
    emit newSessionSheetChanged();
}

void MainViewModel::setNewSessionSheetPresented(bool presented)
{
    m_isNewSessionSheetPresented = presented;
    emit newSessionSheetChanged();
}

} // namespace voxlane

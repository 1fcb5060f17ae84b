// Bringing the window back at launch: the account's last session (or a default one) through the
// launch's opening (LaunchOpening), and what waited for the launch's account.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include "InterruptedRunRecovery.h"
#include "LaunchOpening.h"

namespace voxlane {

void MainViewModel::loadSessions(std::function<void()> opened)
{
    m_launchOpening->openFirstSession(std::nullopt, std::move(opened));
}

void MainViewModel::loadSessions(const SessionListing &listing, std::function<void()> opened)
{
    m_launchOpening->openFirstSession(listing, std::move(opened));
}

bool MainViewModel::isOpeningStoreAtLaunch() const
{
    return m_account->isReadingStoredAccount() || m_launchOpening->isOpening();
}

void MainViewModel::settleLaunchStoreOpening()
{
    if (isOpeningStoreAtLaunch())
        return;
    // Recovered recordings are listed in their sessions now that the sessions can be read as the
    // account's.
    if (m_interruptedRunRecovery)
        m_interruptedRunRecovery->applyWaiting();
}

void MainViewModelWorkspace::showListingRead(const SessionListing &listing)
{
    m_model.applySessionListing(listing);
    // A list still being read may be older than this one: it is read again.
    if (m_model.isReloadingSessionSummaries())
        m_model.reloadSessionSummaries();
}

} // namespace voxlane

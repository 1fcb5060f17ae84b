// Keeping the signed-in account's word dictionary in step with the backend: one synchronisation
// run at a time, requested (never scheduled) after a sign-in, after every local word change and
// when the dictionary views are shown. The run itself (batches of 100, the fetch after the last
// known revision, the account checks after every answer) is UserDictionarySyncRun.

#include "MainViewModel.h"

#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncRun.h"
#include "dictionary/UserDictionarySyncService.h"

namespace voxlane {

void MainViewModel::syncUserDictionary()
{
    UserDictionaryStore &store = *m_services.userDictionaryStore;
    if (!m_isAuthenticated || !store.accountUserID()) {
        m_userDictionarySyncStatus = UserDictionarySyncStatus::localOnly();
        emit userDictionaryChanged();
        return;
    }
    // A run under way re-reads the queue after every acknowledgement and merge, so it also
    // carries what was queued since it started.
    if (m_userDictionarySyncRun)
        return;

    m_userDictionarySyncStatus = {UserDictionarySyncStatus::Syncing{}};
    const QUuid runID = QUuid::createUuid();
    const QString accountID = *store.accountUserID();
    m_userDictionarySyncTaskID = runID;
    auto *run = new UserDictionarySyncRun(store, *m_services.userDictionarySyncService, m_userDictionaryDeviceID,
                                          *m_services.clock);
    m_userDictionarySyncRun = run;
    connect(run, &UserDictionarySyncRun::dictionaryChanged, this, [this](const UserDictionarySnapshot &snapshot) {
        applyUserDictionaryToRecognition(snapshot);
    });
    connect(run, &UserDictionarySyncRun::finished, this, [this, run, runID, accountID](const auto &outcome) {
        using Kind = UserDictionarySyncRun::Outcome::Kind;
        const std::optional<QString> storeAccount = m_services.userDictionaryStore->accountUserID();
        // Only a run that is still registered and whose account the store still holds may speak;
        // the flow that cancelled or switched accounts has set the status itself.
        const bool current = m_userDictionarySyncTaskID == runID && storeAccount == accountID;
        if (current && outcome.kind == Kind::Synced) {
            m_userDictionarySyncStatus = {UserDictionarySyncStatus::Synced{outcome.syncedAt}};
            emit userDictionaryChanged();
        } else if (current && outcome.kind == Kind::Failed) {
            m_userDictionarySyncStatus = {UserDictionarySyncStatus::Failed{outcome.message}};
            emit userDictionaryChanged();
        }
        finishUserDictionarySync(runID);
        run->deleteLater();
    });
    emit userDictionaryChanged();
    run->start();
}

void MainViewModel::finishUserDictionarySync(const QUuid &runID)
{
    if (m_userDictionarySyncTaskID != runID)
        return; // a newer run owns the fields
    m_userDictionarySyncTaskID = QUuid();
    m_userDictionarySyncRun = nullptr;
}

void MainViewModel::cancelUserDictionarySync()
{
    if (UserDictionarySyncRun *run = m_userDictionarySyncRun) {
        m_userDictionarySyncRun = nullptr;
        m_userDictionarySyncTaskID = QUuid();
        run->cancel(); // aborts its request; its finish changes nothing, being no longer registered
        run->deleteLater();
    }
}

} // namespace voxlane

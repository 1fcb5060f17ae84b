// Keeping the signed-in account's word dictionary in step with the backend: one synchronisation
// run at a time, requested (never scheduled) after a sign-in, after every local word change and
// when the dictionary views are shown. The run itself (batches of 100, the fetch after the last
// known revision, the account checks after every answer) is UserDictionarySyncRun.

#include "UsageAccount.h"
#include "WordDictionaries.h"

#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncRun.h"
#include "dictionary/UserDictionarySyncService.h"

namespace voxlane {

void WordDictionaries::syncUserDictionary()
{
    UserDictionaryStore &store = m_services.store;
    if (!m_services.account.isAuthenticated() || !store.accountUserID()) {
        m_syncStatus = UserDictionarySyncStatus::localOnly();
        emit userDictionaryChanged();
        return;
    }
    // A run under way re-reads the queue after every acknowledgement and merge, so it also
    // carries what was queued since it started.
    if (m_syncRun)
        return;

    m_syncStatus = {UserDictionarySyncStatus::Syncing{}};
    const QUuid runID = QUuid::createUuid();
    const QString accountID = *store.accountUserID();
    m_syncTaskID = runID;
    auto *run = new UserDictionarySyncRun(store, m_services.syncService, m_deviceID, m_services.clock);
    m_syncRun = run;
    connect(run, &UserDictionarySyncRun::dictionaryChanged, this, [this](const UserDictionarySnapshot &snapshot) {
        applyUserDictionaryToRecognition(snapshot);
    });
    connect(run, &UserDictionarySyncRun::finished, this, [this, run, runID, accountID](const auto &outcome) {
        using Kind = UserDictionarySyncRun::Outcome::Kind;
        const std::optional<QString> storeAccount = m_services.store.accountUserID();
        // Only a run that is still registered and whose account the store still holds may speak;
        // the flow that cancelled or switched accounts has set the status itself.
        const bool current = m_syncTaskID == runID && storeAccount == accountID;
        if (current && outcome.kind == Kind::Synced) {
            m_syncStatus = {UserDictionarySyncStatus::Synced{outcome.syncedAt}};
            emit userDictionaryChanged();
        } else if (current && outcome.kind == Kind::Failed) {
            m_syncStatus = {UserDictionarySyncStatus::Failed{outcome.message}};
            emit userDictionaryChanged();
        }
        finishUserDictionarySync(runID);
        run->deleteLater();
    });
    emit userDictionaryChanged();
    run->start();
}

void WordDictionaries::finishUserDictionarySync(const QUuid &runID)
{
    if (m_syncTaskID != runID)
        return; // a newer run owns the fields
    m_syncTaskID = QUuid();
    m_syncRun = nullptr;
}

void WordDictionaries::cancelUserDictionarySync()
{
    if (UserDictionarySyncRun *run = m_syncRun) {
        m_syncRun = nullptr;
        m_syncTaskID = QUuid();
        run->cancel(); // aborts its request; its finish changes nothing, being no longer registered
        run->deleteLater();
    }
}

void WordDictionaries::setUserDictionarySyncStatus(const UserDictionarySyncStatus &status)
{
    m_syncStatus = status;
    emit userDictionaryChanged();
}

void WordDictionaries::reloadDeviceID()
{
    m_deviceID = UserDictionarySyncService::deviceID();
}

} // namespace voxlane

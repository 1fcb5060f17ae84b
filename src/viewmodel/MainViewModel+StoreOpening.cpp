// The store opened off the main thread at launch: on the account chain, the remembered account
// activated and its sessions listed (the sidebar fills as they are read); then the store's
// maintenance on a worker of its own. The window is up meanwhile.

#include "MainViewModel.h"

#include "ArrivingSessionSummaries.h"
#include "InterruptedRunRecovery.h"
#include "StoreOwner.h"

#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"

#include <algorithm>

namespace voxlane {

void MainViewModel::openStoreInBackground(const std::optional<QString> &accountID)
{
    m_hasStartedStoreOpening = true;
    const quint64 generation = ++m_storeOpeningGeneration;
    const quint64 authenticationGeneration = m_account->authenticationGeneration();
    m_backgroundAccountID = accountID;
    m_arrivingSessionSummaries.clear();
    m_arrivingMarkedSourceIDs.clear();
    SessionStore *store = m_services.store.get();
    // On the account chain, like every later change of the store's account: a sign-in, or a token
    // refresh answering for another account, waits until this activation has given the ownerless
    // sessions their owner.
    runOnStoreOwner(transcriptPersistenceWriter(), [this, store, accountID, generation, authenticationGeneration] {
        // Account deletions an earlier run left unfinished, before any account is listed: the
        // sessions here, the rest on the main thread.
        QMetaObject::invokeMethod(
            this, [this, resumed = store->resumePendingAccountDeletions()] { m_account->finishResumedAccountDeletions(resumed); },
            Qt::QueuedConnection);
        if (accountID) {
            const SessionStoreStatus activated = store->activateAccount(
                *accountID, [this, store, generation](const QList<SessionSummary> &batch) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, generation, batch, marked = store->archiveMarkedSourceIDs(batch)] {
                            receiveArrivingSummaries(generation, batch, marked);
                        },
                        Qt::QueuedConnection);
                });
            // The whole list is read here as well, so that the main thread only shows it.
            SessionListing listing;
            if (activated.ok())
                listing = store->listSessions();
            QMetaObject::invokeMethod(
                this,
                [this, generation, authenticationGeneration, id = *accountID, activated, listing = std::move(listing)] {
                    finishBackgroundAccountActivation(generation, authenticationGeneration, id, activated, listing);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(this, [this] { startStoreMaintenance(); }, Qt::QueuedConnection);
    });
}

void MainViewModel::startStoreMaintenance()
{
    // Off the chain: a long maintenance never keeps a sign-in waiting.
    SessionStore *store = m_services.store.get();
    m_storeOpening = std::make_unique<WorkerThreadTask>(
        QStringLiteral("store-opening"), [store](std::stop_token stop) { store->runDeferredMaintenance(stop); });
}

void MainViewModel::receiveArrivingSummaries(quint64 generation, const QList<SessionSummary> &batch,
                                             const QSet<QUuid> &markedSourceIDs)
{
    if (generation != m_storeOpeningGeneration || !m_backgroundAccountID || m_account->currentAccountID())
        return;
    // The list shown shares the arriving one (applySessionListing takes it as it is): let go of it
    // first, so that the batch is added in place instead of into a copy of every row read so far.
    // It is set again below, before anything can read it.
    m_sessionSummaries = {};
    addArrivingSummaries(m_arrivingSessionSummaries, batch);
    m_arrivingMarkedSourceIDs.unite(markedSourceIDs);
    applySessionListing({m_arrivingSessionSummaries,
                         withArchivedDescendants(m_arrivingSessionSummaries, m_arrivingMarkedSourceIDs)});
}

void MainViewModel::cancelLaunchAccountActivation()
{
    if (!m_backgroundAccountID)
        return;
    ++m_storeOpeningGeneration;
    m_backgroundAccountID.reset();
    m_arrivingSessionSummaries.clear();
    m_arrivingMarkedSourceIDs.clear();
}

void MainViewModel::finishBackgroundAccountActivation(quint64 generation, quint64 authenticationGeneration,
                                                      const QString &accountID, const SessionStoreStatus &activated,
                                                      const SessionListing &listing)
{
    if (generation != m_storeOpeningGeneration || authenticationGeneration != m_account->authenticationGeneration()
        || m_backgroundAccountID != accountID) {
        // Overtaken (a sign-out, another account): the store is put back to what this object shows,
        // unless a sign-in is activating another account on its own worker now.
        if (!m_account->isActivatingAccount() && m_services.store->accountID() != m_account->currentAccountID())
            m_account->putStoreBackLater();
        return;
    }
    m_backgroundAccountID.reset();
    m_arrivingSessionSummaries.clear();
    m_arrivingMarkedSourceIDs.clear();
    if (!activated.ok()) {
        m_sessionSummaries.clear();
        m_archivedSessions.clear();
        emit sessionSummariesChanged();
        settleLaunchStoreOpening();
        return;
    }
    m_account->adoptLaunchAccount(accountID);
    // A sign-in that completed meanwhile already switched the dictionary.
    if (m_services.userDictionaryStore->accountUserID() != accountID)
        applyRestoredAccountDictionary(accountID);
    // The account's sessions last, so that what the window says is about the shown session.
    if (!m_activeSession)
        loadSessions(listing);
    settleLaunchStoreOpening();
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

} // namespace voxlane

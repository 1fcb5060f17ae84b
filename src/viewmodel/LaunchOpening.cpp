// The store opened off the main thread at launch: on the account chain, the remembered account
// activated and its sessions listed (the sidebar fills as they are read); then the store's
// maintenance on a worker of its own. The window is up meanwhile.

#include "LaunchOpening.h"

#include "Account.h"
#include "ArrivingSessionSummaries.h"
#include "StoreOwner.h"
#include "WordDictionaries.h"
#include "WorkerThreadTask.h"

#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"

namespace voxlane {

LaunchOpening::LaunchOpening(Services services, LaunchOpeningWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(services), m_workspace(workspace)
{
}

LaunchOpening::~LaunchOpening() = default;

void LaunchOpening::storedAccountRead()
{
    // The account the keychain holds (if any) is activated and the store maintained off this thread.
    if (!m_hasStartedStoreOpening)
        openStore(m_launchAccountID);
    m_workspace.settleLaunchStoreOpening();
}

void LaunchOpening::cancelAccountActivation()
{
    if (!m_launchAccountID)
        return;
    ++m_storeOpeningGeneration;
    m_launchAccountID.reset();
    m_arrivingSessionSummaries.clear();
    m_arrivingMarkedSourceIDs.clear();
}

void LaunchOpening::stopStoreMaintenance()
{
    m_storeMaintenance.reset();
}

void LaunchOpening::openStore(const std::optional<QString> &accountID)
{
    m_hasStartedStoreOpening = true;
    const quint64 generation = ++m_storeOpeningGeneration;
    const quint64 authenticationGeneration = m_services.account.authenticationGeneration();
    m_launchAccountID = accountID;
    m_arrivingSessionSummaries.clear();
    m_arrivingMarkedSourceIDs.clear();
    SessionStore *store = &m_services.store;
    // On the account chain, like every later change of the store's account: a sign-in, or a token
    // refresh answering for another account, waits until this activation has given the ownerless
    // sessions their owner.
    runOnStoreOwner(m_workspace.storeOwner(), [this, store, accountID, generation, authenticationGeneration] {
        // Account deletions an earlier run left unfinished, before any account is listed: the
        // sessions here, the rest on the main thread.
        QMetaObject::invokeMethod(
            this,
            [this, resumed = store->resumePendingAccountDeletions()] {
                m_services.account.finishResumedAccountDeletions(resumed);
            },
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
                    finishAccountActivation(generation, authenticationGeneration, id, activated, listing);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(this, [this] { startStoreMaintenance(); }, Qt::QueuedConnection);
    });
}

void LaunchOpening::startStoreMaintenance()
{
    // Off the chain: a long maintenance never keeps a sign-in waiting.
    SessionStore *store = &m_services.store;
    m_storeMaintenance = std::make_unique<WorkerThreadTask>(
        QStringLiteral("store-opening"), [store](std::stop_token stop) { store->runDeferredMaintenance(stop); });
}

void LaunchOpening::receiveArrivingSummaries(quint64 generation, const QList<SessionSummary> &batch,
                                             const QSet<QUuid> &markedSourceIDs)
{
    if (generation != m_storeOpeningGeneration || !m_launchAccountID || m_services.account.currentAccountID())
        return;
    // The list shown shares the arriving one (a listing is shown as it is): it lets go of it first,
    // so that the batch is added in place instead of into a copy of every row read so far. It is
    // shown again below, before anything can read it.
    m_workspace.letGoOfShownList();
    addArrivingSummaries(m_arrivingSessionSummaries, batch);
    m_arrivingMarkedSourceIDs.unite(markedSourceIDs);
    m_workspace.showListing({m_arrivingSessionSummaries,
                             withArchivedDescendants(m_arrivingSessionSummaries, m_arrivingMarkedSourceIDs)});
}

void LaunchOpening::finishAccountActivation(quint64 generation, quint64 authenticationGeneration,
                                            const QString &accountID, const SessionStoreStatus &activated,
                                            const SessionListing &listing)
{
    Account &account = m_services.account;
    if (generation != m_storeOpeningGeneration || authenticationGeneration != account.authenticationGeneration()
        || m_launchAccountID != accountID) {
        // Overtaken (a sign-out, another account): the store is put back to what the window shows,
        // unless a sign-in is activating another account on its own worker now.
        if (!account.isActivatingAccount() && m_services.store.accountID() != account.currentAccountID())
            account.putStoreBackLater();
        return;
    }
    m_launchAccountID.reset();
    m_arrivingSessionSummaries.clear();
    m_arrivingMarkedSourceIDs.clear();
    if (!activated.ok()) {
        m_workspace.showListing({});
        m_workspace.settleLaunchStoreOpening();
        return;
    }
    account.adoptLaunchAccount(accountID);
    // A sign-in that completed meanwhile already switched the dictionary.
    if (m_services.userDictionaryStore.accountUserID() != accountID)
        applyRestoredAccountDictionary(accountID);
    // The account's sessions last, so that what the window says is about the shown session.
    if (!m_workspace.isShowingSession())
        openFirstSession(listing, {});
    m_workspace.settleLaunchStoreOpening();
}

void LaunchOpening::applyRestoredAccountDictionary(const QString &accountID)
{
    const UserDictionaryStoreResult switched = m_services.userDictionaryStore.switchAccount(accountID, true);
    if (!switched.ok())
        return;
    m_services.wordDictionaries.applyUserDictionaryToRecognition(switched.value());
    m_services.wordDictionaries.setUserDictionarySyncStatus(m_services.userDictionaryStore.pendingMutations().isEmpty()
        ? UserDictionarySyncStatus::localOnly()
        : UserDictionarySyncStatus::pending());
}

} // namespace voxlane

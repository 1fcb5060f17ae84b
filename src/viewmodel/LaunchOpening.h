#pragma once

#include "LaunchOpeningWorkspace.h"

#include "model/SessionSummary.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane {

class Account;
class Clock;
class SessionStore;
class UserDictionaryStore;
class WordDictionaries;
class WorkerThreadTask;

// The launch's opening of the store and of the first session it shows.
//
// The store's account: once the keychain has answered, the store's owner finishes the account
// deletions an earlier run left, activates the remembered account (the sidebar fills as its rows
// are read) and lists its sessions, in turn with every other change of the store's account; then
// the store's maintenance runs on a worker of its own ("store-opening"). Once per launch.
//
// The first session: the account's list is read and the remembered (else the newest) session that
// can be read is opened on the store's owner, where an earlier run's work is closed too; else a new
// default one is written and shown. A later read, a selection or another session shown meanwhile
// wins. The window is up meanwhile. Main thread only.
class LaunchOpening : public QObject
{
    Q_OBJECT

public:
    struct Services {
        SessionStore &store;
        const Clock &clock;
        Account &account;
        UserDictionaryStore &userDictionaryStore;
        WordDictionaries &wordDictionaries;
    };

    LaunchOpening(Services services, LaunchOpeningWorkspace &workspace, QObject *parent = nullptr);
    ~LaunchOpening() override;

    // ---- the store's account ---------------------------------------------------------------------
    // The keychain's account at launch, to be activated once the keychain has answered.
    void openStoredAccount(const QString &accountID) { m_launchAccountID = accountID; }
    // The keychain has answered (with an account or none): the store is opened on the account chain.
    void storedAccountRead();
    // The account the launch activates on the store's owner, until its outcome arrives.
    const std::optional<QString> &launchAccountID() const { return m_launchAccountID; }
    // Drops that activation (a sign-in or sign-out came first); its outcome is ignored when it comes.
    void cancelAccountActivation();
    // Ends the store's maintenance at its current step (the view model's end).
    void stopStoreMaintenance();

    // ---- the first session -------------------------------------------------------------------------
    // Reads the list (none given: on the store's owner; given: shown at once and not read again) and
    // shows the first session that can be read, else a default one. `opened` is called once that
    // is done or overtaken.
    void openFirstSession(const std::optional<SessionListing> &listing, std::function<void()> opened);
    // A read of the first session still under way, shown or not yet.
    bool isOpeningFirstSession() const { return m_firstSessionOpenings > 0; }
    // The account's activation or a first session's read is still under way.
    bool isOpening() const { return m_launchAccountID.has_value() || isOpeningFirstSession(); }
    // The launch's first look at the audio sources: a default session a first launch makes takes the
    // microphone it finds, so it waits for the answer (what waits runs once it has come).
    void startReadingSources() { m_isReadingSources = true; }
    void sourcesRead();

private:
    // What a read of the first session found: the candidates are read in turn (the listing too when
    // none is given; no candidates given: the remembered session, then the list's order).
    struct FirstSessionRead {
        SessionListing listing;
        std::optional<VoxlaneSession> loaded;
        QList<QUuid> remaining; // the candidates after the one read
        std::optional<QString> latestError;
        // What was chosen and shown when the read began: a session chosen or shown since stays.
        quint64 selection = 0;
        std::optional<QUuid> shownBefore;
    };

    // The store's account (LaunchOpening.cpp).
    void openStore(const std::optional<QString> &accountID);
    void startStoreMaintenance();
    void receiveArrivingSummaries(quint64 generation, const QList<SessionSummary> &batch,
                                  const QSet<QUuid> &markedSourceIDs);
    void finishAccountActivation(quint64 generation, quint64 authenticationGeneration, const QString &accountID,
                                 const SessionStoreStatus &activated, const SessionListing &listing);
    // Once the remembered account is active: its word dictionary.
    void applyRestoredAccountDictionary(const QString &accountID);

    // The first session (LaunchOpening+FirstSession.cpp).
    void readFirstSession(const std::optional<SessionListing> &listing, const std::optional<QList<QUuid>> &candidates,
                          const std::optional<QString> &latestError, std::function<void()> opened);
    void showFirstSession(quint64 request, bool isListingShown, const FirstSessionRead &read,
                          std::function<void()> opened);
    bool isFirstSessionOvertaken(quint64 request, const FirstSessionRead &read) const;
    // A new default session written and remembered for the account on the store's owner, then
    // shown (unless overtaken meanwhile); `done` follows.
    void openDefaultSession(quint64 request, const FirstSessionRead &read, std::function<void()> done);
    void showDefaultSession(const VoxlaneSession &session, const std::optional<QString> &latestError,
                            const SessionStoreStatus &saved, const SessionStoreStatus &remembered);
    // Ends one read of readFirstSession: what waited for it (recovered recordings, `opened`).
    void endFirstSessionOpening(const std::function<void()> &opened);

    Services m_services;
    LaunchOpeningWorkspace &m_workspace;

    // The store's account.
    bool m_hasStartedStoreOpening = false;
    std::optional<QString> m_launchAccountID;
    quint64 m_storeOpeningGeneration = 0;
    QList<SessionSummary> m_arrivingSessionSummaries; // the list so far, while it is read
    QSet<QUuid> m_arrivingMarkedSourceIDs;            // its sources with an archive marker
    std::unique_ptr<WorkerThreadTask> m_storeMaintenance;

    // The first session.
    quint64 m_firstSessionRequest = 0;
    int m_firstSessionOpenings = 0; // reads under way, shown or not yet
    bool m_isReadingSources = false;
    std::vector<std::function<void()>> m_afterSources;
};

} // namespace voxlane

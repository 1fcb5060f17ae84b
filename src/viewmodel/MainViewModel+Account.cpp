// The signed-in account: switching the account whose data is loaded, emptying the workspace
// before every change of account, completing a sign-in, the launch restore, handing out access
// tokens (one refresh at a time) and what a failed refresh means.

#include "MainViewModel.h"

#include "LatestRequest.h"
#include "StoreOwner.h"

#include "AccessTokenRefresher.h"
#include "InputDefaults.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"
#include "model/StoreThreadCheck.h"

namespace voxlane {

namespace {

const QString kOfflineMessage = QStringLiteral("オフラインです。保存済みセッションはそのまま利用できます。");
const QString kReloginMessage = QStringLiteral("ログインの有効性を確認できませんでした。もう一度ログインしてください。");

// Now plus the token's lifetime; a negative lifetime counts as 0.
QDateTime expiryOf(const Clock &clock, const AccountSession &session)
{
    return clock.now().addSecs(std::max<qint64>(0, session.expiresIn));
}

} // namespace

// The token refresh the view model waits for and the callers waiting with it. It belongs to the
// sign-in that was current when it started (`generation`); its answer is dropped once that
// sign-in ended. The request itself is the program's one AccessTokenRefresher's.
struct MainViewModel::TokenRefresh {
    quint64 generation = 0;
    bool restoresSignIn = false; // the launch restore waits for it: a success completes the sign-in
    bool started = false;        // asked of the refresher (only once the keychain's account is shown)
    QList<std::function<void(AccountFlowResult<QString>)>> waiters;

    void finish(const AccountFlowResult<QString> &result)
    {
        const auto callers = std::move(waiters);
        waiters.clear();
        for (const auto &caller : callers)
            caller(result);
    }

    static AccessTokenRefresher &refresher(MainViewModel &model)
    {
        if (!model.m_tokenRefresher)
            model.m_tokenRefresher = new AccessTokenRefresher(*model.m_services.authenticationService,
                                                              *model.m_services.accountKeychain, &model);
        return *model.m_tokenRefresher;
    }

    // Joins the refresh of the current sign-in, or starts one.
    static void join(MainViewModel &model, bool restoresSignIn, std::function<void(AccountFlowResult<QString>)> done)
    {
        if (model.m_tokenRefresh && model.m_tokenRefresh->generation == model.m_authenticationGeneration) {
            model.m_tokenRefresh->restoresSignIn = model.m_tokenRefresh->restoresSignIn || restoresSignIn;
            model.m_tokenRefresh->waiters.append(std::move(done));
            return;
        }
        auto refresh = std::make_shared<TokenRefresh>();
        refresh->generation = model.m_authenticationGeneration;
        refresh->restoresSignIn = restoresSignIn;
        refresh->waiters.append(std::move(done));
        model.m_tokenRefresh = refresh;
        // At launch the refresh waits until the account the keychain holds is shown, so that its
        // outcome (offline above all) applies to that account.
        if (!model.m_isOfflineAccountRestorePending)
            start(model, refresh);
    }

    static void start(MainViewModel &model, const std::shared_ptr<TokenRefresh> &refresh)
    {
        refresh->started = true;
        QPointer<MainViewModel> self(&model);
        refresher(model).refresh([self, refresh](const AccessTokenRefresher::Outcome &outcome) {
            if (self)
                settle(*self, refresh, outcome);
        });
    }

    // What the refresh brought, applied once for all its callers.
    // The first refresh of a launch (whoever asked for it) is the launch restore: it completes the
    // sign-in and ends the restoring state.
    static void settle(MainViewModel &model, const std::shared_ptr<TokenRefresh> &refresh,
                       const AccessTokenRefresher::Outcome &outcome)
    {
        if (model.m_tokenRefresh == refresh)
            model.m_tokenRefresh.reset();
        const bool restores = refresh->restoresSignIn || model.m_isRestoringAuthentication;
        QPointer<MainViewModel> self(&model);
        const auto finish = [self, refresh, restores](const AccountFlowResult<QString> &result) {
            if (self && restores && self->m_isRestoringAuthentication) {
                self->m_isRestoringAuthentication = false;
                self->notifyAccountStateChanged();
            }
            refresh->finish(result);
        };
        if (model.m_authenticationGeneration != refresh->generation)
            return finish(AccountFlowError::cancelled()); // the sign-in it belonged to has ended
        // A failure of the refresh or of storing its outcome: the failure rule decides.
        const auto fail = [self, finish](const AccountFlowResult<std::monostate> &failure) {
            self->handleAuthenticationRefreshFailure(failure, [finish, failure] { finish(failure.failure<QString>()); });
        };
        if (!outcome.ok())
            return fail(accountFlowFailure<std::monostate>(outcome));
        if (!outcome.value())
            return finish(AccountFlowError{ViewModelError::authenticationUnavailable()});
        const AccountSession &session = *outcome.value();
        const auto applied = [self, refresh, finish, fail,
                              token = session.accessToken](const AccountFlowResult<std::monostate> &result) {
            if (!self)
                return;
            if (!result.ok()) {
                const AccountFlowError *error = result.error().clientError();
                if (self->m_authenticationGeneration != refresh->generation || (error && error->isCancelled()))
                    return finish(AccountFlowError::cancelled());
                return fail(result);
            }
            finish(token);
        };
        if (restores)
            model.applySignedInSession(session, applied);
        else
            applyRefreshedSession(model, session, applied);
    }

    // A refresh while signed in: the new token, and the account's data if the backend answered
    // for another account (its store activated off this thread, as at sign-in; `done` once it is).
    static void applyRefreshedSession(MainViewModel &model, const AccountSession &session,
                                      std::function<void(AccountFlowResult<std::monostate>)> done)
    {
        model.m_accessToken = session.accessToken;
        model.m_accessTokenExpiresAt = expiryOf(*model.m_services.clock, session);
        model.m_accountEmail = session.user.email;
        const auto signedIn = [](MainViewModel &model) {
            model.m_isAuthenticated = true;
            model.m_isAuthenticationOffline = false;
            model.notifyAccountStateChanged();
        };
        if (model.m_currentAccountID == session.user.id) {
            signedIn(model);
            return done(std::monostate());
        }
        const quint64 generation = model.m_authenticationGeneration;
        QPointer<MainViewModel> self(&model);
        model.activateAccountLater(session.user.id, [self, generation, signedIn, done = std::move(done)](
                                                        const std::optional<AccountActivation> &activation) {
            if (!self)
                return;
            if (!activation || self->m_authenticationGeneration != generation)
                return done(AccountFlowError::cancelled()); // signed out, or another account activated meanwhile
            if (!activation->activated.ok())
                return done(AccountFlowError::message(activation->activated.error().errorDescription()));
            if (!self->m_activeSession) {
                if (activation->listing)
                    self->loadSessions(*activation->listing);
                else
                    self->loadSessions();
            }
            signedIn(*self);
            done(std::monostate());
        });
    }
};

void MainViewModel::notifyAccountStateChanged()
{
    emit authenticationChanged();
    m_usageBalance->notifyAccountStateChanged(); // the remaining-time line depends on the account state
}

SessionStoreStatus MainViewModel::activateAccount(const QString &accountID)
{
    if (m_currentAccountID == accountID)
        return storeSuccess();
    // The launch is activating this account on its worker: the outcome arrives there.
    if (m_backgroundAccountID == accountID)
        return storeSuccess();
    cancelBackgroundAccountActivation();
    m_activatingAccountID.reset(); // a sign-in's activation still under way is overtaken
    resetWorkspaceForAccountChange();
    m_currentAccountID.reset();
    // Only the synchronous store opening (opensStoreInBackground off) comes here.
    const StoreThreadCheck::Allowed synchronousOpening;
    const SessionStoreStatus activated = m_services.store->activateAccount(accountID);
    if (activated.ok())
        m_currentAccountID = accountID;
    settleLaunchStoreOpening();
    return activated;
}

void MainViewModel::activateAccountLater(const QString &accountID,
                                         std::function<void(const std::optional<AccountActivation> &)> done)
{
    // Current already, or the launch is activating it on its worker (the outcome arrives there).
    if (m_currentAccountID == accountID || m_backgroundAccountID == accountID)
        return done(AccountActivation{});
    cancelBackgroundAccountActivation();
    resetWorkspaceForAccountChange();
    m_currentAccountID.reset();
    const quint64 request = LatestRequest::next(m_accountActivationRequest).number;
    m_activatingAccountID = accountID;
    m_accountActivationWaiters.insert(request, std::move(done));
    SessionStore *store = m_services.store.get();
    runOnAccountChain([this, store, accountID, request, generation = m_authenticationGeneration] {
        const SessionStoreStatus activated = store->activateAccount(accountID);
        // The whole list is read here as well, so that the main thread only shows it.
        SessionListing listing;
        if (activated.ok())
            listing = store->listSessions();
        QMetaObject::invokeMethod(
            this,
            [this, request, generation, accountID, activated, listing = std::move(listing)] {
                finishAccountActivation(request, generation, accountID, activated, listing);
            },
            Qt::QueuedConnection);
    });
}

void MainViewModel::runOnAccountChain(std::function<void()> work)
{
    // On the store's owner, like every other use of the store: one job at a time, in the order
    // asked, so that no read or save of one account runs in the middle of a change to another.
    runOnStoreOwner(transcriptPersistenceWriter(), std::move(work));
}

void MainViewModel::clearStoreAccountLater()
{
    // The store is cleared on the chain: a worker may hold its lock for a while (the launch's
    // reading of a large store), and this thread never waits for it. What this object shows goes
    // at once.
    m_currentAccountID.reset();
    putStoreBackLater();
}

void MainViewModel::putStoreBackLater()
{
    // Whatever changes the account later (a sign-in, a sign-out) follows on the chain as well.
    SessionStore *store = m_services.store.get();
    runOnAccountChain([store, target = m_currentAccountID] {
        if (store->accountID() == target)
            return;
        if (target)
            (void)store->activateAccount(*target);
        else
            store->clearAccount();
    });
}

void MainViewModel::finishAccountActivation(quint64 request, quint64 authenticationGeneration, const QString &accountID,
                                            const SessionStoreStatus &activated, const SessionListing &listing)
{
    const auto done = m_accountActivationWaiters.take(request);
    const bool isLatest = LatestRequest{request, std::nullopt}.isLatest(m_accountActivationRequest);
    if (!isLatest || authenticationGeneration != m_authenticationGeneration || m_activatingAccountID != accountID) {
        // Overtaken. A later activation puts the store right itself; otherwise the store is put
        // back to what this object shows (a sign-out meanwhile cleared it before this one ended).
        if (isLatest) {
            m_activatingAccountID.reset();
            if (m_services.store->accountID() != m_currentAccountID)
                putStoreBackLater();
        }
        if (done)
            done(std::nullopt);
        return;
    }
    m_activatingAccountID.reset();
    if (activated.ok())
        m_currentAccountID = accountID;
    settleLaunchStoreOpening();
    if (done)
        done(AccountActivation{activated, listing});
}

void MainViewModel::resetWorkspaceForAccountChange()
{
    m_sessionBanners = SessionBannerStore();
    emit sessionBannersChanged();
    stopPlayback();
    tearDownMediaPlayback();
    tearDownLiveTimelinePlayback();
    // Pending edit saves are dropped and the undo history emptied: nothing of the previous
    // account's edits survives.
    resetTranscriptEditing();
    abandonMediaImport();
    m_translation->cancelFormalTranslationTasks();
    setActiveSession(std::nullopt);
    setSelectedSessionID(std::nullopt);
    m_sessionSummaries.clear();
    m_archivedSessions.clear();
    emit sessionSummariesChanged();
    setTranscripts({});
    ++m_mcpContentRevision;
    m_interimText.clear();
    emit interimTextChanged();
    m_waveforms.clear();
    emit waveformsChanged();
    m_mediaWaveform.clear();
    emit mediaWaveformChanged();
    m_liveSessionWaveformChannels.clear();
    emit liveWaveformTimelineChanged();
    m_inputs = defaultInputConfigurations();
    emit inputsChanged();
    if (m_isNewSessionSheetPresented) {
        m_isNewSessionSheetPresented = false;
        emit newSessionSheetChanged();
    }
}

void MainViewModel::completeSignIn(const AccountSession &session,
                                   std::function<void(AccountFlowResult<std::monostate>)> done)
{
    // The refresh token first, then the account; the pending verification goes without waiting.
    QPointer<MainViewModel> self(this);
    AccountKeychainStore &keychain = *m_services.accountKeychain;
    keychain.saveRefreshToken(session.refreshToken, this, [self, session, done](const AuthenticationResult<std::monostate> &saved) {
        if (!saved.ok())
            return done(accountFlowFailure<std::monostate>(saved));
        self->m_services.accountKeychain->saveKeychainData(
            session.user.toJsonBytes(), AccountKeychainStore::kAccountUserItem, self,
            [self, session, done](const AuthenticationResult<std::monostate> &savedUser) {
                if (!savedUser.ok())
                    return done(accountFlowFailure<std::monostate>(savedUser));
                self->m_services.accountKeychain->deleteKeychainItem(
                    AccountKeychainStore::kPendingEmailVerificationItem, self,
                    [](const AuthenticationResult<std::monostate> &) {});
                self->applySignedInSession(session, done);
            });
    });
}

void MainViewModel::applySignedInSession(const AccountSession &session,
                                         std::function<void(AccountFlowResult<std::monostate>)> done)
{
    m_accessToken = session.accessToken;
    m_accessTokenExpiresAt = expiryOf(*m_services.clock, session);
    m_accountEmail = session.user.email;
    m_isAuthenticationOffline = false;
    // The account's store is read off this thread; the sign-in goes on once it is.
    const quint64 generation = m_authenticationGeneration;
    QPointer<MainViewModel> self(this);
    activateAccountLater(session.user.id, [self, session, generation,
                                           done = std::move(done)](const std::optional<AccountActivation> &activation) {
        if (!self)
            return;
        if (!activation || self->m_authenticationGeneration != generation)
            return done(AccountFlowError::cancelled()); // signed out or in again meanwhile
        done(self->showSignedInAccount(session, activation->activated, activation->listing));
    });
}

AccountFlowResult<std::monostate> MainViewModel::showSignedInAccount(const AccountSession &session,
                                                                     const SessionStoreStatus &activated,
                                                                     const std::optional<SessionListing> &listing)
{
    if (!activated.ok()) {
        notifyAccountStateChanged();
        return AccountFlowError::message(activated.error().errorDescription());
    }
    m_isAuthenticated = true;
    notifyAccountStateChanged();
    if (!m_activeSession) {
        // The account's session is read and shown off this thread (with the list read where the
        // account was activated); the status line stays about the sign-in, as when the session
        // was shown before it.
        QPointer<MainViewModel> self(this);
        const auto signedIn = [self] {
            if (self && self->m_isAuthenticated)
                self->setStatus(QStringLiteral("ログインしました"), ApplicationStatusKind::result);
        };
        if (listing)
            loadSessions(*listing, signedIn);
        else
            loadSessions(signedIn);
    }

    UserDictionaryStore &dictionary = *m_services.userDictionaryStore;
    if (dictionary.accountUserID() && *dictionary.accountUserID() != session.user.id)
        m_wordDictionaries->cancelUserDictionarySync();
    const UserDictionaryStoreResult switched = dictionary.switchAccount(session.user.id, true);
    if (!switched.ok())
        return AccountFlowError::message(switched.error().errorDescription());
    m_wordDictionaries->applyUserDictionaryToRecognition(switched.value());
    m_wordDictionaries->setUserDictionarySyncStatus(dictionary.pendingMutations().isEmpty()
        ? UserDictionarySyncStatus{UserDictionarySyncStatus::Syncing{}}
        : UserDictionarySyncStatus::pending());

    m_usageBalance->refreshCreditBalance();
    m_wordDictionaries->syncUserDictionary();
    m_translation->restoreCachedTranslationLanguages();

    m_accountForm.isSheetPresented = false;
    m_accountForm.isVerificationEmailSent = false;
    m_accountForm.passwordInput.clear();
    m_accountForm.passwordConfirmation.clear();
    emit accountFormChanged();
    setStatus(QStringLiteral("ログインしました"), ApplicationStatusKind::result);
    return std::monostate();
}

void MainViewModel::restoreSignedInAccount()
{
    // Callers that need a token meanwhile wait for this refresh (and this one for a refresh they
    // started already): the backend accepts each refresh token once.
    if (!m_isRestoringAuthentication && m_isAuthenticated)
        return; // a refresh asked for earlier has restored the sign-in already
    TokenRefresh::join(*this, true, [](const AccountFlowResult<QString> &) {});
}

void MainViewModel::finishOfflineAccountRestore()
{
    m_isOfflineAccountRestorePending = false;
    // The account the keychain holds (if any) is activated and the store maintained off this thread.
    if (m_services.opensStoreInBackground && !m_hasStartedStoreOpening)
        openStoreInBackground(m_backgroundAccountID);
    settleLaunchStoreOpening();
    if (m_tokenRefresh && !m_tokenRefresh->started)
        TokenRefresh::start(*this, m_tokenRefresh);
}

void MainViewModel::validAccessToken(std::function<void(AccountFlowResult<QString>)> done)
{
    if (m_accessToken && m_accessTokenExpiresAt
        && m_services.clock->now().msecsTo(*m_accessTokenExpiresAt) > 60'000) {
        done(*m_accessToken);
        return;
    }
    TokenRefresh::join(*this, false, std::move(done));
}

void MainViewModel::handleAuthenticationRefreshFailure(const AccountFlowResult<std::monostate> &failure,
                                                       std::function<void()> then)
{
    const auto finish = [then] {
        if (then)
            then();
    };
    m_accessToken.reset();
    m_accessTokenExpiresAt.reset();
    const AccountFlowError *flow = failure.ok() ? nullptr : failure.error().clientError();
    const AuthenticationError *error = flow ? flow->authenticationError() : nullptr;
    if (error && isAuthenticationFailure(*error)) {
        // The backend no longer accepts this sign-in: signed out by force. Running recognitions
        // are stopped and saved while their sessions can still be written.
        stopRecognitionsForAccountReset();
        ++m_authenticationGeneration;
        if (m_tokenRefresher)
            m_tokenRefresher->abandon();
        cancelBackgroundAccountActivation();
        resetWorkspaceForAccountChange();
        clearStoreAccountLater();
        // Whatever the keychain answers (later), the account is signed out now.
        m_services.accountKeychain->deleteKeychainItems(
            {AccountKeychainStore::kRefreshTokenItem, AccountKeychainStore::kAccountUserItem}, this,
            [](const AuthenticationResult<std::monostate> &) {});
        m_accountEmail.reset();
        m_isAuthenticated = false;
        m_isAuthenticationOffline = false;
        m_usageBalance->discardBalance(kReloginMessage);
        m_wordDictionaries->cancelUserDictionarySync();
        m_wordDictionaries->applyUserDictionaryToRecognition(m_services.userDictionaryStore->reload());
        m_wordDictionaries->setUserDictionarySyncStatus(UserDictionarySyncStatus::localOnly());
        notifyAccountStateChanged();
        setStatus(QStringLiteral("アカウントへの再ログインが必要です"), ApplicationStatusKind::action);
        return finish();
    }

    // Any other failure (no network, another server error, an unreadable answer): the account
    // stays signed in from what the keychain holds, offline.
    const quint64 generation = m_authenticationGeneration;
    QPointer<MainViewModel> self(this);
    const auto goOffline = [self, generation, finish] {
        if (self->m_authenticationGeneration == generation) {
            self->m_isAuthenticated = true;
            self->m_isAuthenticationOffline = true;
            self->m_usageBalance->setCreditBalanceErrorQuietly(kOfflineMessage);
            self->notifyAccountStateChanged();
        }
        finish();
    };
    m_services.accountKeychain->loadStoredRefreshToken(
        this, [self, generation, finish, goOffline](const AuthenticationResult<std::optional<QString>> &stored) {
            if (self->m_authenticationGeneration != generation)
                return finish();
            if (!stored.ok() || !stored.value() || !self->m_currentAccountID) {
                self->notifyAccountStateChanged();
                return finish();
            }
            if (self->m_accountEmail)
                return goOffline();
            self->m_services.accountKeychain->loadStoredUser(
                self, [self, generation, goOffline](const AuthenticationResult<std::optional<AccountUser>> &user) {
                    if (self->m_authenticationGeneration == generation && user.ok() && user.value())
                        self->m_accountEmail = user.value()->email;
                    goOffline();
                });
        });
}

void MainViewModel::stopRecognitionsForAccountReset()
{
    const QList<QUuid> running = m_liveRecognitionContexts.keys();
    for (const QUuid &sessionID : running)
        stopLiveRecognition(sessionID);
    const QList<QUuid> pending = m_pendingLiveRecognitionSessionIDs.values();
    for (const QUuid &sessionID : pending)
        stopLiveRecognition(sessionID);
    // The stops end after the account has gone: what the runs hold now is written while their
    // sessions can still be; the stops' own saves follow once the account is back.
    saveRunningSessionsAtAbruptEnd();
}

} // namespace voxlane

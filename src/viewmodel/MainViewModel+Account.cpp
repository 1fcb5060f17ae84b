// The signed-in account: switching the account whose data is loaded, emptying the workspace
// before every change of account, completing a sign-in, the launch restore, handing out access
// tokens (one refresh at a time) and what a failed refresh means.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"

namespace voxlane {

// The token refresh in flight and the callers waiting for it. It belongs to the sign-in that was
// current when it started (`generation`); its answer is dropped once that sign-in ended.
struct MainViewModel::TokenRefresh {
    quint64 generation = 0;
    QList<std::function<void(AccountFlowResult<QString>)>> waiters;

    void finish(const AccountFlowResult<QString> &result)
    {
        const auto callers = std::move(waiters);
        waiters.clear();
        for (const auto &caller : callers)
            caller(result);
    }
};

namespace {

const QString kOfflineMessage = QStringLiteral("オフラインです。保存済みセッションはそのまま利用できます。");
const QString kReloginMessage = QStringLiteral("ログインの有効性を確認できませんでした。もう一度ログインしてください。");

// Now plus the token's lifetime; a negative lifetime counts as 0.
QDateTime expiryOf(const Clock &clock, const AccountSession &session)
{
    return clock.now().addSecs(std::max<qint64>(0, session.expiresIn));
}

} // namespace

void MainViewModel::notifyAccountStateChanged()
{
    emit authenticationChanged();
    emit creditChanged(); // the remaining-time line depends on the account state
}

SessionStoreStatus MainViewModel::activateAccount(const QString &accountID)
{
    if (m_currentAccountID == accountID)
        return storeSuccess();
    // The launch is activating this account on its worker: the outcome arrives there.
    if (m_backgroundAccountID == accountID)
        return storeSuccess();
    cancelBackgroundAccountActivation();
    resetWorkspaceForAccountChange();
    m_currentAccountID.reset();
    const SessionStoreStatus activated = m_services.store->activateAccount(accountID);
    if (!activated.ok())
        return activated;
    m_currentAccountID = accountID;
    return activated;
}

void MainViewModel::resetWorkspaceForAccountChange()
{
    m_sessionBanners = SessionBannerStore();
    emit sessionBannersChanged();
    stopPlayback(false, true);
    tearDownMediaPlayback();
    tearDownLiveTimelinePlayback();
    // Pending edit saves are dropped and the undo history emptied: nothing of the previous
    // account's edits survives.
    resetTranscriptEditing();
    abandonMediaImport();
    cancelFormalTranslationTasks();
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
    publishMCPSnapshot();
}

AccountFlowResult<std::monostate> MainViewModel::completeSignIn(const AccountSession &session)
{
    AccountKeychainStore &keychain = *m_services.accountKeychain;
    if (const auto saved = keychain.saveRefreshToken(session.refreshToken); !saved.ok())
        return accountFlowFailure<std::monostate>(saved);
    if (const auto saved = keychain.saveKeychainData(session.user.toJsonBytes(), AccountKeychainStore::kAccountUserItem);
        !saved.ok())
        return accountFlowFailure<std::monostate>(saved);
    (void)keychain.deleteKeychainItem(AccountKeychainStore::kPendingEmailVerificationItem);

    m_accessToken = session.accessToken;
    m_accessTokenExpiresAt = expiryOf(*m_services.clock, session);
    m_accountEmail = session.user.email;
    m_isAuthenticationOffline = false;
    const SessionStoreStatus activated = activateAccount(session.user.id);
    if (!activated.ok()) {
        notifyAccountStateChanged();
        return AccountFlowError::message(activated.error().errorDescription());
    }
    m_isAuthenticated = true;
    notifyAccountStateChanged();
    if (!m_activeSession)
        loadSessions();

    UserDictionaryStore &dictionary = *m_services.userDictionaryStore;
    if (dictionary.accountUserID() && *dictionary.accountUserID() != session.user.id)
        cancelUserDictionarySync();
    const UserDictionaryStoreResult switched = dictionary.switchAccount(session.user.id, true);
    if (!switched.ok())
        return AccountFlowError::message(switched.error->errorDescription());
    applyUserDictionaryToRecognition(switched.snapshot);
    m_userDictionarySyncStatus = dictionary.pendingMutations().isEmpty()
        ? UserDictionarySyncStatus{UserDictionarySyncStatus::Syncing{}}
        : UserDictionarySyncStatus::pending();
    emit userDictionaryChanged();

    refreshCreditBalance();
    syncUserDictionary();
    restoreCachedTranslationLanguages();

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
    const quint64 generation = m_authenticationGeneration;
    const auto finishRestore = [this] {
        m_isRestoringAuthentication = false;
        notifyAccountStateChanged();
        publishMCPSnapshot();
    };
    const auto stored = m_services.accountKeychain->loadStoredRefreshToken();
    if (!stored.ok()) {
        handleAuthenticationRefreshFailure(accountFlowFailure<std::monostate>(stored));
        finishRestore();
        return;
    }
    if (!stored.value()) {
        finishRestore();
        return;
    }

    // Callers that need a token meanwhile wait for this refresh rather than refreshing the same
    // token a second time (the backend accepts each refresh token once).
    auto refresh = std::make_shared<TokenRefresh>();
    refresh->generation = generation;
    m_tokenRefresh = refresh;
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->refreshSession(
        *stored.value(), [self, refresh, finishRestore](AuthenticationResult<AccountSession> result) {
            if (!self)
                return;
            if (self->m_tokenRefresh == refresh)
                self->m_tokenRefresh.reset();
            AccountFlowResult<QString> outcome = AccountFlowError::cancelled();
            if (!result.ok()) {
                if (self->m_authenticationGeneration == refresh->generation) {
                    self->handleAuthenticationRefreshFailure(accountFlowFailure<std::monostate>(result));
                    outcome = accountFlowFailure<QString>(result);
                }
            } else if (self->m_authenticationGeneration == refresh->generation) {
                const AccountFlowResult<std::monostate> signedIn = self->completeSignIn(result.value());
                if (signedIn.ok()) {
                    outcome = result.value().accessToken;
                } else if (self->m_authenticationGeneration == refresh->generation) {
                    self->handleAuthenticationRefreshFailure(signedIn);
                    outcome = accountFlowFailure<QString>(signedIn);
                }
            }
            finishRestore();
            refresh->finish(outcome);
        });
}

void MainViewModel::validAccessToken(std::function<void(AccountFlowResult<QString>)> done)
{
    const quint64 generation = m_authenticationGeneration;
    if (m_accessToken && m_accessTokenExpiresAt
        && m_services.clock->now().msecsTo(*m_accessTokenExpiresAt) > 60'000) {
        done(*m_accessToken);
        return;
    }
    if (m_tokenRefresh && m_tokenRefresh->generation == generation) {
        m_tokenRefresh->waiters.append(std::move(done));
        return;
    }
    const auto stored = m_services.accountKeychain->loadStoredRefreshToken();
    if (!stored.ok()) {
        done(accountFlowFailure<QString>(stored));
        return;
    }
    if (!stored.value()) {
        done(AccountFlowError{ViewModelError::authenticationUnavailable()});
        return;
    }

    auto refresh = std::make_shared<TokenRefresh>();
    refresh->generation = generation;
    refresh->waiters.append(std::move(done));
    m_tokenRefresh = refresh;
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->refreshSession(
        *stored.value(), [self, refresh](AuthenticationResult<AccountSession> result) {
            if (!self)
                return;
            if (self->m_tokenRefresh == refresh)
                self->m_tokenRefresh.reset();
            // A failure of the refresh or of storing its outcome: for the sign-in it belongs to,
            // the failure rule decides; for an earlier one, the callers learn it was overtaken.
            const auto fail = [&](const AccountFlowResult<std::monostate> &failure) {
                if (self->m_authenticationGeneration != refresh->generation) {
                    refresh->finish(AccountFlowError::cancelled());
                    return;
                }
                self->handleAuthenticationRefreshFailure(failure);
                refresh->finish(failure.failure<QString>());
            };
            if (!result.ok())
                return fail(accountFlowFailure<std::monostate>(result));
            if (self->m_authenticationGeneration != refresh->generation)
                return refresh->finish(AccountFlowError::cancelled());

            const AccountSession &session = result.value();
            AccountKeychainStore &keychain = *self->m_services.accountKeychain;
            if (const auto saved = keychain.saveRefreshToken(session.refreshToken); !saved.ok())
                return fail(accountFlowFailure<std::monostate>(saved));
            if (const auto saved =
                    keychain.saveKeychainData(session.user.toJsonBytes(), AccountKeychainStore::kAccountUserItem);
                !saved.ok())
                return fail(accountFlowFailure<std::monostate>(saved));
            self->m_accessToken = session.accessToken;
            self->m_accessTokenExpiresAt = expiryOf(*self->m_services.clock, session);
            self->m_accountEmail = session.user.email;
            if (self->m_currentAccountID != session.user.id) {
                // The backend answered for another account: its data replaces the shown ones.
                const SessionStoreStatus activated = self->activateAccount(session.user.id);
                if (!activated.ok())
                    return fail(AccountFlowError::message(activated.error().errorDescription()));
                self->loadSessions();
            }
            self->m_isAuthenticated = true;
            self->m_isAuthenticationOffline = false;
            self->notifyAccountStateChanged();
            refresh->finish(session.accessToken);
        });
}

void MainViewModel::handleAuthenticationRefreshFailure(const AccountFlowResult<std::monostate> &failure)
{
    m_accessToken.reset();
    m_accessTokenExpiresAt.reset();
    const AuthenticationError *error = failure.error() ? failure.error()->authenticationError() : nullptr;
    if (error && isAuthenticationFailure(*error)) {
        // The backend no longer accepts this sign-in: signed out by force. Running recognitions
        // are stopped and saved while their sessions can still be written.
        stopRecognitionsForAccountReset();
        ++m_authenticationGeneration;
        resetWorkspaceForAccountChange();
        m_services.store->clearAccount();
        m_currentAccountID.reset();
        (void)m_services.accountKeychain->deleteKeychainItem(AccountKeychainStore::kRefreshTokenItem);
        (void)m_services.accountKeychain->deleteKeychainItem(AccountKeychainStore::kAccountUserItem);
        m_accountEmail.reset();
        m_isAuthenticated = false;
        m_isAuthenticationOffline = false;
        m_creditBalance.reset();
        ++m_creditBalanceGeneration;
        cancelUserDictionarySync();
        applyUserDictionaryToRecognition(m_services.userDictionaryStore->reload());
        m_userDictionarySyncStatus = UserDictionarySyncStatus::localOnly();
        emit userDictionaryChanged();
        m_creditBalanceError = kReloginMessage;
        notifyAccountStateChanged();
        setStatus(QStringLiteral("アカウントへの再ログインが必要です"), ApplicationStatusKind::action);
        return;
    }

    // Any other failure (no network, another server error, an unreadable answer): the account
    // stays signed in from what the keychain holds, offline.
    const auto stored = m_services.accountKeychain->loadStoredRefreshToken();
    if (!stored.ok() || !stored.value() || !m_currentAccountID) {
        notifyAccountStateChanged();
        return;
    }
    if (!m_accountEmail) {
        if (const auto user = m_services.accountKeychain->loadStoredUser(); user.ok() && user.value())
            m_accountEmail = user.value()->email;
    }
    m_isAuthenticated = true;
    m_isAuthenticationOffline = true;
    m_creditBalanceError = kOfflineMessage;
    notifyAccountStateChanged();
    publishMCPSnapshot();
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

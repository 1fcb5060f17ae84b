// What construction and the launch restore need of the account and usage-time flows: switching
// the store to an account, the sign-in restore with a token refresh, the balance and the service
// configuration. The account flows replace this file with their own; keep the calls.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/CreditService.h"
#include "model/SessionStore.h"

#include <QSettings>

namespace voxlane {

// Returns true at once for the account already active, so its workspace stays untouched. Otherwise
// the old workspace is emptied first, then the store is switched. An unset m_currentAccountID
// equals no ID, so the first activation always reaches the store.
bool MainViewModel::activateAccount(const QString &accountID)
{
    if (m_currentAccountID == accountID)
        return true;
    resetWorkspaceForAccountChange();
    // Cleared before the store is asked: if activation fails, no account counts as current, and a
    // later call, even for the previous account, tries the store again instead of returning early.
    m_currentAccountID.reset();
    const auto activated = m_services.store->activateAccount(accountID);
    if (!activated.ok())
        return false;
    m_currentAccountID = accountID;
    return true;
}

// Empties what the view model shows of an account and puts the inputs back to their defaults. It
// changes neither m_currentAccountID nor the store's account; callers do that themselves.
void MainViewModel::resetWorkspaceForAccountChange()
{
    stopPlayback(false, true);
    resetTranscriptEditing();
    setActiveSession(std::nullopt);
    setSelectedSessionID(std::nullopt);
    setTranscripts({});
    m_inputs = defaultInputConfigurations();
    emit inputsChanged();
    // Both lists are emptied before the one signal, so its listeners never see one account's
    // archive beside an empty session list.
    m_sessionSummaries.clear();
    m_archivedSessions.clear();
    emit sessionSummariesChanged();
}

// Exchanges the stored refresh token for a new session. A missing or unreadable token ends the
// restore without a request; a rejected one signs the account out; other errors leave the account
// as it is.
void MainViewModel::restoreSignedInAccount()
{
    // Each attempt takes its own number, and sign-out raises it too. If this one gets 5 and the
    // counter reaches 6 before the answer, that answer is dropped and changes nothing.
    const quint64 generation = ++m_authenticationGeneration;
    // Captures a plain this, so the reply below may call it only after its check of self.
    const auto finish = [this] {
        m_isRestoringAuthentication = false;
        emit authenticationChanged();
        publishMCPSnapshot();
    };
    const auto token = m_services.accountKeychain->loadStoredRefreshToken();
    if (!token.ok() || !token.value()) {
        finish();
        return;
    }
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->refreshSession(
        *token.value(), [self, generation, finish](AuthenticationResult<AccountSession> result) {
            if (!self || self->m_authenticationGeneration != generation)
                return;
            if (!result.ok()) {
                const AuthenticationError *error = result.error();
                if (error && isAuthenticationFailure(*error)) {
                    // The stored sign-in is no longer accepted.
                    self->m_services.accountKeychain->clearStoredCredentials();
                    self->resetWorkspaceForAccountChange();
                    self->m_currentAccountID.reset();
                    self->m_services.store->clearAccount();
                    self->m_isAuthenticated = false;
                    self->m_accountEmail.reset();
                    finish();
                    self->setStatus(QStringLiteral("アカウントへの再ログインが必要です"), ApplicationStatusKind::action);
                    return;
                }
                // No answer: stay signed in offline when an account is known.
                self->m_isAuthenticationOffline = self->m_isAuthenticated;
                finish();
                return;
            }
            const AccountSession &session = result.value();
            self->m_services.accountKeychain->saveRefreshToken(session.refreshToken);
            self->m_services.accountKeychain->saveKeychainData(session.user.toJsonBytes(),
                                                              AccountKeychainStore::kAccountUserItem);
            self->m_accessToken = session.accessToken;
            // expiresIn counts seconds from now: 3600 received at 10:00 gives 11:00.
            self->m_accessTokenExpiresAt = self->m_services.clock->now().addSecs(session.expiresIn);
            self->m_isAuthenticated = true;
            self->m_isAuthenticationOffline = false;
            self->m_accountEmail = session.user.email;
            // Compared before activateAccount changes the current ID. That method also returns
            // true for an unchanged account, so without this flag the sessions would be loaded
            // again.
            const bool switched = self->m_currentAccountID != session.user.id;
            if (switched && self->activateAccount(session.user.id))
                self->loadSessions();
            finish();
            // Needs the access token set above; without one it returns at once.
            self->refreshCreditBalance();
        });
}

void MainViewModel::runCreditRecoveryLoop()
{
    // Pending settlements are sent again by the usage-time flows.
}

void MainViewModel::refreshCreditBalance()
{
    // One request at a time: a call during a running fetch is dropped, not queued.
    if (!m_accessToken || m_isCreditBalanceLoading)
        return;
    m_isCreditBalanceLoading = true;
    emit creditChanged();
    QPointer<MainViewModel> self(this);
    m_services.creditService->fetchBalance(*m_accessToken, [self](CreditResult<CreditBalance> result) {
        if (!self)
            return;
        self->m_isCreditBalanceLoading = false;
        if (result.ok()) {
            // Success replaces the balance and clears the old error. A failure sets only the
            // error, so the last known balance stays readable.
            self->m_creditBalance = result.value();
            self->m_creditBalanceError.reset();
        } else {
            self->m_creditBalanceError = result.errorDescription();
        }
        emit self->creditChanged();
        self->publishMCPSnapshot();
    });
}

void MainViewModel::refreshServiceConfiguration()
{
    QPointer<MainViewModel> self(this);
    m_services.creditService->fetchServiceConfiguration([self](CreditResult<VoxlaneServiceConfiguration> result) {
        if (!self)
            return;
        self->m_isServiceConfigurationRefreshRunning = false;
        // A failed or invalid answer leaves both the configuration in use and the cached one as
        // they were.
        if (result.ok() && result.value().isValid()) {
            self->m_serviceConfiguration = result.value();
            QSettings settings;
            VoxlaneServiceConfiguration::saveCached(result.value(), settings);
            emit self->serviceConfigurationChanged();
        }
    });
}

// The order of the checks decides: a running fetch hides an earlier error, and an error outranks a
// balance still held. With 60000 ms cached and a failed refresh this gives "error", while
// remainingCreditMilliseconds can still return 60000.
QString MainViewModel::creditStatusForMCPSnapshot() const
{
    if (!m_isAuthenticated)
        return QStringLiteral("signedOut");
    if (m_isCreditBalanceLoading)
        return QStringLiteral("loading");
    if (m_creditBalanceError)
        return QStringLiteral("error");
    if (!m_creditBalance)
        return QStringLiteral("unavailable");
    return QStringLiteral("available");
}

void MainViewModel::updateLiveCreditRemaining()
{
    // The remaining time of the active session's running live recognition: the cached balance
    // (the usage heartbeat keeps it current); none while that session does not record live.
    std::optional<qint64> remaining;
    if (m_activeSession && m_liveRecognitionContexts.contains(m_activeSession->id) && m_creditBalance)
        remaining = m_creditBalance->availableMilliseconds;
    // No value and 0 differ here, so running out and stopping are separate changes. 90000 followed
    // by 90000 emits nothing; 90000 followed by no value emits once.
    if (remaining != m_liveCreditRemainingMilliseconds) {
        m_liveCreditRemainingMilliseconds = remaining;
        emit creditChanged();
    }
}

std::optional<qint64> MainViewModel::remainingCreditMilliseconds() const
{
    // Tests presence, not size: a live value of 0 is returned as 0 and does not fall through to
    // the balance.
    if (m_liveCreditRemainingMilliseconds)
        return m_liveCreditRemainingMilliseconds;
    if (m_creditBalance)
        return m_creditBalance->availableMilliseconds;
    return std::nullopt;
}

} // namespace voxlane

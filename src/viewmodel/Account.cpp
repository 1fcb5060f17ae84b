// The signed-in account: switching the account whose data is loaded, completing a sign-in, the
// launch restore, handing out access tokens (one refresh at a time) and what a failed refresh
// means.

#include "Account.h"
#include "AccountWorkspace.h"

#include "LatestRequest.h"
#include "StoreOwner.h"

#include "AccessTokenRefresher.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/ServiceConfigurationCache.h"
#include "model/Clock.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>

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

// The token refresh the account waits for and the callers waiting with it. It belongs to the
// sign-in that was current when it started (`generation`); its answer is dropped once that
// sign-in ended. The request itself is the program's one AccessTokenRefresher's.
struct Account::TokenRefresh {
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

    static AccessTokenRefresher &refresher(Account &account)
    {
        if (!account.m_tokenRefresher)
            account.m_tokenRefresher =
                new AccessTokenRefresher(account.m_services.authentication, account.m_services.keychain, &account);
        return *account.m_tokenRefresher;
    }

    // Joins the refresh of the current sign-in, or starts one.
    static void join(Account &account, bool restoresSignIn, std::function<void(AccountFlowResult<QString>)> done)
    {
        if (account.m_tokenRefresh && account.m_tokenRefresh->generation == account.m_authenticationGeneration) {
            account.m_tokenRefresh->restoresSignIn = account.m_tokenRefresh->restoresSignIn || restoresSignIn;
            account.m_tokenRefresh->waiters.append(std::move(done));
            return;
        }
        auto refresh = std::make_shared<TokenRefresh>();
        refresh->generation = account.m_authenticationGeneration;
        refresh->restoresSignIn = restoresSignIn;
        refresh->waiters.append(std::move(done));
        account.m_tokenRefresh = refresh;
        // At launch the refresh waits until the account the keychain holds is shown, so that its
        // outcome (offline above all) applies to that account.
        if (!account.m_isReadingStoredAccount)
            start(account, refresh);
    }

    static void start(Account &account, const std::shared_ptr<TokenRefresh> &refresh)
    {
        refresh->started = true;
        QPointer<Account> self(&account);
        refresher(account).refresh([self, refresh](const AccessTokenRefresher::Outcome &outcome) {
            if (self)
                settle(*self, refresh, outcome);
        });
    }

    // What the refresh brought, applied once for all its callers.
    // The first refresh of a launch (whoever asked for it) is the launch restore: it completes the
    // sign-in and ends the restoring state.
    static void settle(Account &account, const std::shared_ptr<TokenRefresh> &refresh,
                       const AccessTokenRefresher::Outcome &outcome)
    {
        if (account.m_tokenRefresh == refresh)
            account.m_tokenRefresh.reset();
        const bool restores = refresh->restoresSignIn || account.m_isRestoringAuthentication;
        QPointer<Account> self(&account);
        const auto finish = [self, refresh, restores](const AccountFlowResult<QString> &result) {
            if (self && restores && self->m_isRestoringAuthentication) {
                self->m_isRestoringAuthentication = false;
                self->notifyAccountStateChanged();
            }
            refresh->finish(result);
        };
        if (account.m_authenticationGeneration != refresh->generation)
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
            account.applySignedInSession(session, applied);
        else
            applyRefreshedSession(account, session, applied);
    }

    // A refresh while signed in: the new token, and the account's data if the backend answered
    // for another account (its store activated off this thread, as at sign-in; `done` once it is).
    static void applyRefreshedSession(Account &account, const AccountSession &session,
                                      std::function<void(AccountFlowResult<std::monostate>)> done)
    {
        account.m_accessToken = session.accessToken;
        account.m_accessTokenExpiresAt = expiryOf(account.m_services.clock, session);
        account.m_accountEmail = session.user.email;
        const auto signedIn = [](Account &account) {
            account.m_isAuthenticated = true;
            account.m_isAuthenticationOffline = false;
            account.notifyAccountStateChanged();
        };
        if (account.m_currentAccountID == session.user.id) {
            signedIn(account);
            return done(std::monostate());
        }
        const quint64 generation = account.m_authenticationGeneration;
        QPointer<Account> self(&account);
        account.activateAccountLater(session.user.id, [self, generation, signedIn, done = std::move(done)](
                                                        const std::optional<AccountActivation> &activation) {
            if (!self)
                return;
            if (!activation || self->m_authenticationGeneration != generation)
                return done(AccountFlowError::cancelled()); // signed out, or another account activated meanwhile
            if (!activation->activated.ok())
                return done(AccountFlowError::message(activation->activated.error().errorDescription()));
            if (!self->m_workspace.isShowingSession())
                self->m_workspace.showAccountSessions(activation->listing, {});
            signedIn(*self);
            done(std::monostate());
        });
    }
};

Account::Account(Services services, AccountWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(services), m_workspace(workspace)
{
    m_serviceConfiguration = loadCachedServiceConfiguration().value_or(VoxlaneServiceConfiguration::builtIn());
}

Account::~Account() = default;

void Account::activateAccountLater(const QString &accountID,
                                   std::function<void(const std::optional<AccountActivation> &)> done)
{
    // Current already, or the launch is activating it on its worker (the outcome arrives there).
    if (m_currentAccountID == accountID || m_workspace.launchAccountID() == accountID)
        return done(AccountActivation{});
    m_workspace.cancelLaunchAccountActivation();
    m_workspace.resetForAccountChange();
    m_currentAccountID.reset();
    const quint64 request = LatestRequest::next(m_accountActivationRequest).number;
    m_activatingAccountID = accountID;
    m_accountActivationWaiters.insert(request, std::move(done));
    SessionStore *store = &m_services.store;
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

void Account::runOnAccountChain(std::function<void()> work)
{
    // On the store's owner, like every other use of the store: one job at a time, in the order
    // asked, so that no read or save of one account runs in the middle of a change to another.
    runOnStoreOwner(m_workspace.storeOwner(), std::move(work));
}

void Account::clearStoreAccountLater()
{
    // The store is cleared on the chain: a worker may hold its lock for a while (the launch's
    // reading of a large store), and this thread never waits for it. What this object shows goes
    // at once.
    m_currentAccountID.reset();
    putStoreBackLater();
}

void Account::putStoreBackLater()
{
    // Whatever changes the account later (a sign-in, a sign-out) follows on the chain as well.
    SessionStore *store = &m_services.store;
    runOnAccountChain([store, target = m_currentAccountID] {
        if (store->accountID() == target)
            return;
        if (target)
            (void)store->activateAccount(*target);
        else
            store->clearAccount();
    });
}

void Account::finishAccountActivation(quint64 request, quint64 authenticationGeneration, const QString &accountID,
                                      const SessionStoreStatus &activated, const SessionListing &listing)
{
    const auto done = m_accountActivationWaiters.take(request);
    const bool isLatest = LatestRequest{request, std::nullopt}.isLatest(m_accountActivationRequest);
    if (!isLatest || authenticationGeneration != m_authenticationGeneration || m_activatingAccountID != accountID) {
        // Overtaken. A later activation puts the store right itself; otherwise the store is put
        // back to what this object shows (a sign-out meanwhile cleared it before this one ended).
        if (isLatest) {
            m_activatingAccountID.reset();
            if (m_services.store.accountID() != m_currentAccountID)
                putStoreBackLater();
        }
        if (done)
            done(std::nullopt);
        return;
    }
    m_activatingAccountID.reset();
    if (activated.ok())
        m_currentAccountID = accountID;
    m_workspace.settleLaunchStoreOpening();
    if (done)
        done(AccountActivation{activated, listing});
}

void Account::completeSignIn(const AccountSession &session,
                             std::function<void(AccountFlowResult<std::monostate>)> done)
{
    // The refresh token first, then the account; the pending verification goes without waiting.
    QPointer<Account> self(this);
    AccountKeychainStore &keychain = m_services.keychain;
    keychain.saveRefreshToken(session.refreshToken, this, [self, session, done](const AuthenticationResult<std::monostate> &saved) {
        if (!saved.ok())
            return done(accountFlowFailure<std::monostate>(saved));
        self->m_services.keychain.saveKeychainData(
            session.user.toJsonBytes(), AccountKeychainStore::kAccountUserItem, self,
            [self, session, done](const AuthenticationResult<std::monostate> &savedUser) {
                if (!savedUser.ok())
                    return done(accountFlowFailure<std::monostate>(savedUser));
                self->m_services.keychain.deleteKeychainItem(
                    AccountKeychainStore::kPendingEmailVerificationItem, self,
                    [](const AuthenticationResult<std::monostate> &) {});
                self->applySignedInSession(session, done);
            });
    });
}

void Account::applySignedInSession(const AccountSession &session,
                                   std::function<void(AccountFlowResult<std::monostate>)> done)
{
    m_accessToken = session.accessToken;
    m_accessTokenExpiresAt = expiryOf(m_services.clock, session);
    m_accountEmail = session.user.email;
    m_isAuthenticationOffline = false;
    // The account's store is read off this thread; the sign-in goes on once it is.
    const quint64 generation = m_authenticationGeneration;
    QPointer<Account> self(this);
    activateAccountLater(session.user.id, [self, session, generation,
                                           done = std::move(done)](const std::optional<AccountActivation> &activation) {
        if (!self)
            return;
        if (!activation || self->m_authenticationGeneration != generation)
            return done(AccountFlowError::cancelled()); // signed out or in again meanwhile
        done(self->showSignedInAccount(session, activation->activated, activation->listing));
    });
}

AccountFlowResult<std::monostate> Account::showSignedInAccount(const AccountSession &session,
                                                               const SessionStoreStatus &activated,
                                                               const std::optional<SessionListing> &listing)
{
    if (!activated.ok()) {
        notifyAccountStateChanged();
        return AccountFlowError::message(activated.error().errorDescription());
    }
    m_isAuthenticated = true;
    notifyAccountStateChanged();
    if (!m_workspace.isShowingSession()) {
        // The account's session is read and shown off this thread (with the list read where the
        // account was activated); the status line stays about the sign-in, as when the session
        // was shown before it.
        QPointer<Account> self(this);
        m_workspace.showAccountSessions(listing, [self] {
            if (self && self->m_isAuthenticated)
                self->m_workspace.showStatus(QStringLiteral("ログインしました"), ApplicationStatusKind::result);
        });
    }
    // The account's words, balance and translation languages.
    if (const std::optional<QString> failure = m_workspace.takeSignedInAccountData(session.user.id))
        return AccountFlowError::message(*failure);

    m_form.isSheetPresented = false;
    m_form.isVerificationEmailSent = false;
    m_form.passwordInput.clear();
    m_form.passwordConfirmation.clear();
    emit accountFormChanged();
    m_workspace.showStatus(QStringLiteral("ログインしました"), ApplicationStatusKind::result);
    return std::monostate();
}

void Account::restoreSignedInAccount()
{
    // Callers that need a token meanwhile wait for this refresh (and this one for a refresh they
    // started already): the backend accepts each refresh token once.
    if (!m_isRestoringAuthentication && m_isAuthenticated)
        return; // a refresh asked for earlier has restored the sign-in already
    TokenRefresh::join(*this, true, [](const AccountFlowResult<QString> &) {});
}

void Account::finishStoredAccountRestore()
{
    m_isReadingStoredAccount = false;
    // The account the keychain holds (if any) is activated and the store maintained off this thread.
    m_workspace.storedAccountRead();
    if (m_tokenRefresh && !m_tokenRefresh->started)
        TokenRefresh::start(*this, m_tokenRefresh);
}

void Account::validAccessToken(std::function<void(AccountFlowResult<QString>)> done)
{
    if (m_accessToken && m_accessTokenExpiresAt
        && m_services.clock.now().msecsTo(*m_accessTokenExpiresAt) > 60'000) {
        done(*m_accessToken);
        return;
    }
    TokenRefresh::join(*this, false, std::move(done));
}

void Account::handleAuthenticationRefreshFailure(const AccountFlowResult<std::monostate> &failure,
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
        m_workspace.stopRecognitionsForAccountReset();
        ++m_authenticationGeneration;
        if (m_tokenRefresher)
            m_tokenRefresher->abandon();
        m_workspace.cancelLaunchAccountActivation();
        m_workspace.resetForAccountChange();
        clearStoreAccountLater();
        // Whatever the keychain answers (later), the account is signed out now.
        m_services.keychain.deleteKeychainItems(
            {AccountKeychainStore::kRefreshTokenItem, AccountKeychainStore::kAccountUserItem}, this,
            [](const AuthenticationResult<std::monostate> &) {});
        m_accountEmail.reset();
        m_isAuthenticated = false;
        m_isAuthenticationOffline = false;
        m_workspace.releaseAccountData(AccountDeparture::signedOutByForce, kReloginMessage);
        notifyAccountStateChanged();
        m_workspace.showStatus(QStringLiteral("アカウントへの再ログインが必要です"), ApplicationStatusKind::action);
        return finish();
    }

    // Any other failure (no network, another server error, an unreadable answer): the account
    // stays signed in from what the keychain holds, offline.
    const quint64 generation = m_authenticationGeneration;
    QPointer<Account> self(this);
    const auto goOffline = [self, generation, finish] {
        if (self->m_authenticationGeneration == generation) {
            self->m_isAuthenticated = true;
            self->m_isAuthenticationOffline = true;
            self->m_workspace.showAccountOffline(kOfflineMessage);
            self->notifyAccountStateChanged();
        }
        finish();
    };
    m_services.keychain.loadStoredRefreshToken(
        this, [self, generation, finish, goOffline](const AuthenticationResult<std::optional<QString>> &stored) {
            if (self->m_authenticationGeneration != generation)
                return finish();
            if (!stored.ok() || !stored.value() || !self->m_currentAccountID) {
                self->notifyAccountStateChanged();
                return finish();
            }
            if (self->m_accountEmail)
                return goOffline();
            self->m_services.keychain.loadStoredUser(
                self, [self, generation, goOffline](const AuthenticationResult<std::optional<AccountUser>> &user) {
                    if (self->m_authenticationGeneration == generation && user.ok() && user.value())
                        self->m_accountEmail = user.value()->email;
                    goOffline();
                });
        });
}

} // namespace voxlane

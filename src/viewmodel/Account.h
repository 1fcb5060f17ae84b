#pragma once

#include "AccountFlowError.h"
#include "AccountFormState.h"
#include "UsageAccount.h"
#include "ViewModelError.h"

#include "backend/AccountRecords.h"
#include "backend/ServiceConfiguration.h"
#include "model/SessionStoreError.h"
#include "model/SessionSummary.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace voxlane {

class AccessTokenRefresher;
class AccountKeychainStore;
class AccountWorkspace;
class AuthenticationService;
class Clock;
class CreditService;
class SessionStore;
class UserDictionaryStore;

// The signed-in account: its state (signed in, restoring, offline, which account, its access
// token), the account form (sign-in, registration, the e-mail code step, password reset), the
// launch restore from the keychain and the backend, the access tokens it hands out (one refresh at
// a time), which account the store has, sign-out and account deletion. It reaches the window
// through AccountWorkspace and the store through the store's owner; the usage flows reach it
// through UsageAccount.
//
// Files: Account.cpp (state, activation of the store's account, sign-in, tokens, a failed
// refresh), +Launch (the keychain's account at launch, deletions an earlier run left), +Sheet (the
// form and the service configuration), +EmailVerification, +Removal (sign-out, deletion).
//
// Main thread only. The services, the store and the workspace must outlive it.
class Account : public QObject, public UsageAccount
{
    Q_OBJECT

public:
    struct Services {
        AuthenticationService &authentication;
        AccountKeychainStore &keychain;
        SessionStore &store;
        CreditService &credit;
        UserDictionaryStore &dictionary;
        const Clock &clock;
    };
    Account(Services services, AccountWorkspace &workspace, QObject *parent = nullptr);
    ~Account() override;

    // ---- state (Account.cpp) ------------------------------------------------------------------
    // Every change of these emits authenticationChanged.
    bool isAuthenticated() const override { return m_isAuthenticated; }
    bool isRestoringAuthentication() const { return m_isRestoringAuthentication; }
    bool isAuthenticationOffline() const { return m_isAuthenticationOffline; }
    std::optional<QString> accountEmail() const { return m_accountEmail; }
    std::optional<QString> currentAccountID() const override { return m_currentAccountID; }
    std::optional<QString> heldAccessToken() const override { return m_accessToken; }
    // Hands `done` an access token that is valid for more than a minute, refreshing it when not.
    // One refresh runs at a time for the whole program (the launch restore's included); callers
    // that ask meanwhile get its outcome. Every backend call with a bearer token asks here first.
    void validAccessToken(std::function<void(AccountFlowResult<QString>)> done) override;
    // Grows with every forced end of the signed-in state (sign-out, forced re-login, deletion);
    // asynchronous account work drops its result when it changed meanwhile.
    quint64 authenticationGeneration() const { return m_authenticationGeneration; }

    // ---- which account the store has (Account.cpp) ----------------------------------------------
    // The launch's activation on the store's owner has made the account current.
    void adoptLaunchAccount(const QString &accountID) { m_currentAccountID = accountID; }
    // A sign-in's activation is under way on the store's owner.
    bool isActivatingAccount() const { return m_activatingAccountID.has_value(); }
    // After an overtaken activation: the store goes back to the account shown (or none), on the
    // store's owner, when it has another.
    void putStoreBackLater();

    // ---- launch (+Launch) -----------------------------------------------------------------------
    // At launch, until the keychain has answered with the stored account (which is then shown,
    // offline, until the refresh completes the restore).
    bool isReadingStoredAccount() const { return m_isReadingStoredAccount; }
    // Reads the keychain's account and shows it without the backend; the launch's token refresh
    // waits for the answer.
    void restoreStoredAccount();
    // The launch restore: refreshes the stored sign-in with the backend; ends the restoring state.
    void restoreSignedInAccount();
    // Account deletions an earlier run left unfinished, once the store's owner has deleted their
    // sessions (`resumed`): each account's dictionary file and view settings, then its journal
    // entry, one account after the other.
    void finishResumedAccountDeletions(const SessionStoreResult<QMap<QString, QSet<QUuid>>> &resumed);

    // ---- account form (+Sheet, +EmailVerification) -----------------------------------------------
    bool isAccountSheetPresented() const { return m_form.isSheetPresented; }
    AccountMode accountMode() const { return m_form.mode; }
    QString accountModeText() const { return accountModeRawValue(m_form.mode); }
    QString accountEmailInput() const { return m_form.emailInput; }
    QString accountPasswordInput() const { return m_form.passwordInput; }
    QString accountPasswordConfirmation() const { return m_form.passwordConfirmation; }
    QString accountVerificationCode() const { return m_form.verificationCode; }
    bool isAccountRequestRunning() const { return m_form.isRequestRunning; }
    bool isVerificationEmailSent() const { return m_form.isVerificationEmailSent; }
    QString accountErrorMessageText() const { return m_form.errorMessage.value_or(QString()); }
    QString accountNoticeMessageText() const { return m_form.noticeMessage.value_or(QString()); }
    void setAccountSheetPresented(bool presented);
    void setAccountMode(AccountMode mode);
    void setAccountEmailInput(const QString &text);
    void setAccountPasswordInput(const QString &text);
    void setAccountPasswordConfirmation(const QString &text);
    void setAccountVerificationCode(const QString &text);
    // Empties both message lines of the form (the form does this when the user changes its mode
    // or leaves the password-reset step).
    void clearAccountMessages();
    // Prepares the form (register mode resumes a pending e-mail code step) and fetches the
    // service configuration.
    void presentAccountSheet(AccountMode mode);
    void dismissAccountSheet();
    // The form's main button: sign in, or register and go to the e-mail code step.
    void submitAccountForm();
    void verifyEmailCode();
    void resendVerificationCode();
    void cancelPendingEmailVerification();
    void requestPasswordReset();

    // ---- service configuration (+Sheet) -----------------------------------------------------------
    const VoxlaneServiceConfiguration &serviceConfiguration() const { return m_serviceConfiguration; }
    QString freeRecognitionTimeText() const;
    // Fetches the configuration on the next turn of the event loop (one fetch at a time).
    void scheduleServiceConfigurationRefresh();
    // A valid configuration that came with a balance: kept, cached and announced.
    void adoptServiceConfiguration(const VoxlaneServiceConfiguration &configuration);

    // ---- sign-out and deletion (+Removal) ---------------------------------------------------------
    // Keeps the account's files; refuses silently during recognition or an account request, with
    // a banner during an import or translation.
    void logout();
    // Deletes the account on the backend, then its sessions, dictionary file, pending settlements
    // and keychain items. `done` gets the failure to show, or success (the status line tells).
    void deleteAccount(std::function<void(AccountFlowResult<std::monostate>)> done);

signals:
    void authenticationChanged();
    void accountFormChanged();
    void serviceConfigurationChanged();

private:
    struct TokenRefresh;
    // activateAccount with the store's part (every document's header read, the list read) on the
    // store's owner, one activation at a time; `done` gets its outcome and the list read there
    // (none when the account was current already), or none at all when a sign-out or another
    // activation came meanwhile.
    struct AccountActivation {
        SessionStoreStatus activated = storeSuccess();
        std::optional<SessionListing> listing;
    };
    void activateAccountLater(const QString &accountID, std::function<void(const std::optional<AccountActivation> &)> done);
    void finishAccountActivation(quint64 request, quint64 authenticationGeneration, const QString &accountID,
                                 const SessionStoreStatus &activated, const SessionListing &listing);
    // Runs `work` on the store's owner once every job handed over before it has ended: the
    // store's activations, the put-backs and the deletion of an account's files, one at a time in
    // order. The work reports back by queued call.
    void runOnAccountChain(std::function<void()> work);
    // Leaves the account: none is current from now on, and the store is cleared on the chain.
    void clearStoreAccountLater();
    void notifyAccountStateChanged() { emit authenticationChanged(); }

    // Sign-in (Account.cpp).
    // Stores the session's credentials (in the keychain, without waiting for it), then signs in
    // with applySignedInSession; `done` gets the outcome. A failing step ends it with its error.
    void completeSignIn(const AccountSession &session, std::function<void(AccountFlowResult<std::monostate>)> done);
    // Switches sessions and dictionary to the session's account, starts the balance load and
    // reports "ログインしました" (the credentials are stored already). The store is switched off
    // this thread: `done` gets the outcome then (at once when the account is current already).
    void applySignedInSession(const AccountSession &session, std::function<void(AccountFlowResult<std::monostate>)> done);
    // What applySignedInSession does once the store has been switched to the account.
    AccountFlowResult<std::monostate> showSignedInAccount(const AccountSession &session,
                                                          const SessionStoreStatus &activated,
                                                          const std::optional<SessionListing> &listing);
    // A refused sign-in (INVALID_REFRESH_TOKEN and the like) signs out by force, stopping and
    // saving running recognitions first; any other failure keeps the account, offline. `then`
    // runs once the state is settled (the keychain may be asked first).
    void handleAuthenticationRefreshFailure(const AccountFlowResult<std::monostate> &failure,
                                            std::function<void()> then = {});

    // Launch (+Launch).
    void finishStoredAccountRestore();
    void continueResumedAccountDeletions(QMap<QString, QSet<QUuid>> remaining);

    // The form (+Sheet, +EmailVerification).
    void startAccountRequest();
    void finishAccountRequest();
    void setAccountErrorMessage(const std::optional<QString> &message);
    void handleSignInFailure(const AccountFlowError *error, const QString &description, const QString &email,
                             const QString &password, std::function<void()> done);
    void resendVerificationOrSignIn(const QString &email, const QString &password, std::function<void()> done);
    void signInWithPassword(const QString &email, const QString &password, std::function<void()> done);
    // The code step of a pending verification in the keychain, entered once the keychain answers
    // (if the form still shows the registration then).
    void resumePendingEmailVerification();
    // Stores the pending verification, then enters the code step; `then` runs after either.
    void startEmailVerification(const QString &normalizedEmail, std::function<void()> then = {});
    void enterEmailVerificationStep();
    void refreshServiceConfiguration();

    // Sign-out and deletion (+Removal).
    void finishLogout();
    void continueAccountDeletion(const QString &accountID, std::function<void(AccountFlowResult<std::monostate>)> done);
    void wipeDeletedAccount(const QString &accountID, std::function<void(AccountFlowResult<std::monostate>)> done);
    // The account deletion's local part: settlements and sessions on the chain, the dictionary
    // file and view settings here, then the journal's entry on the chain; then the keychain.
    void removeDeletedAccountFiles(const QString &accountID,
                                   std::function<void(AccountFlowResult<std::monostate>)> done);
    void finishAccountDeletion(std::function<void(AccountFlowResult<std::monostate>)> done);
    // What every end of the signed-in state forgets: the token, the address, the signed-in flags.
    void forgetSignIn();

    Services m_services;
    AccountWorkspace &m_workspace;

    bool m_isAuthenticated = false;
    bool m_isRestoringAuthentication = true;
    bool m_isReadingStoredAccount = false; // the keychain's account is being read at launch
    quint64 m_authenticationGeneration = 0;
    bool m_isAuthenticationOffline = false;
    std::optional<QString> m_accountEmail;
    std::optional<QString> m_currentAccountID;
    std::optional<QString> m_accessToken;
    std::optional<QDateTime> m_accessTokenExpiresAt;
    std::shared_ptr<TokenRefresh> m_tokenRefresh; // the refresh in flight, with its waiting callers
    AccessTokenRefresher *m_tokenRefresher = nullptr; // child; made on first use

    quint64 m_accountActivationRequest = 0;
    std::optional<QString> m_activatingAccountID; // the activation under way, if any
    QHash<quint64, std::function<void(const std::optional<AccountActivation> &)>> m_accountActivationWaiters;

    AccountFormState m_form;
    VoxlaneServiceConfiguration m_serviceConfiguration;
    bool m_isServiceConfigurationRefreshRunning = false;
};

} // namespace voxlane

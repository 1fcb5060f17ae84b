// The account form: its fields, opening and closing it, signing in and registering, the special
// ways of an address that already exists or is not yet verified, the entry into the e-mail code
// step, and the service configuration that tells the free monthly time.

#include "MainViewModel.h"

#include "UsageTimeTexts.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/CreditService.h"

#include <QSettings>

namespace voxlane {

namespace {

// Sets a form field and reports whether it changed.
template <typename Value>
bool assign(Value &field, const Value &value)
{
    // Equality decides: a field set to the value it already holds reports no change, so the
    // setters below emit nothing and a view writing back the text it was just shown starts no
    // further round.
    if (field == value)
        return false;
    field = value;
    return true;
}

// False for a null error, for a flow error that carries no authentication error, and for an
// authentication error of another kind than Server, so callers can pass whatever the failed step
// gave them. The code must match exactly.
bool hasServerCode(const AccountFlowError *error, const QString &code)
{
    const AuthenticationError *authentication = error ? error->authenticationError() : nullptr;
    return authentication && authentication->kind == AuthenticationError::Kind::Server && authentication->code == code;
}

} // namespace

void MainViewModel::setAccountSheetPresented(bool presented)
{
    if (assign(m_accountForm.isSheetPresented, presented))
        emit accountFormChanged();
}

void MainViewModel::setAccountMode(AccountMode mode)
{
    if (assign(m_accountForm.mode, mode))
        emit accountFormChanged();
}

void MainViewModel::setAccountEmailInput(const QString &text)
{
    if (assign(m_accountForm.emailInput, text))
        emit accountFormChanged();
}

void MainViewModel::setAccountPasswordInput(const QString &text)
{
    if (assign(m_accountForm.passwordInput, text))
        emit accountFormChanged();
}

void MainViewModel::setAccountPasswordConfirmation(const QString &text)
{
    if (assign(m_accountForm.passwordConfirmation, text))
        emit accountFormChanged();
}

void MainViewModel::setAccountVerificationCode(const QString &text)
{
    if (assign(m_accountForm.verificationCode, text))
        emit accountFormChanged();
}

// Emits only when a message was really showing, so calling it on each keystroke costs nothing
// while the form is clean.
void MainViewModel::clearAccountMessages()
{
    if (!m_accountForm.errorMessage && !m_accountForm.noticeMessage)
        return;
    m_accountForm.errorMessage.reset();
    m_accountForm.noticeMessage.reset();
    emit accountFormChanged();
}

// Replaces the error alone and leaves a notice in place; std::nullopt takes the error away. Emits
// even when the text is the same as before.
void MainViewModel::setAccountErrorMessage(const std::optional<QString> &message)
{
    m_accountForm.errorMessage = message;
    emit accountFormChanged();
}

// While the flag is set, submitAccountForm and dismissAccountSheet return at once and a resumed
// verification is not shown. Each path that starts a request must therefore reach
// finishAccountRequest, or the form stays locked.
void MainViewModel::startAccountRequest()
{
    m_accountForm.isRequestRunning = true;
    emit accountFormChanged();
}

void MainViewModel::finishAccountRequest()
{
    m_accountForm.isRequestRunning = false;
    emit accountFormChanged();
}

void MainViewModel::presentAccountSheet(AccountMode mode)
{
    // The sheet tells the free monthly time, so opening it is an occasion to ask for a fresh
    // service configuration.
    scheduleServiceConfigurationRefresh();
    m_accountForm.mode = mode;
    m_accountForm.errorMessage.reset();
    m_accountForm.noticeMessage.reset();
    m_accountForm.verificationCode.clear();
    m_accountForm.isVerificationEmailSent = false;
    emit accountFormChanged();
    // Must follow the reset above. The resume gives up when isVerificationEmailSent is still true
    // from an earlier opening, and the code step it enters would be wiped if the reset came after
    // it.
    if (mode == AccountMode::registerAccount)
        resumePendingEmailVerification();
}

void MainViewModel::dismissAccountSheet()
{
    // Ignored while a request runs, because the callbacks of that request still write their
    // outcome into this form.
    if (m_accountForm.isRequestRunning)
        return;
    // Both passwords and the code are wiped, while the typed address stays for the next opening.
    // isVerificationEmailSent also stays as it is; presentAccountSheet resets it.
    m_accountForm.isSheetPresented = false;
    m_accountForm.errorMessage.reset();
    m_accountForm.noticeMessage.reset();
    m_accountForm.verificationCode.clear();
    m_accountForm.passwordInput.clear();
    m_accountForm.passwordConfirmation.clear();
    emit accountFormChanged();
}

void MainViewModel::submitAccountForm()
{
    if (m_accountForm.isRequestRunning)
        return;
    // Address and password are copied here and handed through the whole chain, so that typing
    // during the request cannot mix another address or password into its later steps.
    const QString email = m_accountForm.normalizedEmail();
    const QString password = m_accountForm.passwordInput;
    // The checks come before startAccountRequest, so their early returns leave no running flag
    // behind.
    if (email.isEmpty() || password.isEmpty()) {
        setAccountErrorMessage(QStringLiteral("メールアドレスとパスワードを入力してください。"));
        return;
    }
    if (m_accountForm.mode == AccountMode::registerAccount && password != m_accountForm.passwordConfirmation) {
        setAccountErrorMessage(QStringLiteral("確認用パスワードが一致しません。"));
        return;
    }
    // Emits nothing by itself; the signal from startAccountRequest shows the cleared error and the
    // running state together.
    m_accountForm.errorMessage.reset();
    startAccountRequest();

    QPointer<MainViewModel> self(this);
    // The single end of the request. It is passed along as `done` or `then` through every branch
    // below, and whichever step comes last calls it.
    const auto finish = [self] {
        if (self)
            self->finishAccountRequest();
    };
    if (m_accountForm.mode == AccountMode::login) {
        m_services.authenticationService->login(
            email, password, [self, email, password, finish](AuthenticationResult<AccountSession> result) {
                if (!self)
                    return;
                // The authentication failure is turned into an account flow failure, so that
                // handleSignInFailure takes the same kind of error from the login itself and from
                // completeSignIn.
                if (!result.ok()) {
                    const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(result);
                    return self->handleSignInFailure(failure.error().clientError(), failure.errorDescription(), email, password,
                                                     finish);
                }
                // The login answer alone does not end the request: the session must still be taken
                // over, and a failure there goes through the same special cases as a refused
                // login.
                self->completeSignIn(result.value(), [self, email, password, finish](
                                                         const AccountFlowResult<std::monostate> &signedIn) {
                    if (!signedIn.ok())
                        return self->handleSignInFailure(signedIn.error().clientError(), signedIn.errorDescription(), email,
                                                         password, finish);
                    finish();
                });
            });
        return;
    }
    m_services.authenticationService->registerAccount(
        email, password, [self, email, password, finish](AuthenticationResult<AccountRegistration> result) {
            if (!self)
                return;
            if (!result.ok()) {
                const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(result);
                return self->handleSignInFailure(failure.error().clientError(), failure.errorDescription(), email, password, finish);
            }
            // Registering signs nobody in. The form moves on to the code step, and the request
            // ends once the pending address has been stored or has failed to be.
            self->startEmailVerification(email, finish);
        });
}

// Either hands `done` to the step that takes over or shows the description and calls it here,
// never both. For example, EMAIL_EXISTS arriving after a switch to login is shown as a plain
// error.
void MainViewModel::handleSignInFailure(const AccountFlowError *error, const QString &description,
                                        const QString &email, const QString &password, std::function<void()> done)
{
    // The mode is read now: a switch during the request decides which special case applies.
    if (m_accountForm.mode == AccountMode::registerAccount && hasServerCode(error, QStringLiteral("EMAIL_EXISTS"))) {
        resendVerificationOrSignIn(email, password, std::move(done));
        return;
    }
    if (m_accountForm.mode == AccountMode::login && hasServerCode(error, QStringLiteral("EMAIL_NOT_VERIFIED"))) {
        startEmailVerification(email, std::move(done));
        return;
    }
    setAccountErrorMessage(description);
    done();
}

// Reached when a registration meets an existing address. The resend answer tells the two cases
// apart: verification still required leads to the code step, otherwise the typed password is tried
// as a login.
void MainViewModel::resendVerificationOrSignIn(const QString &email, const QString &password,
                                               std::function<void()> done)
{
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->resendVerification(
        email, password, [self, email, password, done](AuthenticationResult<VerificationResendResponse> result) {
            if (!self)
                return;
            if (!result.ok()) {
                self->setAccountErrorMessage(result.errorDescription());
                return done();
            }
            if (result.value().verificationRequired)
                return self->startEmailVerification(email, done);
            // Already verified: the address is signed in with the typed password.
            self->signInWithPassword(email, password, done);
        });
}

// Failures are shown directly instead of going through handleSignInFailure, so this second attempt
// ends the chain and cannot lead back into another resend.
void MainViewModel::signInWithPassword(const QString &email, const QString &password, std::function<void()> done)
{
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->login(email, password, [self, done](AuthenticationResult<AccountSession> result) {
        if (!self)
            return;
        if (!result.ok()) {
            self->setAccountErrorMessage(result.errorDescription());
            return done();
        }
        self->completeSignIn(result.value(), [self, done](const AccountFlowResult<std::monostate> &signedIn) {
            if (!signedIn.ok())
                self->setAccountErrorMessage(signedIn.errorDescription());
            // Runs after success and failure alike, since showing a message does not clear the
            // running flag.
            done();
        });
    });
}

void MainViewModel::resumePendingEmailVerification()
{
    QPointer<MainViewModel> self(this);
    m_services.accountKeychain->loadPendingEmailVerification(
        this, [self](const AuthenticationResult<std::optional<PendingEmailVerification>> &pending) {
            // Only while the form still shows the registration it was opened with.
            AccountFormState &form = self->m_accountForm;
            // The load may answer after the user has switched to login, submitted the form or
            // reached the code step; the stored address must not overwrite any of these.
            if (form.mode != AccountMode::registerAccount || form.isVerificationEmailSent || form.isRequestRunning)
                return;
            if (!pending.ok())
                return self->setAccountErrorMessage(pending.errorDescription());
            if (!pending.value())
                return;
            // The typed passwords go because the address they were entered for is being replaced.
            // These changes emit nothing; enterEmailVerificationStep sends one signal for all of
            // them.
            form.emailInput = pending.value()->email;
            form.passwordInput.clear();
            form.passwordConfirmation.clear();
            self->enterEmailVerificationStep();
        });
}

// The address is stored before the code step is shown, so that a later opening of the registration
// form can resume it. If storing fails, the form stays where it is with the error. `then` runs
// last in both cases and may be empty.
void MainViewModel::startEmailVerification(const QString &normalizedEmail, std::function<void()> then)
{
    QPointer<MainViewModel> self(this);
    m_services.accountKeychain->savePendingEmailVerification(
        normalizedEmail, this, [self, normalizedEmail, then](const AuthenticationResult<std::monostate> &saved) {
            if (!saved.ok()) {
                self->setAccountErrorMessage(saved.errorDescription());
            } else {
                self->m_accountForm.emailInput = normalizedEmail;
                self->enterEmailVerificationStep();
            }
            if (then)
                then();
        });
}

// Drops a code typed for an earlier mail and any error, but keeps a notice.
void MainViewModel::enterEmailVerificationStep()
{
    m_accountForm.verificationCode.clear();
    m_accountForm.errorMessage.reset();
    m_accountForm.isVerificationEmailSent = true;
    emit accountFormChanged();
}

QString MainViewModel::freeRecognitionTimeText() const
{
    // The namespace is needed: inside this member the bare name would find the member itself, not
    // the free function that takes the configuration.
    return voxlane::freeRecognitionTimeText(m_serviceConfiguration);
}

void MainViewModel::refreshServiceConfiguration()
{
    QPointer<MainViewModel> self(this);
    m_services.creditService->fetchServiceConfiguration([self](CreditResult<VoxlaneServiceConfiguration> result) {
        if (!self)
            return;
        // A failure is silent; the next scheduling fetches again.
        self->m_isServiceConfigurationRefreshRunning = false;
        // An invalid answer is treated like a failed one: the configuration in use and the cached
        // copy both stay.
        if (!result.ok() || !result.value().isValid())
            return;
        self->m_serviceConfiguration = result.value();
        QSettings settings;
        VoxlaneServiceConfiguration::saveCached(result.value(), settings);
        emit self->serviceConfigurationChanged();
    });
}

} // namespace voxlane

// The account form: its fields, opening and closing it, signing in and registering, the special
// ways of an address that already exists or is not yet verified, the entry into the e-mail code
// step, and the service configuration that tells the free monthly time.

#include "Account.h"

#include "UsageTimeTexts.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/CreditService.h"
#include "backend/ServiceConfigurationCache.h"

#include <QPointer>
#include <QTimer>

namespace voxlane {

namespace {

// Sets a form field and reports whether it changed.
template <typename Value>
bool assign(Value &field, const Value &value)
{
    // An equal value reports false, so the setters below emit nothing when a view writes back the
    // text it was just given.
    if (field == value)
        return false;
    field = value;
    return true;
}

// Accepts a null error and answers false for it. The code counts only when the error's kind is
// Server.
bool hasServerCode(const AccountFlowError *error, const QString &code)
{
    const AuthenticationError *authentication = error ? error->authenticationError() : nullptr;
    return authentication && authentication->kind == AuthenticationError::Kind::Server && authentication->code == code;
}

} // namespace

// Moves the flag alone. Clearing the messages and the typed passwords on closing is the work of
// dismissAccountSheet.
void Account::setAccountSheetPresented(bool presented)
{
    if (assign(m_form.isSheetPresented, presented))
        emit accountFormChanged();
}

// Possible while a request runs, which is why handleSignInFailure looks at the mode again when the
// answer arrives. Unlike presentAccountSheet, it neither clears messages nor looks for a pending
// verification.
void Account::setAccountMode(AccountMode mode)
{
    if (assign(m_form.mode, mode))
        emit accountFormChanged();
}

void Account::setAccountEmailInput(const QString &text)
{
    if (assign(m_form.emailInput, text))
        emit accountFormChanged();
}

void Account::setAccountPasswordInput(const QString &text)
{
    if (assign(m_form.passwordInput, text))
        emit accountFormChanged();
}

void Account::setAccountPasswordConfirmation(const QString &text)
{
    if (assign(m_form.passwordConfirmation, text))
        emit accountFormChanged();
}

void Account::setAccountVerificationCode(const QString &text)
{
    if (assign(m_form.verificationCode, text))
        emit accountFormChanged();
}

void Account::clearAccountMessages()
{
    if (!m_form.errorMessage && !m_form.noticeMessage)
        return;
    m_form.errorMessage.reset();
    m_form.noticeMessage.reset();
    emit accountFormChanged();
}

// Emits even when the message is unchanged: callers set other form fields just before and rely on
// this signal to publish them. Passing nullopt removes the message.
void Account::setAccountErrorMessage(const std::optional<QString> &message)
{
    m_form.errorMessage = message;
    emit accountFormChanged();
}

// The flag is the one lock shared by the form's requests, logout and account deletion, each of
// which checks it before starting. Whoever sets it must reach finishAccountRequest on success and
// on failure, or all of them stay refused.
void Account::startAccountRequest()
{
    m_form.isRequestRunning = true;
    emit accountFormChanged();
}

void Account::finishAccountRequest()
{
    m_form.isRequestRunning = false;
    emit accountFormChanged();
}

void Account::presentAccountSheet(AccountMode mode)
{
    scheduleServiceConfigurationRefresh();
    m_form.mode = mode;
    m_form.errorMessage.reset();
    m_form.noticeMessage.reset();
    m_form.verificationCode.clear();
    // Must be reset before the resume below, whose keychain answer is ignored while this flag is
    // set.
    m_form.isVerificationEmailSent = false;
    emit accountFormChanged();
    if (mode == AccountMode::registerAccount)
        resumePendingEmailVerification();
}

// Does nothing during a request, so the form stays there to show its outcome. The passwords are
// dropped, while the e-mail address stays for the next opening.
void Account::dismissAccountSheet()
{
    if (m_form.isRequestRunning)
        return;
    m_form.isSheetPresented = false;
    m_form.errorMessage.reset();
    m_form.noticeMessage.reset();
    m_form.verificationCode.clear();
    m_form.passwordInput.clear();
    m_form.passwordConfirmation.clear();
    emit accountFormChanged();
}

// Checks the input, then logs in or registers according to the mode. The address and password are
// copied first, so the follow-up steps use what was submitted even if the fields are edited
// meanwhile.
void Account::submitAccountForm()
{
    if (m_form.isRequestRunning)
        return;
    const QString email = m_form.normalizedEmail();
    const QString password = m_form.passwordInput;
    if (email.isEmpty() || password.isEmpty()) {
        setAccountErrorMessage(QStringLiteral("メールアドレスとパスワードを入力してください。"));
        return;
    }
    if (m_form.mode == AccountMode::registerAccount && password != m_form.passwordConfirmation) {
        setAccountErrorMessage(QStringLiteral("確認用パスワードが一致しません。"));
        return;
    }
    m_form.errorMessage.reset();
    startAccountRequest();

    QPointer<Account> self(this);
    // Passed along the whole chain of callbacks; whichever step comes last calls it to release the
    // request flag.
    const auto finish = [self] {
        if (self)
            self->finishAccountRequest();
    };
    if (m_form.mode == AccountMode::login) {
        m_services.authentication.login(
            email, password, [self, email, password, finish](AuthenticationResult<AccountSession> result) {
                if (!self)
                    return;
                if (!result.ok()) {
                    // Converted to the account flow's error type, so that a refused login and a
                    // failed completeSignIn go through the same handler.
                    const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(result);
                    return self->handleSignInFailure(failure.error().clientError(), failure.errorDescription(), email, password,
                                                     finish);
                }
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
    m_services.authentication.registerAccount(
        email, password, [self, email, password, finish](AuthenticationResult<AccountRegistration> result) {
            if (!self)
                return;
            if (!result.ok()) {
                const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(result);
                return self->handleSignInFailure(failure.error().clientError(), failure.errorDescription(), email, password, finish);
            }
            // Registration brings no sign-in yet: the address is stored as pending and the form
            // moves on to the code.
            self->startEmailVerification(email, finish);
        });
}

// Turns two server codes into a next step and shows any other failure as text. EMAIL_EXISTS during
// registration leads to resendVerificationOrSignIn, but the same code in login mode is only
// displayed. Every branch runs done or hands it on.
void Account::handleSignInFailure(const AccountFlowError *error, const QString &description,
                                  const QString &email, const QString &password, std::function<void()> done)
{
    // The mode is read now: a switch during the request decides which special case applies.
    if (m_form.mode == AccountMode::registerAccount && hasServerCode(error, QStringLiteral("EMAIL_EXISTS"))) {
        resendVerificationOrSignIn(email, password, std::move(done));
        return;
    }
    if (m_form.mode == AccountMode::login && hasServerCode(error, QStringLiteral("EMAIL_NOT_VERIFIED"))) {
        startEmailVerification(email, std::move(done));
        return;
    }
    setAccountErrorMessage(description);
    done();
}

// For a registration whose address exists already. The backend's answer to the resend tells the
// two cases apart: still unverified opens the code step, verified goes on to a login.
void Account::resendVerificationOrSignIn(const QString &email, const QString &password,
                                         std::function<void()> done)
{
    QPointer<Account> self(this);
    m_services.authentication.resendVerification(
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

// Shows failures as plain text instead of passing them to handleSignInFailure, so a refusal here
// cannot start another round of resending and signing in.
void Account::signInWithPassword(const QString &email, const QString &password, std::function<void()> done)
{
    QPointer<Account> self(this);
    m_services.authentication.login(email, password, [self, done](AuthenticationResult<AccountSession> result) {
        if (!self)
            return;
        if (!result.ok()) {
            self->setAccountErrorMessage(result.errorDescription());
            return done();
        }
        self->completeSignIn(result.value(), [self, done](const AccountFlowResult<std::monostate> &signedIn) {
            if (!signedIn.ok())
                self->setAccountErrorMessage(signedIn.errorDescription());
            done();
        });
    });
}

void Account::resumePendingEmailVerification()
{
    QPointer<Account> self(this);
    m_services.keychain.loadPendingEmailVerification(
        this, [self](const AuthenticationResult<std::optional<PendingEmailVerification>> &pending) {
            // Only while the form still shows the registration it was opened with.
            AccountFormState &form = self->m_form;
            // The keychain answers later. By then the user may have switched to login, submitted
            // the form or reached the code step, and filling in the stored address would overwrite
            // that.
            if (form.mode != AccountMode::registerAccount || form.isVerificationEmailSent || form.isRequestRunning)
                return;
            if (!pending.ok())
                return self->setAccountErrorMessage(pending.errorDescription());
            if (!pending.value())
                return;
            form.emailInput = pending.value()->email;
            // The stored record supplies only the address here, so passwords typed for another one
            // must not remain: verifyEmailCode would try to log in with them.
            form.passwordInput.clear();
            form.passwordConfirmation.clear();
            self->enterEmailVerificationStep();
        });
}

// Saves the address first and opens the code step only if that worked, so that a step on screen
// can be resumed later. The continuation runs in both cases, after the form has changed, and may
// be empty.
void Account::startEmailVerification(const QString &normalizedEmail, std::function<void()> then)
{
    QPointer<Account> self(this);
    m_services.keychain.savePendingEmailVerification(
        normalizedEmail, this, [self, normalizedEmail, then](const AuthenticationResult<std::monostate> &saved) {
            if (!saved.ok()) {
                self->setAccountErrorMessage(saved.errorDescription());
            } else {
                self->m_form.emailInput = normalizedEmail;
                self->enterEmailVerificationStep();
            }
            if (then)
                then();
        });
}

// Leaves the mode alone, so a login that met an unverified address shows the step while still in
// login mode.
void Account::enterEmailVerificationStep()
{
    m_form.verificationCode.clear();
    m_form.errorMessage.reset();
    m_form.isVerificationEmailSent = true;
    emit accountFormChanged();
}

QString Account::freeRecognitionTimeText() const
{
    // The namespace is needed: inside the class the bare name would find this method instead of
    // the free function.
    return voxlane::freeRecognitionTimeText(m_serviceConfiguration);
}

void Account::refreshServiceConfiguration()
{
    QPointer<Account> self(this);
    m_services.credit.fetchServiceConfiguration([self](CreditResult<VoxlaneServiceConfiguration> result) {
        if (!self)
            return;
        // A failure is silent; the next scheduling fetches again.
        self->m_isServiceConfigurationRefreshRunning = false;
        if (!result.ok() || !result.value().isValid())
            return;
        self->adoptServiceConfiguration(result.value());
    });
}

void Account::adoptServiceConfiguration(const VoxlaneServiceConfiguration &configuration)
{
    m_serviceConfiguration = configuration;
    cacheServiceConfiguration(configuration);
    emit serviceConfigurationChanged();
}

// The flag is set when the fetch is scheduled, not when it starts, so two calls in the same turn
// of the event loop lead to one fetch. It stays set until the answer arrives.
void Account::scheduleServiceConfigurationRefresh()
{
    if (m_isServiceConfigurationRefreshRunning)
        return;
    m_isServiceConfigurationRefreshRunning = true;
    QPointer<Account> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->refreshServiceConfiguration();
    });
}

} // namespace voxlane

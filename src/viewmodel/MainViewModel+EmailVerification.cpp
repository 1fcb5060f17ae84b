// The e-mail code step of the account form (verify, send the code again, back to account
// creation) and the password-reset request of the sign-in form.

#include "MainViewModel.h"

#include <QList>

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"

namespace voxlane {

// Runs as a chain of callbacks: the service checks the code, the keychain item of the pending
// verification is deleted, and then the account is signed in with the tokens of the answer, or
// with the typed password, or the form is turned to login. The request started here stays open
// across the whole chain, so every way out after startAccountRequest has to reach
// finishAccountRequest once.
void MainViewModel::verifyEmailCode()
{
    if (m_accountForm.isRequestRunning)
        return;
    const QString code = AccountFormState::verificationCodeDigits(m_accountForm.verificationCode);
    // Counts code points, not UTF-16 units. If verificationCodeDigits leaves 5 of them, the
    // message is set and no request is started, so there is nothing to finish on this path.
    if (code.toUcs4().size() != 6) {
        setAccountErrorMessage(QStringLiteral("メールに記載された6桁の認証コードを入力してください。"));
        return;
    }
    m_accountForm.errorMessage.reset();
    startAccountRequest();

    const QString email = m_accountForm.normalizedEmail();
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->verifyEmail(
        email, code, [self, email](AuthenticationResult<EmailVerificationResponse> result) {
            if (!self)
                return;
            // Captures by reference, so it may be called only before this callback returns. The
            // keychain and sign-in callbacks below run on their own and therefore call
            // finishAccountRequest themselves.
            const auto finish = [&] { self->finishAccountRequest(); };
            if (!result.ok()) {
                // A rejected code keeps the pending verification, so that it can be typed again.
                self->setAccountErrorMessage(result.errorDescription());
                return finish();
            }
            // The pending verification is gone before the account is signed in.
            self->m_services.accountKeychain->deleteKeychainItem(
                AccountKeychainStore::kPendingEmailVerificationItem, self,
                [self, email, answer = result.value()](const AuthenticationResult<std::monostate> &deleted) {
                    // The code has been accepted by now, but without the deletion there is no
                    // sign-in: the form stays on the code step with the keychain's message.
                    if (!deleted.ok()) {
                        self->setAccountErrorMessage(deleted.errorDescription());
                        return self->finishAccountRequest();
                    }
                    // A session needs all four values. If even one is absent, the others are
                    // ignored and the password path below is tried.
                    if (answer.accessToken && answer.refreshToken && answer.expiresIn && answer.user) {
                        const AccountSession session{*answer.accessToken, *answer.refreshToken, *answer.expiresIn,
                                                     *answer.user};
                        return self->completeSignIn(session, [self](const AccountFlowResult<std::monostate> &signedIn) {
                            if (!signedIn.ok())
                                self->setAccountErrorMessage(signedIn.errorDescription());
                            self->finishAccountRequest();
                        });
                    }
                    // Reads the password as the form holds it now, not as it was when the code was
                    // sent.
                    if (!self->m_accountForm.passwordInput.isEmpty()) {
                        QPointer<MainViewModel> model = self;
                        return self->signInWithPassword(email, self->m_accountForm.passwordInput, [model] {
                            if (model)
                                model->finishAccountRequest();
                        });
                    }
                    // Neither tokens nor a password are at hand, so the user has to log in by
                    // hand. The verification did succeed; the error message field merely carries
                    // the hint.
                    self->m_accountForm.isVerificationEmailSent = false;
                    self->m_accountForm.mode = AccountMode::login;
                    self->m_accountForm.verificationCode.clear();
                    self->setAccountErrorMessage(
                        QStringLiteral("メール認証が完了しました。パスワードを入力してログインしてください。"));
                    self->finishAccountRequest();
                });
        });
}

// Sends the address and password again. The answer decides between going back to the code step and
// signing in directly.
void MainViewModel::resendVerificationCode()
{
    if (m_accountForm.isRequestRunning)
        return;
    if (m_accountForm.normalizedEmail().isEmpty() || m_accountForm.passwordInput.isEmpty()) {
        setAccountErrorMessage(QStringLiteral("認証コードの再送にはメールアドレスとパスワードが必要です。"));
        return;
    }
    m_accountForm.errorMessage.reset();
    startAccountRequest();

    const QString email = m_accountForm.normalizedEmail();
    QPointer<MainViewModel> self(this);
    m_services.authenticationService->resendVerification(
        email, m_accountForm.passwordInput, [self, email](AuthenticationResult<VerificationResendResponse> result) {
            if (!self)
                return;
            // Holds its own guarded pointer, because it is handed on to calls that may run it
            // after this callback has returned, when the model may be gone.
            const auto finish = [self] {
                if (self)
                    self->finishAccountRequest();
            };
            if (!result.ok()) {
                self->setAccountErrorMessage(result.errorDescription());
                return finish();
            }
            if (result.value().verificationRequired)
                return self->startEmailVerification(email, finish);
            // Verified meanwhile: signed in with the typed password as it is now.
            self->signInWithPassword(email, self->m_accountForm.passwordInput, finish);
        });
}

// Leaves the e-mail address in the form but clears the code and both passwords. Refused while a
// request runs, whose answer would otherwise change the form after it was reset.
void MainViewModel::cancelPendingEmailVerification()
{
    if (m_accountForm.isRequestRunning)
        return;
    // The code step closes at once; the keychain lets go of the pending verification meanwhile (if
    // it fails, its message is shown, and the step comes back the next time registration opens).
    m_accountForm.mode = AccountMode::registerAccount;
    m_accountForm.isVerificationEmailSent = false;
    m_accountForm.verificationCode.clear();
    m_accountForm.passwordInput.clear();
    m_accountForm.passwordConfirmation.clear();
    m_accountForm.errorMessage.reset();
    // One signal for all the fields written directly above, sent before the keychain answers.
    emit accountFormChanged();
    QPointer<MainViewModel> self(this);
    m_services.accountKeychain->deleteKeychainItem(
        AccountKeychainStore::kPendingEmailVerificationItem, this,
        [self](const AuthenticationResult<std::monostate> &deleted) {
            if (!deleted.ok())
                self->setAccountErrorMessage(deleted.errorDescription());
        });
}

void MainViewModel::requestPasswordReset()
{
    if (m_accountForm.isRequestRunning)
        return;
    const QString email = m_accountForm.normalizedEmail();
    if (email.isEmpty()) {
        // An earlier success notice must not stand beside the new error.
        m_accountForm.noticeMessage.reset();
        setAccountErrorMessage(QStringLiteral("パスワードを再設定するメールアドレスを入力してください。"));
        return;
    }
    m_accountForm.errorMessage.reset();
    m_accountForm.noticeMessage.reset();
    startAccountRequest();

    QPointer<MainViewModel> self(this);
    m_services.authenticationService->requestPasswordReset(email, [self](AuthenticationResult<PasswordResetResponse> result) {
        if (!self)
            return;
        // Both messages were cleared before sending, so the form ends up with either the service's
        // notice or the error, not both.
        if (result.ok())
            self->m_accountForm.noticeMessage = result.value().message;
        else
            self->m_accountForm.errorMessage = result.errorDescription();
        self->finishAccountRequest();
    });
}

} // namespace voxlane

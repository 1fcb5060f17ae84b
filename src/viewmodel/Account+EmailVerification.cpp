// The e-mail code step of the account form (verify, send the code again, back to account
// creation) and the password-reset request of the sign-in form.

#include "Account.h"

#include <QList>
#include <QPointer>

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"

namespace voxlane {

// Leaves the code step in one of three ways once the backend accepts the code: with the session in
// the answer, by a login with the typed password, or back to the login form. Each of them ends in
// finishAccountRequest, because the form refuses further requests until then.
void Account::verifyEmailCode()
{
    if (m_form.isRequestRunning)
        return;
    const QString code = AccountFormState::verificationCodeDigits(m_form.verificationCode);
    // toUcs4 counts code points, so a character stored as two UTF-16 units counts once. Five
    // digits or an empty field stop here, before the request flag is set.
    if (code.toUcs4().size() != 6) {
        setAccountErrorMessage(QStringLiteral("メールに記載された6桁の認証コードを入力してください。"));
        return;
    }
    m_form.errorMessage.reset();
    startAccountRequest();

    // Copied now, so that a later edit of the field cannot change the address the password login
    // below uses.
    const QString email = m_form.normalizedEmail();
    QPointer<Account> self(this);
    m_services.authentication.verifyEmail(
        email, code, [self, email](AuthenticationResult<EmailVerificationResponse> result) {
            if (!self)
                return;
            // Capturing by reference is enough, because finish runs only inside this callback; the
            // nested keychain callback calls finishAccountRequest itself.
            const auto finish = [&] { self->finishAccountRequest(); };
            if (!result.ok()) {
                // A rejected code keeps the pending verification, so that it can be typed again.
                self->setAccountErrorMessage(result.errorDescription());
                return finish();
            }
            // The pending verification is gone before the account is signed in.
            self->m_services.keychain.deleteKeychainItem(
                AccountKeychainStore::kPendingEmailVerificationItem, self,
                [self, email, answer = result.value()](const AuthenticationResult<std::monostate> &deleted) {
                    if (!deleted.ok()) {
                        self->setAccountErrorMessage(deleted.errorDescription());
                        return self->finishAccountRequest();
                    }
                    // A session needs all four parts. If one is missing, say expiresIn, the answer
                    // counts only as a verification and the steps below take over.
                    if (answer.accessToken && answer.refreshToken && answer.expiresIn && answer.user) {
                        const AccountSession session{*answer.accessToken, *answer.refreshToken, *answer.expiresIn,
                                                     *answer.user};
                        return self->completeSignIn(session, [self](const AccountFlowResult<std::monostate> &signedIn) {
                            if (!signedIn.ok())
                                self->setAccountErrorMessage(signedIn.errorDescription());
                            self->finishAccountRequest();
                        });
                    }
                    // This is the password in the form at this moment, not at sending. A step
                    // resumed from the keychain starts with it empty.
                    if (!self->m_form.passwordInput.isEmpty()) {
                        QPointer<Account> model = self;
                        return self->signInWithPassword(email, self->m_form.passwordInput, [model] {
                            if (model)
                                model->finishAccountRequest();
                        });
                    }
                    // With neither tokens nor a password the user has to log in by hand. These
                    // fields change without a signal and reach the view with the one from
                    // setAccountErrorMessage.
                    self->m_form.isVerificationEmailSent = false;
                    self->m_form.mode = AccountMode::login;
                    self->m_form.verificationCode.clear();
                    self->setAccountErrorMessage(
                        QStringLiteral("メール認証が完了しました。パスワードを入力してログインしてください。"));
                    self->finishAccountRequest();
                });
        });
}

// The request carries the password as well as the address, so a step resumed from the keychain,
// which clears the password, needs it typed again first.
void Account::resendVerificationCode()
{
    if (m_form.isRequestRunning)
        return;
    if (m_form.normalizedEmail().isEmpty() || m_form.passwordInput.isEmpty()) {
        setAccountErrorMessage(QStringLiteral("認証コードの再送にはメールアドレスとパスワードが必要です。"));
        return;
    }
    m_form.errorMessage.reset();
    startAccountRequest();

    const QString email = m_form.normalizedEmail();
    QPointer<Account> self(this);
    m_services.authentication.resendVerification(
        email, m_form.passwordInput, [self, email](AuthenticationResult<VerificationResendResponse> result) {
            if (!self)
                return;
            // Holds self by value, unlike in verifyEmailCode, because startEmailVerification and
            // signInWithPassword call it after this callback has returned.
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
            self->signInWithPassword(email, self->m_form.passwordInput, finish);
        });
}

void Account::cancelPendingEmailVerification()
{
    // Refused during a request, whose answer could otherwise reopen or complete the step just
    // cancelled.
    if (m_form.isRequestRunning)
        return;
    // The code step closes at once; the keychain lets go of the pending verification meanwhile (if
    // it fails, its message is shown, and the step comes back the next time registration opens).
    m_form.mode = AccountMode::registerAccount;
    m_form.isVerificationEmailSent = false;
    m_form.verificationCode.clear();
    m_form.passwordInput.clear();
    m_form.passwordConfirmation.clear();
    m_form.errorMessage.reset();
    emit accountFormChanged();
    QPointer<Account> self(this);
    m_services.keychain.deleteKeychainItem(
        AccountKeychainStore::kPendingEmailVerificationItem, this,
        [self](const AuthenticationResult<std::monostate> &deleted) {
            if (!deleted.ok())
                self->setAccountErrorMessage(deleted.errorDescription());
        });
}

void Account::requestPasswordReset()
{
    if (m_form.isRequestRunning)
        return;
    const QString email = m_form.normalizedEmail();
    if (email.isEmpty()) {
        // Cleared without a signal of its own; the one from setAccountErrorMessage publishes both
        // changes, so an old notice does not stand beside the new error.
        m_form.noticeMessage.reset();
        setAccountErrorMessage(QStringLiteral("パスワードを再設定するメールアドレスを入力してください。"));
        return;
    }
    m_form.errorMessage.reset();
    m_form.noticeMessage.reset();
    startAccountRequest();

    QPointer<Account> self(this);
    m_services.authentication.requestPasswordReset(email, [self](AuthenticationResult<PasswordResetResponse> result) {
        if (!self)
            return;
        // Both fields are written directly, since finishAccountRequest below emits the signal that
        // shows them.
        if (result.ok())
            self->m_form.noticeMessage = result.value().message;
        else
            self->m_form.errorMessage = result.errorDescription();
        self->finishAccountRequest();
    });
}

} // namespace voxlane

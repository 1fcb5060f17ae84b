#pragma once

#include "viewmodel/ViewModelError.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace voxlane {

class AccountMessageBanner;
class Account;
class RoundedPanel;

// The one form through which a person creates an account, signs in, confirms the address with the
// six-digit code and asks for a password-reset mail. It shows the account's form state
// (every window that shows a form shows the same inputs), binds its fields to it and calls the
// form operations; of its own it keeps only which extra step it shows. Three settings adapt it to
// its hosts: close buttons, what closing and a completed sign-in mean to the host, and the
// stricter look of the sign-in gate. Main thread only.
class AccountAuthenticationForm : public QWidget
{
    Q_OBJECT

public:
    struct Options {
        // Shows "キャンセル" / "閉じる" (and lets Escape use them).
        bool allowsDismiss = false;
        // Runs after a close button and after every change of the account to signed in.
        std::function<void()> onAuthenticationCompleted;
        // The form is the only way into the window: headline, field labels, an example address as
        // placeholder and a neutral guidance panel.
        bool requiresAuthentication = false;
    };

    enum class Step { signIn, emailCode, passwordReset };

    AccountAuthenticationForm(Account &account, Options options, QWidget *parent = nullptr);

    Step step() const;
    // Puts the keyboard focus in the first field of the step on screen.
    void focusFirstField();
    bool showsResendPassword() const { return m_showsResendPassword; }
    bool showsPasswordReset() const { return m_showsPasswordReset; }
    const Options &options() const { return m_options; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildSignInStep(QWidget *parent);
    QWidget *buildCodeStep(QWidget *parent);
    QWidget *buildResetStep(QWidget *parent);
    // The step's widget, built the first time it is asked for.
    QWidget *stepWidget(Step step);
    QLineEdit *addField(QWidget *parent, const QString &objectName, const QString &caption,
                        const QString &placeholder, bool secret, void (Account::*setter)(const QString &));
    QWidget *fieldGroup(QWidget *parent, const QString &caption, QLineEdit *field);
    void closeForm();
    void pressResend();
    void showPasswordReset(bool shows);
    // Brings every control in line with the account and runs the reactions to its changes.
    void refresh();
    void refreshCodeStep(bool running);
    void refreshResetStep(bool running);
    void refreshAuthentication();

    Account &m_account;
    Options m_options;
    bool m_showsResendPassword = false;
    bool m_showsPasswordReset = false;

    // What the last refresh saw, so that the reactions run on changes only.
    AccountMode m_lastMode;
    Step m_lastStep = Step::signIn;
    QString m_lastErrorMessage;
    QString m_lastNoticeMessage;
    bool m_lastAuthenticated;

    AccountMessageBanner *m_errorBanner = nullptr;
    AccountMessageBanner *m_noticeBanner = nullptr;
    QWidget *m_signInStep = nullptr;
    QWidget *m_codeStep = nullptr;
    QWidget *m_resetStep = nullptr;

    QButtonGroup *m_modeGroup = nullptr;
    QPushButton *m_registerSegment = nullptr;
    QPushButton *m_loginSegment = nullptr;
    QLabel *m_freeTimeText = nullptr;
    QLineEdit *m_emailField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QPushButton *m_forgotPasswordButton = nullptr;
    QWidget *m_confirmationGroup = nullptr;
    QLineEdit *m_confirmationField = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QWidget *m_signInBusy = nullptr;
    QLabel *m_signInBusyText = nullptr;
    QPushButton *m_submitButton = nullptr;

    QLabel *m_codeEmailText = nullptr;
    QLineEdit *m_codeField = nullptr;
    QWidget *m_resendPasswordGroup = nullptr;
    QLineEdit *m_resendPasswordField = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_backToRegisterButton = nullptr;
    QPushButton *m_resendButton = nullptr;
    QWidget *m_codeBusy = nullptr;
    QPushButton *m_verifyButton = nullptr;

    QLineEdit *m_resetEmailField = nullptr;
    QPushButton *m_backToLoginButton = nullptr;
    QWidget *m_resetBusy = nullptr;
    QPushButton *m_sendResetButton = nullptr;
};

} // namespace voxlane

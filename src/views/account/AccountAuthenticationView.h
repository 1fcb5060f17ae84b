#pragma once

#include <QDialog>

#include <functional>

namespace voxlane {

class AccountAuthenticationForm;
class Account;

// The closable account sheet the main window opens on demand (for example when an export needs
// an account): the account form with its close buttons, 430 points wide, window-modal over its
// window. Closing it in any way (the form's buttons, Escape, the window's close button, a
// completed sign-in) runs `onDismiss`; while an account request runs it cannot be closed.
// Main thread only.
class AccountAuthenticationView : public QDialog
{
    Q_OBJECT

public:
    AccountAuthenticationView(Account &account, std::function<void()> onDismiss, QWidget *parent = nullptr);

    AccountAuthenticationForm *form() const { return m_form; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Account &m_account;
    std::function<void()> m_onDismiss;
    AccountAuthenticationForm *m_form;
};

} // namespace voxlane

#pragma once

#include "AccountAuthenticationView.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace voxlane {

class Account;

// Shows the closable account sheet over a window while the account's isAccountSheetPresented
// is true, and takes it away when it turns false. Closing the sheet in any way ends in
// Account::dismissAccountSheet(), which refuses while an account request runs.
// Main thread only; a child of the window it presents over.
class AccountSheetPresenter : public QObject
{
    Q_OBJECT

public:
    // The window's presenter, made on first use (calling it again returns the same one).
    static AccountSheetPresenter *install(Account &account, QWidget *window);

    AccountAuthenticationView *sheet() const { return m_sheet; }

private:
    AccountSheetPresenter(Account &account, QWidget *window);
    void update();

    Account &m_account;
    QWidget *m_window;
    QPointer<AccountAuthenticationView> m_sheet;
};

} // namespace voxlane

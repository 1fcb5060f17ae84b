/*
 * Keeps a window's sheet in step with the account: each accountFormChanged compares the presented
 * flag with m_sheet and acts only when the two differ, so repeated signals are harmless.
 */
#include "AccountSheetPresenter.h"

#include "AccountAuthenticationForm.h"
#include "AccountAuthenticationView.h"

#include "viewmodel/Account.h"

#include <QWidget>

namespace voxlane {

AccountSheetPresenter *AccountSheetPresenter::install(Account &account, QWidget *window)
{
    if (auto *existing = window->findChild<AccountSheetPresenter *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new AccountSheetPresenter(account, window);
}

AccountSheetPresenter::AccountSheetPresenter(Account &account, QWidget *window)
    : QObject(window), m_account(account), m_window(window)
{
    connect(&m_account, &Account::accountFormChanged, this, &AccountSheetPresenter::update);
    update();
}

void AccountSheetPresenter::update()
{
    const bool presented = m_account.isAccountSheetPresented();
    if (presented && !m_sheet) {
        Account &account = m_account;
        m_sheet = new AccountAuthenticationView(account, [&account] { account.dismissAccountSheet(); }, m_window);
        m_sheet->open();
        m_sheet->form()->focusFirstField();
    } else if (!presented && m_sheet) {
        m_sheet->hide();
        // The change can start in the sheet's own button, so deletion waits for the event loop.
        // Clearing the pointer lets the next update() build a new sheet even before that deletion
        // has run.
        m_sheet->deleteLater();
        m_sheet.clear();
    }
}

} // namespace voxlane

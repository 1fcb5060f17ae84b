#pragma once

#include "AccountAuthenticationView.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace voxlane {

class MainViewModel;

// Shows the closable account sheet over a window while the view model's isAccountSheetPresented
// is true, and takes it away when it turns false. Closing the sheet in any way ends in
// MainViewModel::dismissAccountSheet(), which refuses while an account request runs.
// Main thread only; a child of the window it presents over.
class AccountSheetPresenter : public QObject
{
    Q_OBJECT

public:
    // The window's presenter, made on first use (calling it again returns the same one).
    static AccountSheetPresenter *install(MainViewModel &viewModel, QWidget *window);

    AccountAuthenticationView *sheet() const { return m_sheet; }

private:
    AccountSheetPresenter(MainViewModel &viewModel, QWidget *window);
    void update();

    MainViewModel &m_viewModel;
    QWidget *m_window;
    QPointer<AccountAuthenticationView> m_sheet;
};

} // namespace voxlane

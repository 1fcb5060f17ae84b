#include "AccountSheetPresenter.h"

#include "AccountAuthenticationForm.h"
#include "AccountAuthenticationView.h"

#include "viewmodel/MainViewModel.h"

#include <QWidget>

namespace voxlane {

AccountSheetPresenter *AccountSheetPresenter::install(MainViewModel &viewModel, QWidget *window)
{
    if (auto *existing = window->findChild<AccountSheetPresenter *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new AccountSheetPresenter(viewModel, window);
}

AccountSheetPresenter::AccountSheetPresenter(MainViewModel &viewModel, QWidget *window)
    : QObject(window), m_viewModel(viewModel), m_window(window)
{
    connect(&m_viewModel, &MainViewModel::accountFormChanged, this, &AccountSheetPresenter::update);
    update();
}

void AccountSheetPresenter::update()
{
    const bool presented = m_viewModel.isAccountSheetPresented();
    if (presented && !m_sheet) {
        MainViewModel &model = m_viewModel;
        m_sheet = new AccountAuthenticationView(model, [&model] { model.dismissAccountSheet(); }, m_window);
        m_sheet->open();
        m_sheet->form()->focusFirstField();
    } else if (!presented && m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
        m_sheet.clear();
    }
}

} // namespace voxlane

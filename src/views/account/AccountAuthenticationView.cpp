/*
 * Holds the account form in a dialog that does not close itself on a reject or a close event. Both
 * end in the host's callback, and the host then has to take the dialog away.
 */
#include "AccountAuthenticationView.h"

#include "AccountAuthenticationForm.h"

#include "viewmodel/Account.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace voxlane {

AccountAuthenticationView::AccountAuthenticationView(Account &account, std::function<void()> onDismiss,
                                                     QWidget *parent)
    : QDialog(parent), m_account(account), m_onDismiss(std::move(onDismiss)), m_form(nullptr)
{
    setObjectName(QStringLiteral("accountSheet"));
    setWindowTitle(QStringLiteral("アカウント"));
    setWindowModality(Qt::WindowModal);
    AccountAuthenticationForm::Options options;
    options.allowsDismiss = true;
    options.onAuthenticationCompleted = [this] {
        if (m_onDismiss)
            m_onDismiss();
    };
    m_form = new AccountAuthenticationForm(account, std::move(options), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(m_form);
    // 430 points wide; the height follows the content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The form's 382 plus the 24 margin on each side makes 430. The fixed-size constraint ties the
    // dialog to the layout's size hint, so this width decides the dialog's.
    m_form->setFixedWidth(430 - 48);
}

// Escape arrives here through QDialog. The base method is not called, so the dialog stays on
// screen until its host hides it.
void AccountAuthenticationView::reject()
{
    if (m_account.isAccountRequestRunning())
        return;
    if (m_onDismiss)
        m_onDismiss();
}

void AccountAuthenticationView::closeEvent(QCloseEvent *event)
{
    // The window's own close button: like the form's close button, and refused during a request.
    event->ignore();
    reject();
}

} // namespace voxlane

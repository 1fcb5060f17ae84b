/*
 * Builds a dialog that spells out what is lost with the account and starts the deletion once a
 * checkbox is ticked. refresh() derives what is enabled and shown from that tick, from
 * m_errorMessage and from whether the account has a request running. It runs when the tick
 * changes, when the account reports accountFormChanged, after a deletion is started and after one
 * fails. While a request runs, reject() and closeEvent() both refuse to let the dialog go.
 */
#include "DeleteAccountConfirmationView.h"

#include "AccountViewStyle.h"

#include "viewmodel/Account.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/WindowHeightForWidth.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {
namespace {

using accountstyle::TextStyle;

const char *const kConsequences[] = {
    "購入済みの音声認識時間はすべて無効になります。",
    "このコンピューターに保存されている、このアカウントのセッション、認識結果、録音、辞書を削除します。他のアカウントのデータとアプリ共通設定は残ります。",
    "同じメールアドレスでは再度アカウントを作成できません。",
};

} // namespace

DeleteAccountConfirmationView::DeleteAccountConfirmationView(Account &account, QWidget *parent)
    : QDialog(parent), m_account(account)
{
    setObjectName(QStringLiteral("deleteAccountSheet"));
    setWindowTitle(QStringLiteral("アカウントを削除"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    WindowHeightForWidth::install(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto *titleGroup = new QVBoxLayout;
    titleGroup->setSpacing(6);
    QLabel *title = accountstyle::makeLabel(QStringLiteral("アカウントを削除しますか？"), TextStyle::title2, this);
    title->setFont(accountstyle::font(this, TextStyle::title2, QFont::DemiBold));
    titleGroup->addWidget(title);
    QLabel *irreversible = accountstyle::makeLabel(QStringLiteral("この操作は取り消せません。"), TextStyle::body, this);
    accountstyle::makeSecondary(irreversible);
    titleGroup->addWidget(irreversible);
    column->addLayout(titleGroup);

    auto *consequences = new QVBoxLayout;
    consequences->setSpacing(12);
    for (const char *text : kConsequences) {
        auto *line = new QHBoxLayout;
        line->setSpacing(10);
        auto *icon = new PhosphorIconView(PhosphorIcon::warning, PhosphorIconWeight::fill, 16, this);
        appearance::setToneColor(icon, appearance::Tone::error);
        line->addWidget(icon, 0, Qt::AlignTop);
        // The table holds plain char strings, which are decoded as UTF-8 here; the stretch of 1
        // below gives the label the width that the icon leaves over.
        QLabel *label = accountstyle::makeLabel(QString::fromUtf8(text), TextStyle::body, this);
        label->setObjectName(QStringLiteral("deleteAccountConsequence"));
        line->addWidget(label, 1);
        consequences->addLayout(line);
    }
    column->addLayout(consequences);

    m_acknowledgement = new QCheckBox(QStringLiteral("上記のすべてに了解しました"), this);
    m_acknowledgement->setObjectName(QStringLiteral("deleteAccountAcknowledgement"));
    m_acknowledgement->setAccessibleName(m_acknowledgement->text());
    connect(m_acknowledgement, &QCheckBox::toggled, this, &DeleteAccountConfirmationView::refresh);
    column->addWidget(m_acknowledgement);

    m_errorLabel = new PhosphorIconLabel(QString(), PhosphorIcon::warningCircle, PhosphorIconWeight::fill, 16, this);
    m_errorLabel->setObjectName(QStringLiteral("deleteAccountError"));
    appearance::setToneColor(m_errorLabel, appearance::Tone::error);
    // The dialog is fixed at a width of 500, which leaves a long failure text no way to grow but
    // downwards.
    m_errorLabel->titleLabel()->setWordWrap(true);
    m_errorLabel->titleLabel()->setFont(accountstyle::font(this, TextStyle::caption));
    column->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(QStringLiteral("キャンセル"), this);
    m_cancelButton->setObjectName(QStringLiteral("deleteAccountCancel"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
    // press one of them with the focus elsewhere.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &DeleteAccountConfirmationView::reject);
    buttons->addWidget(m_cancelButton);
    m_deleteButton = new QPushButton(QStringLiteral("アカウントを削除"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteAccountConfirm"));
    // No default action: Return never deletes the account.
    m_deleteButton->setAutoDefault(false);
    accountstyle::makeProminent(m_deleteButton, appearance::Tone::destructive);
    connect(m_deleteButton, &QPushButton::clicked, this, &DeleteAccountConfirmationView::deleteAccount);
    buttons->addWidget(m_deleteButton);
    column->addLayout(buttons);

    // A request ends without a click in this dialog, so the buttons have to follow the account's
    // signal too.
    connect(&m_account, &Account::accountFormChanged, this, &DeleteAccountConfirmationView::refresh);
    // Sets the starting state: no message, and deletion disabled because the box is not ticked.
    refresh();
}

bool DeleteAccountConfirmationView::hasAcknowledgedEverything() const
{
    return m_acknowledgement->isChecked();
}

void DeleteAccountConfirmationView::deleteAccount()
{
    // Repeats the conditions under which refresh() enables the button, so that the deletion does
    // not depend on the button's state being up to date.
    if (!hasAcknowledgedEverything() || m_account.isAccountRequestRunning())
        return;
    // The answer may come after the dialog has been destroyed; the QPointer is then null, where a
    // captured this would dangle.
    QPointer<DeleteAccountConfirmationView> self(this);
    m_account.deleteAccount([self](AccountFlowResult<std::monostate> result) {
        // On success the program is signed out and the host closes the sheet; only a failure is
        // the sheet's to show. The previous failure stays until the next one replaces it.
        if (!self || result.ok())
            return;
        self->m_errorMessage = result.errorDescription();
        self->refresh();
    });
    refresh();
}

void DeleteAccountConfirmationView::refresh()
{
    const bool running = m_account.isAccountRequestRunning();
    // Visibility depends on whether a message was stored, not on its text: a failure with an empty
    // description would still show the label.
    m_errorLabel->setVisible(m_errorMessage.has_value());
    m_errorLabel->setTitle(m_errorMessage.value_or(QString()));
    m_cancelButton->setEnabled(!running);
    m_deleteButton->setEnabled(hasAcknowledgedEverything() && !running);
}

void DeleteAccountConfirmationView::reject()
{
    // Escape and the cancel button both arrive here, so this check covers the key, which disabling
    // the button cannot.
    if (m_account.isAccountRequestRunning())
        return;
    QDialog::reject();
}

void DeleteAccountConfirmationView::closeEvent(QCloseEvent *event)
{
    if (m_account.isAccountRequestRunning()) {
        // An ignored close event leaves the window open; this is the path of the title bar's close
        // button.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace voxlane

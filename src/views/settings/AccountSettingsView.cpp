/*
 * Shows one of two stacked pages, chosen by whether the account is authenticated: a host for the
 * sign-in form, or the account's details with charging, sign-out and deletion. update() handles a
 * change of authentication: it closes open dialogs, makes or drops the form, switches the page and
 * ends in refreshSignedIn(), which the other signals call directly to fill the details from the
 * view model. A confirmed sign-out sets m_logoutRequested, and the callback runs only once the
 * account reports itself signed out. The functions at the end choose, sort and name the grants
 * shown in the breakdown.
 */
#include "AccountSettingsView.h"

#include "SettingsCard.h"

#include "viewmodel/MainViewModel.h"
#include "viewmodel/ViewModelError.h"
#include "views/account/AccountAuthenticationForm.h"
#include "views/account/AccountViewStyle.h"
#include "views/account/DeleteAccountConfirmationView.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/VerticalScrollArea.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlane {
namespace {

using accountstyle::TextStyle;

QScrollArea *makeScrollArea(QWidget *parent)
{
    auto *scroll = new VerticalScrollArea(parent);
    scroll->setAccessibleName(QStringLiteral("アカウント"));
    return scroll;
}

// One row of the grouped form: the title at the leading edge, the value at the trailing edge.
QWidget *formRow(const QString &title, QWidget *value, QWidget *parent, Qt::Alignment valueAlignment = Qt::AlignVCenter)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto *label = new QLabel(title, row);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addStretch(1);
    // A null value gives a row with only its title. Otherwise the row becomes the value's parent,
    // so callers may make it with the card as parent or with none.
    if (value) {
        value->setParent(row);
        layout->addWidget(value, 0, valueAlignment | Qt::AlignRight);
    }
    row->setAccessibleName(title);
    return row;
}

PhosphorIconLabel *greenSealLabel(const QString &title, QWidget *parent)
{
    auto *label = new PhosphorIconLabel(title, PhosphorIcon::sealCheck, PhosphorIconWeight::fill, 16, parent);
    appearance::setToneColor(label, appearance::Tone::success);
    return label;
}

// Digits of one width (the default sans fonts of the desktop already draw tabular figures).
QFont monospacedDigits(QFont font)
{
    font.setStyleStrategy(QFont::PreferQuality);
    return font;
}

} // namespace

// Both pages are made here and stay for the life of the view; only the form comes and goes,
// through showForm(). The signed-in page has to be built before the signals are connected and
// update() runs, because refreshSignedIn() writes to its widgets without null checks.
AccountSettingsView::AccountSettingsView(MainViewModel &viewModel, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_onLogout(std::move(onLogout)), m_stack(new QStackedLayout(this)),
      m_signedOutPage(makeScrollArea(this)), m_formHost(new QWidget), m_signedInPage(nullptr)
{
    setObjectName(QStringLiteral("accountSettings"));

    // Signed out: the form, 430 wide with 24 around it, centred.
    m_signedOutPage->setObjectName(QStringLiteral("accountSettingsSignedOut"));
    m_signedOutPage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_formHost->setParent(page);
    // The form's 430 plus the layout's margin of 24 on each side: 478.
    m_formHost->setFixedWidth(430 + 48);
    auto *hostLayout = new QVBoxLayout(m_formHost);
    hostLayout->setContentsMargins(24, 24, 24, 24);
    pageLayout->addStretch(1);
    pageLayout->addWidget(m_formHost);
    pageLayout->addStretch(1);
    m_signedOutPage->setWidget(page);
    // The page itself is watched, because it also comes on screen when the stack switches to it
    // while this view is already visible.
    m_signedOutPage->installEventFilter(this);
    m_stack->addWidget(m_signedOutPage);

    m_signedInPage = buildSignedInPage();
    m_stack->addWidget(m_signedInPage);

    // Connected before the sign-out handler below. Slots run in the order of connection, so the
    // dialogs are closed and the page has switched by the time the callback runs.
    connect(&m_viewModel.account(), &Account::authenticationChanged, this, &AccountSettingsView::update);
    // The sign-out ends once the keyring has let go of the sign-in: then the settings close.
    connect(&m_viewModel.account(), &Account::authenticationChanged, this, [this] {
        // A session that ends without a confirmed sign-out leaves the flag false and does not run
        // the callback. A signal that arrives while the account is still authenticated leaves the
        // request pending.
        if (!m_logoutRequested || m_viewModel.account().isAuthenticated())
            return;
        // Cleared before the callback, so another signal during it cannot run it a second time.
        m_logoutRequested = false;
        if (m_onLogout)
            m_onLogout();
    });
    // This and the connections below cover what refreshSignedIn() reads: balance, products,
    // checkout and the busy state.
    connect(&m_viewModel.usageBalance(), &UsageBalance::creditChanged, this, &AccountSettingsView::refreshSignedIn);
    connect(&m_viewModel.account(), &Account::serviceConfigurationChanged, this, &AccountSettingsView::refreshSignedIn);
    connect(&m_viewModel.usageBalance(), &UsageBalance::checkoutChanged, this, &AccountSettingsView::refreshSignedIn);
    connect(&m_viewModel.account(), &Account::accountFormChanged, this, &AccountSettingsView::refreshSignedIn);
    connect(&m_viewModel, &MainViewModel::recognitionActivityChanged, this, &AccountSettingsView::refreshSignedIn);
    connect(&m_viewModel, &MainViewModel::recognizingChanged, this, &AccountSettingsView::refreshSignedIn);
    // No signal comes for the state the account is already in, so the first page is chosen here.
    update();
}

// Builds the widgets only. Their changing texts, visibility and enabled states come from
// refreshSignedIn(), and the contents of the breakdown and product areas from rebuildBreakdown()
// and rebuildProducts(), which empty and refill the layouts made here.
QWidget *AccountSettingsView::buildSignedInPage()
{
    QScrollArea *scroll = makeScrollArea(this);
    scroll->setObjectName(QStringLiteral("accountSettingsSignedIn"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(8 + 12, 12, 8 + 12, 12);
    column->setSpacing(6);

    auto *header = new QLabel(QStringLiteral("アカウント"), page);
    header->setFont(accountstyle::font(page, TextStyle::headline));
    column->addWidget(header);

    auto *card = new SettingsCard(SettingsCard::Margins::all, page);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 10, 14, 10);
    rows->setSpacing(4);

    // 1. The address.
    m_email = new QLabel(card);
    m_email->setObjectName(QStringLiteral("accountSettingsEmail"));
    m_email->setTextFormat(Qt::PlainText);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(formRow(QStringLiteral("メールアドレス"), m_email, card));

    // 2. The state.
    auto *state = new QWidget(card);
    auto *stateLayout = new QHBoxLayout(state);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    m_offlineState = new PhosphorIconLabel(QStringLiteral("オフライン（ログイン継続中）"), PhosphorIcon::wifiSlash,
                                           PhosphorIconWeight::regular, 16, state);
    m_offlineState->setObjectName(QStringLiteral("accountSettingsOffline"));
    m_offlineState->setColor(state->palette().color(QPalette::PlaceholderText));
    m_verifiedState = greenSealLabel(QStringLiteral("メール確認済み"), state);
    m_verifiedState->setObjectName(QStringLiteral("accountSettingsVerified"));
    // Both state labels sit in one row; refreshSignedIn() shows exactly one of them.
    stateLayout->addWidget(m_offlineState);
    stateLayout->addWidget(m_verifiedState);
    rows->addWidget(formRow(QStringLiteral("状態"), state, card));

    // 3. The kind of a special account.
    m_kind = greenSealLabel(QString(), card);
    m_kind->setObjectName(QStringLiteral("accountSettingsKind"));
    // The row is kept as a member so that title and value can be hidden together.
    m_kindRow = formRow(QStringLiteral("アカウント種別"), m_kind, card);
    rows->addWidget(m_kindRow);

    // 4. The remaining usage time.
    auto *remaining = new QWidget(card);
    auto *remainingLayout = new QHBoxLayout(remaining);
    remainingLayout->setContentsMargins(0, 0, 0, 0);
    remainingLayout->setSpacing(8);
    m_remaining = new QLabel(remaining);
    m_remaining->setObjectName(QStringLiteral("accountSettingsRemaining"));
    m_remaining->setTextFormat(Qt::PlainText);
    remainingLayout->addWidget(m_remaining);
    m_refreshButton = new QPushButton(remaining);
    m_refreshButton->setObjectName(QStringLiteral("accountSettingsRefresh"));
    m_refreshButton->setFlat(true);
    m_refreshButton->setIcon(QIcon());
    m_refreshButton->setAccessibleName(QStringLiteral("音声認識時間を更新"));
    m_refreshButton->setToolTip(QStringLiteral("音声認識時間を更新"));
    {
        auto *icon = new PhosphorIconView(PhosphorIcon::arrowClockwise, PhosphorIconWeight::regular, 16, m_refreshButton);
        auto *iconLayout = new QHBoxLayout(m_refreshButton);
        iconLayout->setContentsMargins(4, 2, 4, 2);
        iconLayout->addWidget(icon);
        // The icon is a widget lying on the button, so it lets the mouse through for presses and
        // hovering to reach the button.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The button has no text or icon of its own to take a size from, so the size is fixed.
        m_refreshButton->setFixedSize(26, 22);
    }
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { m_viewModel.usageBalance().refreshCreditBalance(); });
    remainingLayout->addWidget(m_refreshButton);
    rows->addWidget(formRow(QStringLiteral("音声認識時間"), remaining, card));

    // 5. The breakdown, or the balance error in its place.
    m_breakdown = new QWidget(card);
    m_breakdown->setObjectName(QStringLiteral("accountSettingsBreakdown"));
    m_breakdownLayout = new QVBoxLayout(m_breakdown);
    m_breakdownLayout->setContentsMargins(0, 0, 0, 0);
    m_breakdownLayout->setSpacing(4);
    rows->addWidget(m_breakdown);
    m_balanceError = accountstyle::makeLabel(QString(), TextStyle::caption, card);
    m_balanceError->setObjectName(QStringLiteral("accountSettingsBalanceError"));
    accountstyle::makeSecondary(m_balanceError);
    rows->addWidget(m_balanceError);

    // 6. Buying more time.
    m_chargeBlock = new QWidget(card);
    m_chargeBlock->setObjectName(QStringLiteral("accountSettingsCharge"));
    auto *charge = new QVBoxLayout(m_chargeBlock);
    charge->setContentsMargins(0, 6, 0, 6);
    charge->setSpacing(8);
    auto *chargeTitle = new QLabel(QStringLiteral("音声認識時間をチャージ"), m_chargeBlock);
    chargeTitle->setFont(accountstyle::font(m_chargeBlock, TextStyle::headline));
    charge->addWidget(chargeTitle);
    m_products = new QWidget(m_chargeBlock);
    m_products->setObjectName(QStringLiteral("accountSettingsProducts"));
    // rebuildProducts() casts this layout to QHBoxLayout without a check, so the type has to stay
    // the same in both places.
    auto *productsLayout = new QHBoxLayout(m_products);
    productsLayout->setContentsMargins(0, 0, 0, 0);
    productsLayout->setSpacing(8);
    charge->addWidget(m_products);
    QLabel *chargeNote = accountstyle::makeLabel(
        QStringLiteral("購入時間に有効期限はありません。決済はブラウザのStripe画面で行います。"), TextStyle::caption,
        m_chargeBlock);
    accountstyle::makeSecondary(chargeNote);
    charge->addWidget(chargeNote);
    rows->addWidget(m_chargeBlock);

    // 7. Sign-out.
    auto *logoutRow = new QHBoxLayout;
    logoutRow->addStretch(1);
    m_logoutButton = new QPushButton(QStringLiteral("ログアウト"), card);
    m_logoutButton->setObjectName(QStringLiteral("accountSettingsLogout"));
    // Enter can press an auto-default button in a dialog. Switching that off here, and on the
    // delete and product buttons, keeps a stray Enter from starting one of these actions.
    m_logoutButton->setAutoDefault(false);
    connect(m_logoutButton, &QPushButton::clicked, this, &AccountSettingsView::confirmLogout);
    logoutRow->addWidget(m_logoutButton);
    rows->addLayout(logoutRow);
    column->addWidget(card);

    // The second section: deletion.
    column->addSpacing(24);
    auto *deletionCard = new SettingsCard(SettingsCard::Margins::all, page);
    auto *deletionLayout = new QHBoxLayout(deletionCard);
    deletionLayout->setContentsMargins(14, 10, 14, 10);
    m_deleteButton = new QPushButton(QStringLiteral("アカウントを削除…"), deletionCard);
    m_deleteButton->setObjectName(QStringLiteral("accountSettingsDelete"));
    m_deleteButton->setAutoDefault(false);
    accountstyle::makeProminent(m_deleteButton, appearance::Tone::destructive);
    connect(m_deleteButton, &QPushButton::clicked, this, &AccountSettingsView::openDeletionSheet);
    deletionLayout->addWidget(m_deleteButton, 0, Qt::AlignLeft);
    deletionLayout->addStretch(1);
    column->addWidget(deletionCard);
    column->addStretch(1);

    scroll->setWidget(page);
    return scroll;
}

// Hides QWidget::update(): a call on this class switches the page and does not ask for a repaint.
// It runs for each authentication change, including one that leaves the account signed in, and
// then amounts to a refresh of the details.
void AccountSettingsView::update()
{
    const bool signedIn = m_viewModel.account().isAuthenticated();
    if (!signedIn) {
        // The sheets belong to the signed-in content and go with it.
        if (m_deletionSheet) {
            // Hidden at once but deleted only from the event loop, since the change of
            // authentication may have been set off by the dialog itself, whose code would still be
            // running. Clearing the pointer right away keeps the rest of this class from using the
            // dialog in between.
            m_deletionSheet->hide();
            m_deletionSheet->deleteLater();
            m_deletionSheet.clear();
        }
        if (m_logoutConfirmation) {
            m_logoutConfirmation->hide();
            m_logoutConfirmation->deleteLater();
            m_logoutConfirmation.clear();
        }
    }
    if (signedIn) {
        // A form that is still there is dropped, so the next sign-out starts with a new one.
        showForm(false);
    } else {
        // A change of account reaches this tab before the settings window's gate, which, signed
        // out, puts its own form in place of the tabs in the same turn: this tab's form would be
        // built (and laid out) for nothing. It is built once the turn is over, if its page is still
        // on screen then, or when the page comes on screen later.
        QTimer::singleShot(0, this, [self = QPointer<AccountSettingsView>(this)] {
            // Asked again here, because the account may have signed in since the timer was set.
            if (self && !self->m_viewModel.account().isAuthenticated() && self->m_signedOutPage->isVisible())
                self->showForm(true);
        });
    }
    {
        // Switching to the signed-out page sends it a Show event, on which eventFilter() would
        // build the form at once. The flag holds that back during the switch, so that the timer
        // above decides, and returns to its old value at the end of the block.
        const QScopedValueRollback<bool> following(m_isFollowingAuthentication, true);
        m_stack->setCurrentWidget(signedIn ? m_signedInPage : static_cast<QWidget *>(m_signedOutPage));
    }
    // Returns at once when signed out; the hidden page then keeps its old texts until the next
    // sign-in.
    refreshSignedIn();
}

// Makes or removes the sign-in form. Calling it again with the same value changes nothing, which
// lets the timer in update() and eventFilter() both ask for the form without making two.
void AccountSettingsView::showForm(bool shows)
{
    if (shows == !m_form.isNull())
        return;
    if (!shows) {
        m_form->hide();
        // Deleted later, not at once, because the sign-in that leads here may have been started
        // from the form itself.
        m_form->deleteLater();
        m_form.clear();
        return;
    }
    m_form = new AccountAuthenticationForm(m_viewModel.account(), AccountAuthenticationForm::Options{}, m_formHost);
    m_formHost->layout()->addWidget(m_form);
    // Made while its page is on screen already: it is not shown with the page.
    if (m_formHost->isVisible())
        m_form->show();
}

// Spontaneous Show events come from the window system, for instance when a minimised window is
// restored. They are passed over, so the account form is not set back to registration then. The
// event itself always goes on to the page.
bool AccountSettingsView::eventFilter(QObject *watched, QEvent *event)
{
    // Each time the signed-out content comes on screen, the form is prepared for registration.
    if (watched == m_signedOutPage && event->type() == QEvent::Show && !event->spontaneous()
        && !m_viewModel.account().isAuthenticated()) {
        // Comes before showForm(), so a form made here finds the account already in registration
        // mode. It also runs when update() switches the page; only the making of the form waits in
        // that case.
        m_viewModel.account().presentAccountSheet(AccountMode::registerAccount);
        if (!m_isFollowingAuthentication)
            showForm(true);
    }
    return QWidget::eventFilter(watched, event);
}

// Writes the whole signed-in page anew from the view model. Nothing is carried over from the last
// call, so the signals may arrive in any order and number.
void AccountSettingsView::refreshSignedIn()
{
    if (!m_viewModel.account().isAuthenticated())
        return;
    // A flag that is not known yet counts as false: until the view model has a value, the account
    // is treated as an ordinary one and the charge block is shown.
    const bool unlimited = m_viewModel.usageBalance().isCreditUnlimited().value_or(false);
    const bool corporate = m_viewModel.usageBalance().isCorporateCredit().value_or(false);
    const bool busy = m_viewModel.hasActiveRecognition() || m_viewModel.account().isAccountRequestRunning();

    m_email->setText(m_viewModel.account().accountEmail().value_or(QString()));
    m_email->setAccessibleName(m_email->text());
    const bool offline = m_viewModel.account().isAuthenticationOffline();
    m_offlineState->setVisible(offline);
    m_verifiedState->setVisible(!offline);
    m_kindRow->setVisible(unlimited || corporate);
    // With both flags set, the corporate title wins. The title is also set while the row is
    // hidden, where it does not show.
    m_kind->setTitle(corporate ? QStringLiteral("法人向けで利用") : QStringLiteral("招待ユーザー"));
    m_remaining->setText(m_viewModel.usageBalance().creditStatusText().value_or(QStringLiteral("未取得")));
    m_remaining->setAccessibleName(m_remaining->text());
    m_refreshButton->setEnabled(!m_viewModel.usageBalance().isCreditBalanceLoading());

    // An unlimited or corporate account gets no breakdown even when a balance is there. The error
    // text appears only while the breakdown is hidden, so an ordinary account with a known balance
    // goes on showing its breakdown.
    const bool showsBreakdown = m_viewModel.usageBalance().creditBalance().has_value() && !unlimited && !corporate;
    m_breakdown->setVisible(showsBreakdown);
    if (showsBreakdown)
        rebuildBreakdown();
    const QString error = m_viewModel.usageBalance().creditBalanceErrorText();
    m_balanceError->setText(error);
    m_balanceError->setVisible(!showsBreakdown && !error.isEmpty());

    m_chargeBlock->setVisible(!unlimited && !corporate);
    rebuildProducts();

    m_logoutButton->setEnabled(!busy);
    m_deleteButton->setEnabled(!busy);
    // A confirmation that is already open follows the busy state too: a recognition that starts
    // behind it disables its sign-out button. The button belongs to the box, so the box is checked
    // first.
    if (m_logoutConfirmation) {
        if (m_logoutConfirmButton)
            m_logoutConfirmButton->setEnabled(!busy);
    }
}

// Needs a credit balance, since the optional is dereferenced unchecked; refreshSignedIn() calls
// this only when there is one. The rows are the expiring grants, or a single row saying there are
// none, followed by the time that does not expire.
void AccountSettingsView::rebuildBreakdown()
{
    // takeAt() hands over the layout item but leaves the widget with its parent, so the two are
    // deleted separately. Deleting only the item would leave the old row on the page.
    while (QLayoutItem *item = m_breakdownLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const CreditBalance &balance = *m_viewModel.usageBalance().creditBalance();
    const QList<CreditGrantBalance> grants = expiringGrants(balance.grants);
    for (const CreditGrantBalance &grant : grants) {
        auto *value = new QWidget;
        auto *valueLayout = new QVBoxLayout(value);
        valueLayout->setContentsMargins(0, 0, 0, 0);
        valueLayout->setSpacing(2);
        auto *time = new QLabel(durationText(grant.remainingMilliseconds), value);
        time->setObjectName(QStringLiteral("accountGrantTime"));
        time->setFont(monospacedDigits(time->font()));
        valueLayout->addWidget(time, 0, Qt::AlignRight);
        // Holds for each grant that expiringGrants() lets through; the check guards the
        // dereference below should that selection change.
        if (grant.expiresAt) {
            QLabel *expiry = accountstyle::makeLabel(expiryDateText(*grant.expiresAt) + QStringLiteral("まで"),
                                                     TextStyle::caption, value);
            expiry->setObjectName(QStringLiteral("accountGrantExpiry"));
            expiry->setWordWrap(false);
            accountstyle::makeSecondary(expiry);
            valueLayout->addWidget(expiry, 0, Qt::AlignRight);
        }
        // Aligned at the top, the title is level with the time and not with the middle of the time
        // and its expiry line.
        QWidget *row = formRow(grantTitle(grant), value, m_breakdown, Qt::AlignTop);
        row->setObjectName(QStringLiteral("accountGrantRow"));
        m_breakdownLayout->addWidget(row);
    }
    if (grants.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("なし"));
        accountstyle::makeSecondary(none);
        QWidget *row = formRow(QStringLiteral("期限付き時間"), none, m_breakdown);
        row->setObjectName(QStringLiteral("accountGrantRow"));
        m_breakdownLayout->addWidget(row);
    }
    // Bought time and granted time without an expiry are shown as one sum: 3,600,000 ms bought and
    // 1,800,000 ms granted give 5,400,000 ms, which is 90 minutes.
    auto *purchased = new QLabel(durationText(balance.purchasedMilliseconds + balance.nonExpiringGrantMilliseconds()));
    purchased->setObjectName(QStringLiteral("accountPurchasedTime"));
    purchased->setFont(monospacedDigits(purchased->font()));
    QWidget *row = formRow(QStringLiteral("購入分（無償提供分含む）"), purchased, m_breakdown);
    row->setObjectName(QStringLiteral("accountPurchasedRow"));
    m_breakdownLayout->addWidget(row);
}

// Makes the product buttons anew, in the order of the service configuration. While a checkout is
// starting, all of them are disabled and a busy indicator follows the last one; the refresh on the
// next checkoutChanged signal enables them again once the start is over.
void AccountSettingsView::rebuildProducts()
{
    QLayout *layout = m_products->layout();
    // A click on a product can lead back here through checkoutChanged while the clicked button is
    // still handling it, so the old buttons are deleted later and not at once.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The old indicator was among the widgets just given up, so the pointer must not outlive this
    // point. It stays null unless a checkout is starting.
    m_checkoutBusy = nullptr;
    const bool starting = m_viewModel.usageBalance().isCheckoutStarting();
    for (const CreditPurchaseProduct &product : m_viewModel.account().serviceConfiguration().products) {
        auto *button = new QPushButton(m_products);
        button->setObjectName(QStringLiteral("accountProduct"));
        button->setAutoDefault(false);
        // The button has no text of its own, only labels laid over it, so a screen reader gets its
        // name from here.
        button->setAccessibleName(product.durationText() + QLatin1Char(' ') + product.priceText());
        auto *content = new QVBoxLayout(button);
        content->setContentsMargins(10, 6, 10, 6);
        content->setSpacing(2);
        auto *duration = new QLabel(product.durationText(), button);
        duration->setFont(accountstyle::font(button, TextStyle::body, QFont::DemiBold));
        auto *price = new QLabel(product.priceText(), button);
        price->setFont(accountstyle::font(button, TextStyle::caption));
        for (QLabel *label : {duration, price}) {
            // Lets presses on the labels through to the button under them.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            content->addWidget(label, 0, Qt::AlignHCenter);
        }
        // A push button sizes itself for a text of its own: it is as large as its labels need.
        button->setMinimumSize(content->sizeHint().expandedTo(QSize(112, 0)));
        button->setEnabled(!starting);
        // The handler holds a copy of the product: the reference ends with the loop, and the
        // configuration may have been replaced by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, product] { m_viewModel.usageBalance().startCheckout(product); });
        layout->addWidget(button);
    }
    if (starting) {
        m_checkoutBusy = accountstyle::makeBusyIndicator(m_products);
        layout->addWidget(m_checkoutBusy);
    }
    // The loop at the top took the old stretch out along with the buttons, so a new one is added
    // each time to keep the row at the leading edge.
    static_cast<QHBoxLayout *>(layout)->addStretch(1);
}

// Asks for confirmation in a box that blocks the window but not the program: open() returns at
// once and the answer arrives through buttonClicked. The sign-out itself is carried out by the
// account, and its end is handled in the constructor's second authentication handler.
void AccountSettingsView::confirmLogout()
{
    if (m_logoutConfirmation && m_logoutConfirmation->isVisible())
        return;
    auto *box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("logoutConfirmation"));
    box->setWindowTitle(QStringLiteral("ログアウトしますか？"));
    box->setText(QStringLiteral("ログアウトしますか？"));
    box->setInformativeText(QStringLiteral(
        "ログアウトすると設定画面を閉じ、アカウント作成・ログイン画面に戻ります。再び利用するにはログインが必要です。保存済みのセッションや購入した認識時間は削除されません。"));
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself however it is closed, so each click on the sign-out button gets a new
    // one.
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    QPushButton *cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    QPushButton *logout = box->addButton(QStringLiteral("ログアウト"), QMessageBox::DestructiveRole);
    box->setEscapeButton(cancel);
    // Cancel answers both Escape and Enter, so signing out takes a deliberate choice.
    box->setDefaultButton(cancel);
    // The same condition as in refreshSignedIn(), which keeps the button up to date while the box
    // is open. It is set here as well, because no signal need come after the box has opened.
    logout->setEnabled(!(m_viewModel.hasActiveRecognition() || m_viewModel.account().isAccountRequestRunning()));
    connect(box, &QMessageBox::buttonClicked, this, [this, logout](QAbstractButton *button) {
        if (button != logout)
            return;
        // Set before logout(): if the account signs out within that call, the authentication
        // handler has to find the flag set already, or the callback would not run.
        m_logoutRequested = true;
        m_viewModel.account().logout();
    });
    m_logoutConfirmation = box;
    m_logoutConfirmButton = logout;
    box->open();
}

// A second click while the sheet is open does nothing. The sheet is deleted once it finishes, and
// update() takes it away earlier if the account is signed out.
void AccountSettingsView::openDeletionSheet()
{
    if (m_deletionSheet && m_deletionSheet->isVisible())
        return;
    // A new sheet each time, so that it opens unticked and without an error.
    m_deletionSheet = new DeleteAccountConfirmationView(m_viewModel.account(), window());
    connect(m_deletionSheet, &QDialog::finished, m_deletionSheet, &QObject::deleteLater);
    m_deletionSheet->open();
}

// Keeps the grants that have an expiry date and at least 1 ms left. The date is not compared with
// the clock; the remaining time alone decides. Of a grant without expiry, one with expiry and 0
// ms, and one with expiry and 1 ms, only the last is kept.
QList<CreditGrantBalance> AccountSettingsView::expiringGrants(const QList<CreditGrantBalance> &grants)
{
    QList<CreditGrantBalance> expiring;
    for (const CreditGrantBalance &grant : grants) {
        if (grant.expiresAt && grant.remainingMilliseconds >= 1)
            expiring.append(grant);
    }
    std::stable_sort(expiring.begin(), expiring.end(), &AccountSettingsView::sortGrants);
    return expiring;
}

// Puts the earliest expiry first and lets the id decide between equal dates, so rows keep their
// places from one rebuild to the next even if the grants arrive in another order. Two equal grants
// give false both ways round, as std::stable_sort requires of its comparison.
bool AccountSettingsView::sortGrants(const CreditGrantBalance &first, const CreditGrantBalance &second)
{
    const QDateTime firstExpiry = first.expiresAt.value_or(QDateTime());
    const QDateTime secondExpiry = second.expiresAt.value_or(QDateTime());
    if (firstExpiry != secondExpiry)
        return firstExpiry < secondExpiry;
    return first.id < second.id;
}

// A label on the grant comes before the built-in titles. It is trimmed first, so a label of
// nothing but spaces counts as none. A type not listed here falls through to the general title, so
// a row is never left without one.
QString AccountSettingsView::grantTitle(const CreditGrantBalance &grant)
{
    const QString label = grant.label.value_or(QString()).trimmed();
    if (!label.isEmpty())
        return label;
    if (grant.type == QLatin1String("monthlyFree"))
        return QStringLiteral("毎月の無料時間");
    if (grant.type == QLatin1String("campaign"))
        return QStringLiteral("キャンペーン");
    if (grant.type == QLatin1String("adjustment"))
        return QStringLiteral("特別付与");
    if (grant.type == QLatin1String("purchased"))
        return QStringLiteral("期限付き購入分");
    return QStringLiteral("期限付き時間");
}

QString AccountSettingsView::expiryDateText(const QDateTime &date, const QLocale &locale)
{
    // The locale's short date, widened to a four-digit year and two-digit month and day.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Each pattern matches a whole run of letters, so "yy" becomes "yyyy" once and an existing
    // "yyyy" stays as it is. The locale's order and separators are kept: "M/d/yy" turns into
    // "MM/dd/yyyy", and 3 April then begins with "04/03/".
    format.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    format.replace(QRegularExpression(QStringLiteral("M+")), QStringLiteral("MM"));
    format.replace(QRegularExpression(QStringLiteral("d+")), QStringLiteral("dd"));
    // Converted to local time first, so both the day and the hour are those of the user's time
    // zone; near midnight the day can differ from the one in the stored value.
    return locale.toString(date.toLocalTime(), format + QStringLiteral(" HH:mm"));
}

} // namespace voxlane

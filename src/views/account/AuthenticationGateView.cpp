/*
 * Puts a sign-in gate in front of a widget and switches its view by the account's state: a
 * progress text while restoring, the form while signed out, the content once signed in. Each
 * authenticationChanged runs update(), which works the state out afresh from the account. The
 * content is either adopted ready-made or built once by a callback when it is first needed.
 * m_presentsOverContent decides whether the form sits in a panel over the disabled content or on a
 * stack page of its own.
 */
#include "AuthenticationGateView.h"

#include "AccountAuthenticationForm.h"
#include "AccountViewStyle.h"

#include "viewmodel/Account.h"
#include "views/toolkit/VerticalScrollArea.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlane {
namespace {

constexpr int kSheetWidth = 560;

QScrollArea *makeScrollArea(QWidget *parent)
{
    return new VerticalScrollArea(parent);
}

} // namespace

AuthenticationGateView::AuthenticationGateView(Account &account, bool presentsOverContent,
                                               std::function<QWidget *()> content, QWidget *parent)
    : QWidget(parent), m_account(account), m_presentsOverContent(presentsOverContent),
      m_makeContent(std::move(content)), m_stack(new QStackedLayout(this)), m_restoringPage(new QWidget(this)),
      m_contentPage(new QWidget(this))
{
    setObjectName(QStringLiteral("authenticationGate"));

    // While the stored account is being restored: the progress text, nothing else.
    m_restoringPage->setObjectName(QStringLiteral("authenticationRestoring"));
    auto *restoringLayout = new QVBoxLayout(m_restoringPage);
    restoringLayout->addStretch(1);
    auto *busy = accountstyle::makeBusyIndicator(m_restoringPage);
    restoringLayout->addWidget(busy, 0, Qt::AlignHCenter);
    auto *restoringText = new QLabel(QStringLiteral("ログイン状態を確認しています…"), m_restoringPage);
    restoringText->setObjectName(QStringLiteral("authenticationRestoringText"));
    restoringLayout->addWidget(restoringText, 0, Qt::AlignHCenter);
    restoringLayout->addStretch(1);
    m_stack->addWidget(m_restoringPage);

    m_contentPage->setObjectName(QStringLiteral("authenticationContent"));
    auto *contentLayout = new QVBoxLayout(m_contentPage);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_contentPage);

    if (m_presentsOverContent) {
        // The panel over the content: the content stays visible behind a light cover, and the
        // panel holds the form. Nothing closes it but a completed sign-in.
        m_overlay = new RoundedPanel(
            0,
            [](const QPalette &palette) {
                QColor cover = palette.color(QPalette::Shadow);
                cover.setAlphaF(0.18f);
                return cover;
            },
            this);
        m_overlay->setObjectName(QStringLiteral("authenticationCover"));
        // An explicit hide keeps the cover from appearing together with the gate; update() shows
        // it when the state calls for it.
        m_overlay->hide();
        m_sheet = new RoundedPanel(
            10, [](const QPalette &palette) { return palette.color(QPalette::Window); }, m_overlay);
        m_sheet->setObjectName(QStringLiteral("authenticationSheet"));
        m_sheet->setAccessibleName(QStringLiteral("ログイン"));
        auto *sheetLayout = new QVBoxLayout(m_sheet);
        sheetLayout->setContentsMargins(0, 6, 0, 6);
        m_sheetScroll = makeScrollArea(m_sheet);
        // Without a background of its own the scroll area lets the rounded panel's fill show
        // through; the form host below is treated the same way.
        m_sheetScroll->viewport()->setAutoFillBackground(false);
        sheetLayout->addWidget(m_sheetScroll);
        // Made without a parent because setWidget() below hands it to the scroll area, which then
        // owns it.
        m_formHost = new QWidget;
        m_formHost->setAutoFillBackground(false);
        auto *hostLayout = new QVBoxLayout(m_formHost);
        hostLayout->setContentsMargins(32, 32, 32, 32);
        m_sheetScroll->setWidget(m_formHost);
        m_overlay->installEventFilter(this);
    } else {
        // The form in place of the content, in a column at most 430 wide, centred.
        m_formPage = makeScrollArea(this);
        m_formPage->setObjectName(QStringLiteral("authenticationFormPage"));
        auto *page = new QWidget;
        auto *pageLayout = new QHBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        m_formHost = new QWidget(page);
        // 430 for the column plus the 32 margin on each side, so 494 in all.
        m_formHost->setMaximumWidth(430 + 64);
        auto *column = new QVBoxLayout(m_formHost);
        column->setContentsMargins(32, 32, 32, 32);
        column->setSpacing(18);
        QLabel *intro = accountstyle::makeLabel(
            QStringLiteral("Voxlaneの利用にはログインが必要です。\nアカウントをお持ちでない方は、無料で作成できます。"),
            accountstyle::TextStyle::body, m_formHost);
        intro->setObjectName(QStringLiteral("authenticationIntro"));
        intro->setAlignment(Qt::AlignHCenter);
        accountstyle::makeSecondary(intro);
        column->addWidget(intro);
        pageLayout->addStretch(1);
        // With a stretch of 100 against 1 and 1, the column takes nearly all the width until it
        // reaches its maximum of 494; what is left then goes evenly to both sides and centres it.
        pageLayout->addWidget(m_formHost, 100);
        pageLayout->addStretch(1);
        m_formPage->setWidget(page);
        m_stack->addWidget(m_formPage);
        m_formPage->installEventFilter(this);
    }

    connect(&m_account, &Account::authenticationChanged, this, &AuthenticationGateView::update);
    // The signal reports changes only, so the state the account is already in has to be applied
    // here. No content may have been adopted yet, which is why update() checks m_content.
    update();
}

AuthenticationGateView *AuthenticationGateView::wrapCentralWidget(Account &account, QMainWindow *window,
                                                                  bool presentsOverContent)
{
    // takeCentralWidget() gives the widget up without deleting it, so it can move into the gate.
    // It returns null for a window that has none, and an empty widget then stands in.
    QWidget *central = window->takeCentralWidget();
    auto *gate = new AuthenticationGateView(account, presentsOverContent, {}, window);
    gate->adoptContent(central ? central : new QWidget);
    window->setCentralWidget(gate);
    return gate;
}

AuthenticationGateView *AuthenticationGateView::wrapLayoutWidget(Account &account, QWidget *widget,
                                                                 bool presentsOverContent)
{
    QWidget *parent = widget->parentWidget();
    Q_ASSERT(parent && parent->layout());
    auto *gate = new AuthenticationGateView(account, presentsOverContent, {}, parent);
    // The swap must come before adoptContent(): adopting moves the widget to another parent, which
    // takes it out of this layout, and its place could no longer be found. replaceWidget() returns
    // the old layout item, which the caller owns; deleting it does not delete the widget.
    delete parent->layout()->replaceWidget(widget, gate);
    gate->adoptContent(widget);
    return gate;
}

// Leaves 48 free in the container, within limits of 320 and 680: 600 gives 552, 800 gives 680, and
// 300 gives 320, which is more than the container has.
int AuthenticationGateView::sheetHeight(int containerHeight)
{
    return std::min(std::max(containerHeight - 48, 320), 680);
}

AuthenticationGateView::State AuthenticationGateView::state() const
{
    // Restoring is asked first, so while it lasts the answer of isAuthenticated() does not count.
    if (m_account.isRestoringAuthentication())
        return State::restoring;
    return m_account.isAuthenticated() ? State::signedIn : State::signedOut;
}

// Dropping the callback makes sure that ensureContent() cannot build a second content. The
// update() at the end gives the new content the enabled state and page that fit the account now.
void AuthenticationGateView::adoptContent(QWidget *content)
{
    m_content = content;
    m_makeContent = nullptr;
    m_contentPage->layout()->addWidget(content);
    update();
}

void AuthenticationGateView::addCompanionWidget(QWidget *widget)
{
    m_companions.append(widget);
    update();
}

// Called from within update(), and adoptContent() calls update() again. That inner run finds
// m_content set and does not come back here, so the nesting ends after one level.
void AuthenticationGateView::ensureContent()
{
    if (m_content || !m_makeContent)
        return;
    adoptContent(m_makeContent());
}

void AuthenticationGateView::update()
{
    const State shown = state();
    // Companions are usable only while signed in, so they are disabled during restoring as well.
    // One that was deleted elsewhere reads as null and is skipped.
    for (const QPointer<QWidget> &companion : std::as_const(m_companions)) {
        if (companion)
            companion->setEnabled(shown == State::signedIn);
    }
    switch (shown) {
    case State::restoring:
        showForm(false);
        if (m_overlay)
            m_overlay->hide();
        m_stack->setCurrentWidget(m_restoringPage);
        break;
    case State::signedOut: {
        if (m_presentsOverContent) {
            ensureContent();
            // The cover only hides the content partly; disabling it also keeps the keyboard from
            // reaching it.
            if (m_content)
                m_content->setEnabled(false);
            m_stack->setCurrentWidget(m_contentPage);
            const bool made = showForm(true);
            layOutSheet();
            m_overlay->show();
            // The cover is a sibling of the stack's pages and not a page itself, so it has to be
            // lifted above them.
            m_overlay->raise();
            // Focus moves only for a newly made form. A further authenticationChanged while signed
            // out must not pull the cursor out of the field someone is typing in.
            if (made)
                m_form->focusFirstField();
        } else {
            const bool made = showForm(true);
            m_stack->setCurrentWidget(m_formPage);
            if (made)
                m_form->focusFirstField();
        }
        break;
    }
    case State::signedIn:
        showForm(false);
        if (m_overlay)
            m_overlay->hide();
        ensureContent();
        if (m_content)
            m_content->setEnabled(true);
        m_stack->setCurrentWidget(m_contentPage);
        break;
    }
}

// Returns true only when this call made a form; asking for what is already so changes nothing.
bool AuthenticationGateView::showForm(bool shows)
{
    if (shows == !m_form.isNull())
        return false;
    if (!shows) {
        m_form->hide();
        // The sign-in that removes the form may still be running in one of its handlers, so
        // deletion is deferred. Clearing the pointer at once lets a later call make a new form.
        m_form->deleteLater();
        m_form.clear();
        return false;
    }
    // A new form each time it comes back, so that its own flags start afresh.
    AccountAuthenticationForm::Options options;
    options.allowsDismiss = false;
    options.requiresAuthentication = m_presentsOverContent;
    m_form = new AccountAuthenticationForm(m_account, std::move(options), m_formHost);
    m_formHost->layout()->addWidget(m_form);
    return true;
}

void AuthenticationGateView::layOutSheet()
{
    if (!m_overlay)
        return;
    // No layout manages the cover, so its geometry is set here, on each resize and before it is
    // shown. In a gate of 1000 by 800 the sheet lands at 220, 60 with a size of 560 by 680. The
    // lower limit of 0 keeps its top in view when the gate is lower than the sheet.
    m_overlay->setGeometry(rect());
    const int height = sheetHeight(this->height());
    const int width = kSheetWidth;
    m_sheet->setGeometry((this->width() - width) / 2, std::max(0, (this->height() - height) / 2), width, height);
}

void AuthenticationGateView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutSheet();
}

// Watches the cover or the form page, whichever was built. Qt sends a child its Show event only
// once its parents are visible, so a form prepared in a hidden window gets here when that window
// first opens. The event is passed on in every case.
bool AuthenticationGateView::eventFilter(QObject *watched, QEvent *event)
{
    // Each time the form comes on screen (not when the desktop merely shows the window again),
    // the account form is prepared for registration.
    if ((watched == m_overlay || watched == m_formPage) && event->type() == QEvent::Show && !event->spontaneous()
        && state() == State::signedOut) {
        m_account.presentAccountSheet(AccountMode::registerAccount);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace voxlane

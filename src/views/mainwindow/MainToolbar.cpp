/*
 * Fills the window's toolbar with a badge showing the logo and the active session's title, then a
 * stretch of empty space, then the commands for a new session, word registration and settings. The
 * constructor builds and connects everything, after which signals from the view model and its
 * parts keep the title and the new-session button current. Word registration opens in a popover
 * below its button; its content is handed in separately, and a callback runs after each opening.
 */
#include "MainToolbar.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/Popover.h"
#include "views/toolkit/ScreenPlacement.h"
#include "views/toolkit/AppearanceColors.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// The session badge: a light capsule behind the logo, a divider and the title.
class SessionBadge : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // Centred vertically: in the badge's fixed height of 40, the 36-high capsule starts at y =
        // 2 and leaves 2 below. The radius of 18 is half the height, so both ends are half
        // circles; change the two together.
        const QRectF area(0, (height() - 36) / 2.0, width(), 36);
        capsule.addRoundedRect(area, 18, 18);
        const QColor window = palette().color(QPalette::Window);
        painter.fillPath(capsule, appearance::isDark(palette()) ? window.lighter(130) : QColor::fromRgbF(0.94, 0.94, 0.95));
    }
};

// The product logo: the waveform mark and the name.
QWidget *makeLogo()
{
    // Created without a parent; the caller must put the logo in a layout, which then takes
    // ownership.
    auto *logo = new QWidget;
    logo->setObjectName(QStringLiteral("voxlaneLogo"));
    logo->setAccessibleName(QStringLiteral("Voxlane"));
    // As wide as the mark and the name need in the text size in use; 30 high at the least.
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logo->setMinimumHeight(30);
    auto *row = new QHBoxLayout(logo);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *mark = new PhosphorIconView(PhosphorIcon::waveform, PhosphorIconWeight::bold, 22);
    mark->setColor(QColor(0x2f, 0x7d, 0xe1));
    row->addWidget(mark);
    auto *name = new QLabel(QStringLiteral("Voxlane"));
    QFont font = name->font();
    // Scaled from the inherited size rather than fixed, so the name follows the text size in use:
    // 10 pt becomes 13 pt.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setWeight(QFont::Bold);
    name->setFont(font);
    row->addWidget(name);
    row->addStretch(1);
    return logo;
}

} // namespace

MainToolbar::MainToolbar(MainViewModel &viewModel, QToolBar &toolbar, std::function<void()> openSettings)
    : QObject(&toolbar), m_viewModel(viewModel), m_toolbar(toolbar), m_title(new QLabel)
{
    auto *badge = new SessionBadge;
    badge->setObjectName(QStringLiteral("toolbarSessionBadge"));
    badge->setFixedHeight(40);
    auto *row = new QHBoxLayout(badge);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(8);
    row->addWidget(makeLogo());
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(18);
    appearance::followAppearance(divider, [](QWidget *line) {
        line->setStyleSheet(appearance::isDark(QGuiApplication::palette()) ? QStringLiteral("color: rgba(255, 255, 255, 46);")
                                                                          : QStringLiteral("color: rgba(0, 0, 0, 36);"));
    });
    row->addWidget(divider);
    m_title->setObjectName(QStringLiteral("toolbarSessionTitle"));
    // Without this, a title containing something like <b> would be detected as rich text and lose
    // its tags.
    m_title->setTextFormat(Qt::PlainText);
    // The same 280 is the elision width in refreshTitle(); the two must stay equal, or the label
    // cuts text that was already shortened.
    m_title->setMaximumWidth(280);
    m_title->setProperty("truncatesText", true); // a long session title is cut to the width
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    appearance::setSecondaryText(m_title);
    row->addWidget(m_title);
    toolbar.addWidget(badge);

    auto *spacer = new QWidget;
    // Takes all the spare width, which pushes the actions added after it to the far end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar.addWidget(spacer);
    toolbar.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar.setIconSize(QSize(16, 16));

    PhosphorIconStore &icons = PhosphorIconStore::shared();
    m_newSession = toolbar.addAction(icons.icon(PhosphorIcon::plus, PhosphorIconWeight::bold), QStringLiteral("新しいセッション"));
    m_newSession->setToolTip(QStringLiteral("新しいセッション"));
    m_newSession->setObjectName(QStringLiteral("toolbarNewSession"));
    m_wordRegistration = toolbar.addAction(icons.icon(PhosphorIcon::bookOpenText, PhosphorIconWeight::regular),
                                           QStringLiteral("単語登録"));
    m_wordRegistration->setToolTip(QStringLiteral("単語登録"));
    m_wordRegistration->setObjectName(QStringLiteral("toolbarWordRegistration"));
    m_settings = toolbar.addAction(icons.icon(PhosphorIcon::gear, PhosphorIconWeight::regular), QStringLiteral("設定"));
    m_settings->setToolTip(QStringLiteral("設定"));
    m_settings->setObjectName(QStringLiteral("toolbarSettings"));
    // Runs after the actions are added, because the toolbar has a button for an action only from
    // then on. With auto-repeat off, holding down a shortcut triggers the command once.
    for (QAction *action : {m_newSession, m_wordRegistration, m_settings}) {
        action->setAutoRepeat(false);
        // A toolbar keeps its buttons out of the focus chain; these are the window's main
        // commands, reached with Tab like every other control.
        if (QWidget *button = toolbar.widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    }

    // The parent is whichever window holds the toolbar at this moment, so the toolbar should
    // already be in its window; otherwise window() returns the toolbar itself.
    m_popover = new Popover(toolbar.window());
    m_popover->setObjectName(QStringLiteral("wordRegistrationPopover"));
    m_popover->setAccessibleName(QStringLiteral("単語登録"));
    m_popover->setFixedWidth(390);
    // The click on the button that closes the popover must not open it again.
    m_popover->setAttribute(Qt::WA_NoMouseReplay);
    auto *popoverLayout = new QVBoxLayout(m_popover);
    popoverLayout->setContentsMargins(16, 16, 16, 16);
    popoverLayout->setSpacing(14);

    connect(m_newSession, &QAction::triggered, &viewModel, &MainViewModel::presentNewSessionSheet);
    connect(m_wordRegistration, &QAction::triggered, this, &MainToolbar::toggleWordRegistration);
    connect(m_settings, &QAction::triggered, this, [openSettings] {
        if (openSettings)
            openSettings();
    });
    // Only the new-session action is gated; the other two stay enabled. The state is asked for
    // afresh on each signal connected below, so a further condition in canModifySessions() also
    // needs its change signal connected here.
    const auto refreshEnabled = [this] { m_newSession->setEnabled(m_viewModel.canModifySessions()); };
    for (auto signal : {&Account::authenticationChanged, &Account::accountFormChanged})
        connect(&viewModel.account(), signal, this, refreshEnabled);
    connect(&viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this, refreshEnabled);
    connect(&viewModel, &MainViewModel::activeSessionChanged, this, &MainToolbar::refreshTitle);
    // The signals report only later changes, so the initial state and title are set by hand.
    refreshEnabled();
    refreshTitle();
}

// With no active session the label and tooltip become empty. A title wider than 280 pixels is
// shortened with an ellipsis in the label, while the tooltip and accessible name keep it whole.
void MainToolbar::refreshTitle()
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const QString title = active ? active->title : QString();
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, 280));
    m_title->setToolTip(title);
    m_title->setAccessibleName(QStringLiteral("現在のセッション: ") + title);
}

void MainToolbar::setWordRegistrationContent(QWidget *content)
{
    // The popover becomes the content's parent. A second call adds below the earlier content
    // instead of replacing it.
    m_popover->layout()->addWidget(content);
}

bool MainToolbar::isWordRegistrationPresented() const
{
    return m_popover->isVisible();
}

void MainToolbar::closeWordRegistration()
{
    m_popover->hide();
}

void MainToolbar::toggleWordRegistration()
{
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    QWidget *button = m_toolbar.widgetForAction(m_wordRegistration);
    // The content may have changed since the last opening, and the placement needs the current
    // size.
    m_popover->adjustSize();
    // The toolbar itself serves as the anchor if it has no widget for the action.
    const QWidget &anchor = button ? *button : static_cast<QWidget &>(m_toolbar);
    // Placed before showing so that the popover does not first appear somewhere else.
    placePopupBelow(*m_popover, anchor);
    m_popover->show();
    placePopupBelow(*m_popover, anchor); // with the frame the window system gave it
    // Reached only on opening, once the popover is visible; the closing branch returns earlier.
    // The callback may be left unset.
    if (wordRegistrationDidAppear)
        wordRegistrationDidAppear();
}

} // namespace voxlane

/*
 * Lays out a column of fixed places and decides which part shows in each. The constructor makes an
 * empty holder per place and registers it in m_slotHolders; setSlotContent later fills a holder
 * without touching the stacks. Two independent passes keep the column current: refresh picks
 * header, pane and transcript area from the session, transcripts and display mode, and
 * refreshBanners handles the update banner and the session notice. Both read the whole state again
 * on each signal, so they can be called at any time and in any order.
 */
#include "DetailColumnView.h"

#include "SessionNoticeBanner.h"
#include "StatusLineView.h"
#include "UpdateBannerView.h"

#include "viewmodel/AppUpdateService.h"
#include "viewmodel/MainViewModel.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/windowstate/MainWindowState.h"

#include <QResizeEvent>
#include <QFrame>
#include <QLabel>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlane {

namespace {

// The line has no parent yet; the layout it is added to gives it one.
QFrame *makeDivider()
{
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    return divider;
}

// A holder that lays its one child over its whole area.
QWidget *makeHolder(const QString &name)
{
    auto *holder = new QWidget;
    holder->setObjectName(name);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

} // namespace

// The holders go in before any part exists, so the order in the column is settled here whatever
// order the parts arrive in. The connections come last, then refresh and refreshBanners apply the
// state that no signal has reported yet.
DetailColumnView::DetailColumnView(MainWindowState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_statusLine(new StatusLineView(state.viewModel().statusLine())),
      m_updateBanner(new UpdateBannerView(state.appUpdateService())), m_updateDivider(makeDivider()),
      m_header(new QStackedWidget), m_noticeBanner(new SessionNoticeBanner), m_pane(new QStackedWidget),
      m_toolbarRow(new QStackedWidget), m_area(new QStackedWidget), m_placeholder(new QWidget),
      m_placeholderDescription(new QLabel), m_emptyHint(new QLabel(QStringLiteral("発話はありません。削除直後はCtrl+Zで取り消せます。")))
{
    setObjectName(QStringLiteral("detailColumn"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_statusLine);
    column->addWidget(m_updateBanner);
    column->addWidget(m_updateDivider);

    m_header->setObjectName(QStringLiteral("sessionHeaderBar"));
    // One height for the three headers, so switching between sessions does not move what lies
    // below.
    m_header->setFixedHeight(58);
    for (DetailSlot slot : {DetailSlot::translationHeader, DetailSlot::subtitleHeader, DetailSlot::sessionHeaderActionRow})
        m_header->addWidget(makeArea(m_header, slot));
    column->addWidget(m_header);
    column->addWidget(m_noticeBanner);
    column->addWidget(makeDivider());

    m_pane->setObjectName(QStringLiteral("workspacePane"));
    for (DetailSlot slot : {DetailSlot::mediaSessionPane, DetailSlot::waveformTimelineSection, DetailSlot::inputChannelPane})
        m_pane->addWidget(makeArea(m_pane, slot));
    column->addWidget(m_pane);

    m_toolbarRow->setObjectName(QStringLiteral("transcriptToolbarRow"));
    m_toolbarRow->setMinimumHeight(42);
    // Keeps the row at its size hint. Spare height then goes to m_area, the one widget added to
    // the column with a stretch.
    m_toolbarRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_toolbarRow->addWidget(makeArea(m_toolbarRow, DetailSlot::transcriptPaneToolbar));
    column->addWidget(m_toolbarRow);
    column->addWidget(makeDivider());

    // The placeholder of an empty transcript.
    m_placeholder->setObjectName(QStringLiteral("transcriptPlaceholder"));
    auto *placeholderLayout = new QVBoxLayout(m_placeholder);
    placeholderLayout->addStretch(1);
    auto *bigIcon = new PhosphorIconView(PhosphorIcon::chatText, PhosphorIconWeight::regular, 64);
    appearance::setSecondaryColor(bigIcon);
    placeholderLayout->addWidget(bigIcon, 0, Qt::AlignHCenter);
    auto *placeholderLabel = new QLabel(QStringLiteral("認識結果はここに表示されます"));
    QFont labelFont = placeholderLabel->font();
    labelFont.setPointSizeF(labelFont.pointSizeF() * 1.4);
    labelFont.setWeight(QFont::DemiBold);
    placeholderLabel->setFont(labelFont);
    placeholderLayout->addWidget(placeholderLabel, 0, Qt::AlignHCenter);
    m_placeholderDescription->setObjectName(QStringLiteral("transcriptPlaceholderDescription"));
    appearance::setSecondaryText(m_placeholderDescription);
    placeholderLayout->addWidget(m_placeholderDescription, 0, Qt::AlignHCenter);
    placeholderLayout->addStretch(1);
    m_area->addWidget(m_placeholder);
    m_area->addWidget(makeArea(m_area, DetailSlot::transcriptBrowsingList));
    // The editing table with the hint over its centre; clicks go through the hint.
    auto *editing = new QWidget;
    editing->setObjectName(QStringLiteral("detailSlotEditing"));
    // StackAll shows the table and the hint together, which the box layout of makeHolder cannot
    // do. So this holder is made by hand and must be entered in m_slotHolders here; without the
    // entry setSlotContent and refresh would not find it.
    auto *editingLayout = new QStackedLayout(editing);
    editingLayout->setStackingMode(QStackedLayout::StackAll);
    m_slotHolders.insert(DetailSlot::transcriptEditingTable, editing);
    m_emptyHint->setObjectName(QStringLiteral("emptyTranscriptHint"));
    editingLayout->addWidget(m_emptyHint);
    appearance::setSecondaryText(m_emptyHint);
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_area->addWidget(editing);
    column->addWidget(m_area, 1);

    MainViewModel &viewModel = state.viewModel();
    // Each of these can change the header, the pane, the transcript area or the placeholder's
    // text, and refresh works them out together.
    for (auto signal : {&MainViewModel::activeSessionChanged, &MainViewModel::transcriptsChanged,
                        &MainViewModel::interimTextChanged, &MainViewModel::recognizingChanged})
        connect(&viewModel, signal, this, &DetailColumnView::refresh);
    connect(&viewModel.sessionBanners(), &SessionBanners::changed, this, &DetailColumnView::refreshBanners);
    connect(&viewModel, &MainViewModel::selectedSessionIDChanged, this, &DetailColumnView::refreshBanners);
    connect(&state.appUpdateService(), &AppUpdateService::changed, this, &DetailColumnView::refreshBanners);
    connect(&state, &MainWindowState::transcriptDisplayModeChanged, this, &DetailColumnView::refresh);
    connect(m_noticeBanner, &SessionNoticeBanner::dismissRequested, &state, &MainWindowState::dismissSessionNotice);
    refresh();
    refreshBanners();
}

// Registers a new holder under its slot and returns it. The caller adds it to the stack; the stack
// argument is not used here.
QWidget *DetailColumnView::makeArea(QStackedWidget *, DetailSlot slot)
{
    QWidget *holder = makeHolder(QStringLiteral("detailSlot%1").arg(int(slot)));
    m_slotHolders.insert(slot, holder);
    return holder;
}

// The holder stays in its stack while its content changes, so the page shown remains the same. The
// old content is taken out of m_slotContents before its deletion, so slotContent never returns it
// afterwards. Null content leaves the place empty.
void DetailColumnView::setSlotContent(DetailSlot slot, QWidget *content)
{
    QWidget *holder = m_slotHolders.value(slot);
    if (QWidget *old = m_slotContents.take(slot))
        old->deleteLater();
    if (content) {
        holder->layout()->addWidget(content);
        m_slotContents.insert(slot, content);
        // The table shares its area with the hint and must not cover it.
        if (slot == DetailSlot::transcriptEditingTable)
            m_emptyHint->raise();
    }
}

// Adds the notice's missing height to the layout's minimum. If the message needs 60 pixels at this
// width and the notice's own minimum counts 20, 40 are added; std::max keeps a smaller need from
// shrinking the column. isVisibleTo asks whether the notice would show with the column, so the
// answer also holds before the window is shown.
QSize DetailColumnView::minimumSizeHint() const
{
    QSize minimum = QWidget::minimumSizeHint();
    // A wrapped text counts one line in a layout's minimum; the notice's message needs all of its
    // lines at this width.
    if (m_noticeBanner->isVisibleTo(this) && m_noticeBanner->hasHeightForWidth())
        minimum.rheight() += std::max(0, m_noticeBanner->heightForWidth(width()) - m_noticeBanner->minimumSizeHint().height());
    return minimum;
}

void DetailColumnView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Wrapping depends on the width alone. updateGeometry makes the parent layout ask for
    // minimumSizeHint again; a change of height alone cannot alter that result and is left out.
    if (event->oldSize().width() != width() && m_noticeBanner->isVisibleTo(this))
        updateGeometry();
}

QWidget *DetailColumnView::transcriptArea() const
{
    return m_area;
}

void DetailColumnView::refreshBanners()
{
    const AppUpdateService &updates = m_state.appUpdateService();
    // An update can be available while its banner should not show. The first condition also guards
    // the dereference below.
    const bool showsUpdate = updates.availableUpdate() && updates.shouldShowUpdateBanner();
    if (showsUpdate)
        m_updateBanner->setRelease(*updates.availableUpdate());
    m_updateBanner->setVisible(showsUpdate);
    m_updateDivider->setVisible(showsUpdate);

    const std::optional<SessionBanner> banner = m_state.viewModel().currentSessionBanner();
    // Filled before it is shown, so the message of an earlier session does not appear.
    if (banner)
        m_noticeBanner->setBanner(*banner);
    m_noticeBanner->setVisible(banner.has_value());
}

void DetailColumnView::refresh()
{
    const MainViewModel &viewModel = m_state.viewModel();
    const std::optional<VoxlaneSession> &active = viewModel.activeSession();
    const bool editing = m_state.transcriptDisplayMode() == TranscriptDisplayMode::editing;

    // Also the header when no session is active.
    DetailSlot header = DetailSlot::sessionHeaderActionRow;
    if (active && active->sessionRole == VoxlaneSessionRole::translation)
        header = DetailSlot::translationHeader;
    else if (active && active->sessionRole == VoxlaneSessionRole::subtitle)
        header = DetailSlot::subtitleHeader;
    m_shownHeader = header;
    m_header->setCurrentWidget(m_slotHolders.value(header));

    // The type is checked before the role: a media session gets its own pane even when it is a
    // translation. Another session whose role is not source gets the timeline in both display
    // modes. The mode decides only for what is left: a source session, or no session at all.
    DetailSlot pane = editing ? DetailSlot::waveformTimelineSection : DetailSlot::inputChannelPane;
    if (active && active->sessionType == VoxlaneSessionType::media)
        pane = DetailSlot::mediaSessionPane;
    else if (active && active->sessionRole != VoxlaneSessionRole::source)
        pane = DetailSlot::waveformTimelineSection;
    m_shownPane = pane;
    m_pane->setCurrentWidget(m_slotHolders.value(pane));
    // An empty place takes no height.
    m_pane->setVisible(m_slotContents.contains(pane));
    // The size hint is read at each refresh, so a pane whose content has grown or shrunk gets its
    // new height then.
    m_pane->setFixedHeight(m_slotContents.contains(pane) ? m_slotContents.value(pane)->sizeHint().height() : 0);

    const bool isEmpty = viewModel.sortedTranscripts().isEmpty();
    const QHash<QUuid, QString> &interim = viewModel.interimText();
    // An entry that holds an empty string does not count as text.
    const bool hasInterimText = std::any_of(interim.cbegin(), interim.cend(), [](const QString &text) { return !text.isEmpty(); });
    m_placeholderDescription->setText(viewModel.isRecognizing() ? QStringLiteral("最初の認識結果を待っています…")
                                                                : QStringLiteral("入力を選んで「文字起こしを開始」を押してください。"));
    // The first interim text already replaces the placeholder with the browsing list, before there
    // is an utterance. The reset makes shownTranscriptArea return no slot.
    if (!editing && isEmpty && !hasInterimText) {
        m_shownArea.reset();
        m_area->setCurrentWidget(m_placeholder);
    } else if (!editing) {
        m_shownArea = DetailSlot::transcriptBrowsingList;
        m_area->setCurrentWidget(m_slotHolders.value(DetailSlot::transcriptBrowsingList));
    } else {
        m_shownArea = DetailSlot::transcriptEditingTable;
        QWidget *holder = m_slotHolders.value(DetailSlot::transcriptEditingTable);
        m_area->setCurrentWidget(holder);
        // Interim text does not count here: the hint goes by the utterances alone, so it can show
        // while recognition delivers its first text.
        m_emptyHint->setVisible(isEmpty);
        m_emptyHint->raise();
    }
}

} // namespace voxlane

/*
 * Keeps the live timeline pane in step with the view model. The constructor builds the widgets
 * once and connects change signals to refresh, which reads the whole state again, while playback
 * position changes take the shorter path through refreshPosition. Both do their work only while
 * the pane is visible; otherwise they set m_stale, and showEvent catches up. Two waveform views
 * share one stack: the whole view lives as long as the pane, while the zoomed one is swapped when
 * the selected session changes. Clicks and seeks go out to the workspace state or the playback
 * object, not straight into the labels.
 */
#include "LiveWaveformSection.h"

#include "PlaybackSpeedPicker.h"
#include "PlaybackVolumeControl.h"
#include "WaveformWorkspaceState.h"
#include "WaveformZoomControls.h"
#include "WorkspaceTexts.h"

#include "viewmodel/MainViewModel.h"
#include "views/windowstate/MainWindowState.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/subtitles/SubtitleTimingWaveformView.h"
#include "views/waveform/LayeredAudioTimelineWaveformView.h"
#include "views/toolkit/AppearanceColors.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// Digits take the system's fixed-width font so that a running time does not shift as its figures
// change. The size follows the base font, so 13 points give 11.05. The base must be sized in
// points, because pointSizeF() is -1 for a font sized in pixels.
QFont captionFont(const QFont &base, bool digits)
{
    QFont font = digits ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

void makeSecondary(QWidget *widget)
{
    appearance::setSecondaryText(widget);
}

// A filled circle in a colour.
class ColorDot : public QWidget
{
public:
    // The fixed size must match the 9 by 9 ellipse in paintEvent, or the dot is cut off or sits
    // off centre.
    explicit ColorDot(const QColor &color) : m_color(color) { setFixedSize(9, 9); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle fills its square exactly; an outline would reach past the
        // widget's edge.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(0, 0, 9, 9));
    }

private:
    QColor m_color;
};

} // namespace

// The widgets start without a parent and get one when they are added to a layout or the stack
// below. m_legendLayout is constructed on m_legend, so m_legend must stay declared before it in
// the class.
LiveWaveformSection::LiveWaveformSection(WaveformWorkspaceState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_viewModel(state.viewModel()), m_duration(new QLabel),
      m_zoom(new WaveformZoomControls(state)), m_legend(new QWidget), m_legendLayout(new QHBoxLayout(m_legend)),
      m_placeholder(new QWidget), m_waveformArea(new QWidget), m_waveforms(new QStackedWidget),
      m_whole(new LayeredAudioTimelineWaveformView),
      m_volume(new PlaybackVolumeControl(state.viewModel().playback())), m_playbackRow(new QWidget), m_play(new QPushButton),
      m_speed(new PlaybackSpeedPicker(state.viewModel().playback())), m_position(new QLabel),
      m_selectResult(new QPushButton(QStringLiteral("現在位置の結果を選択")))
{
    setObjectName(QStringLiteral("liveWaveformSection"));
    // The height stays the same whether the placeholder or the waveform area shows, so switching
    // between them does not move the surrounding layout.
    setFixedHeight(sectionHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    auto *title = new PhosphorIconLabel(QStringLiteral("録音波形"), PhosphorIcon::waveform, PhosphorIconWeight::regular, 16);
    QFont headline = title->titleLabel()->font();
    headline.setBold(true);
    title->titleLabel()->setFont(headline);
    header->addWidget(title);
    header->addStretch();
    m_duration->setObjectName(QStringLiteral("liveWaveformDuration"));
    m_duration->setFont(captionFont(font(), true));
    makeSecondary(m_duration);
    header->addWidget(m_duration);
    header->addWidget(m_zoom);
    column->addLayout(header);

    m_legend->setObjectName(QStringLiteral("liveWaveformLegend"));
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    m_legendLayout->setSpacing(16);
    column->addWidget(m_legend);

    // Placeholder.
    m_placeholder->setObjectName(QStringLiteral("liveWaveformPlaceholder"));
    auto *placeholderColumn = new QVBoxLayout(m_placeholder);
    placeholderColumn->addStretch();
    auto *placeholderTitle = new PhosphorIconLabel(QStringLiteral("録音波形がありません"), PhosphorIcon::waveformSlash,
                                                   PhosphorIconWeight::regular, 16);
    // The stretches before and after the two texts centre them vertically, and the alignment
    // centres them across.
    placeholderColumn->addWidget(placeholderTitle, 0, Qt::AlignHCenter);
    auto *placeholderText = new QLabel(QStringLiteral("次回のリアルタイム認識からチャンネル別に保存されます"));
    makeSecondary(placeholderText);
    placeholderColumn->addWidget(placeholderText, 0, Qt::AlignHCenter);
    placeholderColumn->addStretch();
    // The placeholder and the waveform area both have stretch 1, but refresh shows just one of
    // them, so that one gets the height left over.
    column->addWidget(m_placeholder, 1);

    // Waveform and playback.
    auto *area = new QVBoxLayout(m_waveformArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(6);
    auto *waveformRow = new QHBoxLayout;
    waveformRow->setSpacing(10);
    m_whole->setObjectName(QStringLiteral("liveWholeWaveform"));
    // Both handlers make the same seek call. The media card differs here: it passes one call for
    // scrubbing and another for its end.
    m_whole->setSeekHandlers({[this](double fraction) { m_state.seekLiveWaveform(fraction); },
                              [this](double fraction) { m_state.seekLiveWaveform(fraction); }});
    m_waveforms->addWidget(m_whole);
    // Creates the first zoomed view, since refresh uses m_zoomed without a null check.
    replaceZoomedWaveform();
    waveformRow->addWidget(m_waveforms, 1);
    waveformRow->addWidget(m_volume);
    area->addLayout(waveformRow);
    auto *playback = new QHBoxLayout(m_playbackRow);
    playback->setContentsMargins(0, 0, 0, 0);
    m_play->setObjectName(QStringLiteral("livePlayButton"));
    // One call serves the button in both of its states; refresh sets the text and icon from the
    // playback state.
    connect(m_play, &QPushButton::clicked, this, [this] { m_viewModel.playback().restartLiveTimelinePlayback(); });
    playback->addWidget(m_play);
    playback->addWidget(m_speed);
    m_position->setObjectName(QStringLiteral("livePosition"));
    m_position->setFont(captionFont(font(), true));
    makeSecondary(m_position);
    playback->addWidget(m_position);
    playback->addStretch();
    m_selectResult->setObjectName(QStringLiteral("liveSelectResult"));
    connect(m_selectResult, &QPushButton::clicked, this, [this] { m_state.selectResultAtLivePosition(); });
    playback->addWidget(m_selectResult);
    area->addWidget(m_playbackRow);
    column->addWidget(m_waveformArea, 1);

    // These signals can arrive in any order and several for one action. That does no harm, because
    // refresh takes nothing from the signal and reads the current state again.
    connect(&state, &WaveformWorkspaceState::changed, this, &LiveWaveformSection::refresh);
    connect(&state.window(), &MainWindowState::changed, this, &LiveWaveformSection::refresh);
    connect(&m_viewModel.sessionWaveforms(), &SessionWaveforms::liveStripsChanged, this, &LiveWaveformSection::refresh);
    connect(&m_viewModel, &MainViewModel::activeSessionChanged, this, &LiveWaveformSection::refresh);
    connect(&m_viewModel.playback(), &Playback::changed, this, &LiveWaveformSection::refresh);
    connect(&m_viewModel, &MainViewModel::recognizingChanged, this, &LiveWaveformSection::refresh);
    connect(&m_viewModel, &MainViewModel::transcriptsChanged, this, &LiveWaveformSection::refresh);
    connect(&m_viewModel, &MainViewModel::selectedSessionIDChanged, this, &LiveWaveformSection::refresh);
    // The position has its own slot so that playback does not rebuild the legend and reload the
    // waveforms each time it moves.
    connect(&m_viewModel.playback().positions(), &PlaybackPositionState::liveMillisecondsChanged, this,
            &LiveWaveformSection::refreshPosition);
    // A widget is not yet visible in its constructor, so this call only leaves m_stale set; the
    // first showEvent fills the pane.
    refresh();
}

QStringList LiveWaveformSection::legendTexts() const
{
    // findChildren searches at all depths, so it also reaches the labels nested in the channel
    // entries. Labels without text are left out.
    QStringList texts;
    // Every label of the legend shows (new ones from the next event-loop turn on).
    for (QLabel *label : m_legend->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

void LiveWaveformSection::rebuildLegend()
{
    // takeAt hands over the layout item but leaves the widget in place, so both are deleted, the
    // widget first because it is read from the item. The trailing stretch has no widget, and
    // deleting null does nothing. Deleting at once, not later, keeps old labels out of
    // legendTexts.
    while (QLayoutItem *item = m_legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_state.timingViewApplies()) {
        auto add = [this](const QString &text, std::optional<QColor> color) {
            auto *label = new QLabel(text);
            label->setFont(captionFont(font(), false));
            if (color)
                appearance::setReadableText(label, *color);
            m_legendLayout->addWidget(label);
        };
        // No colour is passed for this hint, so it keeps the label's default text colour.
        add(m_state.waveformPages() ? QStringLiteral("右端でページ送り") : QStringLiteral("再生位置が中央"), std::nullopt);
        // In the colours of the bars: the selected utterance orange, the others blue.
        add(QStringLiteral("選択中"), QColor(255, 149, 0));
        add(QStringLiteral("その他の発話"), QColor(0, 122, 255));
    } else {
        for (const LiveSessionWaveformChannel &channel : m_viewModel.sessionWaveforms().liveChannels()) {
            auto *entry = new QWidget;
            auto *row = new QHBoxLayout(entry);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(5);
            // The channel's colour comes without the leading mark that QColor needs: 34C759
            // becomes #34C759.
            row->addWidget(new ColorDot(QColor(QStringLiteral("#") + channel.colorHex)));
            auto *label = new QLabel(channel.label);
            label->setFont(captionFont(font(), false));
            row->addWidget(label);
            m_legendLayout->addWidget(entry);
        }
        // The explanation of the vertical lines appears only when there are boundaries to draw.
        if (!m_viewModel.sessionWaveforms().liveRunBoundaries().isEmpty()) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedHeight(14);
            m_legendLayout->addWidget(divider);
            auto *runs = new PhosphorIconLabel(QStringLiteral("縦線：音声認識開始"), PhosphorIcon::lineVertical,
                                               PhosphorIconWeight::regular, 16);
            runs->titleLabel()->setFont(captionFont(font(), false));
            makeSecondary(runs->titleLabel());
            m_legendLayout->addWidget(runs);
        }
    }
    // Keeps the entries packed to the left. The next rebuild removes this stretch along with them.
    m_legendLayout->addStretch();
}

void LiveWaveformSection::showEvent(QShowEvent *event)
{
    // isVisible() is already true when the show event arrives, so refresh gets past its guard.
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

void LiveWaveformSection::refresh()
{
    // A hidden pane only notes that it is behind: what it shows is rebuilt when it shows.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const qint64 duration = m_viewModel.sessionWaveforms().liveDurationMilliseconds();
    const QList<LiveSessionWaveformChannel> &channels = m_viewModel.sessionWaveforms().liveChannels();
    m_duration->setText(elapsedTimeText(duration));
    m_zoom->setDurationMilliseconds(duration);
    rebuildLegend();

    // One channel with samples is enough: with two channels of which one is empty, the waveform
    // area still shows.
    const bool anyLevels = std::any_of(channels.begin(), channels.end(),
                                       [](const LiveSessionWaveformChannel &channel) { return !channel.samples.isEmpty(); });
    const bool zoomed = m_state.waveformZoomSpan().has_value();
    const bool placeholder = !zoomed && !anyLevels;
    m_placeholder->setVisible(placeholder);
    m_waveformArea->setVisible(!placeholder);

    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    // No selection counts as a value of its own, so going from a session to none also replaces the
    // view. This must come before the calls below, which fill m_zoomed and pick the page shown.
    if (sessionID != m_shownSessionID) {
        m_shownSessionID = sessionID;
        replaceZoomedWaveform();
    }
    m_whole->setChannels(channels);
    m_whole->setRunBoundaries(m_viewModel.sessionWaveforms().liveRunBoundaries());
    // The zoomed view gets its data even while the whole view is on top, so changing the zoom only
    // has to switch pages.
    m_zoomed->setWaveforms(m_viewModel.sessionWaveforms().timingWaveforms());
    m_waveforms->setCurrentWidget(zoomed ? static_cast<QWidget *>(m_zoomed) : m_whole);
    // The taller 110 needs both conditions; a zoomed view to which the timing view does not apply
    // keeps 82.
    m_waveforms->setFixedHeight(zoomed && m_state.timingViewApplies() ? 110 : 82);

    const bool playing = m_viewModel.playback().isLiveTimelinePlaying();
    m_play->setText(playing ? QStringLiteral("一時停止") : QStringLiteral("再生"));
    m_play->setIcon(PhosphorIconStore::shared().icon(playing ? PhosphorIcon::pause : PhosphorIcon::play, PhosphorIconWeight::fill,
                                                     palette().color(QPalette::ButtonText)));
    m_play->setEnabled(m_viewModel.playback().hasLiveTimelinePlayer() && !m_viewModel.isRecognizing());
    m_selectResult->setEnabled(!m_viewModel.sortedTranscripts().isEmpty());
    // Runs last because a zoomed view that was just replaced gets its inputs only here.
    refreshPosition();
}

void LiveWaveformSection::refreshPosition()
{
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    const qint64 duration = m_viewModel.sessionWaveforms().liveDurationMilliseconds();
    const qint64 position = m_viewModel.playback().positions().liveMilliseconds();
    m_position->setText(elapsedTimeText(position));
    // An empty timeline shows no progress and avoids dividing by zero. A position of 30000 in
    // 120000 gives 0.25.
    m_whole->setProgress(duration > 0 ? double(position) / double(duration) : 0.0);
    // Without a zoom span the zoomed view is not on top, so its inputs are left alone; a zoom
    // change comes back here through refresh.
    if (m_state.waveformZoomSpan()) {
        auto seek = [this](double fraction) { m_state.seekLiveWaveform(fraction); };
        m_zoomed->setInputs(m_state.zoomedWaveformInputs(duration, position, seek, seek));
    }
}

void LiveWaveformSection::replaceZoomedWaveform()
{
    auto *zoomed = new SubtitleTimingWaveformView;
    zoomed->setObjectName(QStringLiteral("liveZoomedWaveform"));
    if (m_zoomed) {
        m_waveforms->removeWidget(m_zoomed);
        // Taking the page out of the stack does not delete it. Deferring the deletion keeps the
        // old view alive until control is back in the event loop, in case this call was reached
        // from one of its own handlers. On the first call there is no old view.
        m_zoomed->deleteLater();
    }
    m_zoomed = zoomed;
    m_waveforms->addWidget(m_zoomed);
}

void LiveWaveformSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Mid);
    // The product is 0.1225, a faint tint over whatever lies behind the pane.
    fill.setAlphaF(0.35 * 0.35);
    painter.fillRect(rect(), fill);
}

} // namespace voxlane

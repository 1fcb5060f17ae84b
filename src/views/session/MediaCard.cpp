/*
 * Presents the active session's saved media: its waveform, playback controls and the effective
 * range that trimming sets. State changes lead to refresh, position changes to refreshPosition,
 * and a change between playing and paused updates just the play button and the zoomed inputs.
 * While the card is hidden the first two only set m_stale, which showEvent later resolves. Trim
 * controls lie over both the whole and the zoomed waveform; they report drags to the playback
 * object, and refresh reads the range back from there for both. Starting or stopping recognition,
 * or selecting another session, discards gestures under way.
 */
#include "MediaCard.h"

#include "PlaybackSpeedPicker.h"
#include "PlaybackVolumeControl.h"
#include "WaveformWorkspaceState.h"
#include "WaveformZoomControls.h"
#include "WorkspaceTexts.h"

#include "viewmodel/MainViewModel.h"
#include "views/windowstate/MainWindowState.h"
#include "views/media/MediaTrimControl.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/subtitles/SubtitleTimingWaveformView.h"
#include "views/waveform/AudioTimelineWaveformView.h"
#include "views/toolkit/AppearanceColors.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace voxlane {

namespace {

QFont captionDigits(const QFont &base)
{
    // The fixed-width font keeps times from shifting as their digits change. The size is taken
    // from the base font, which must be sized in points: 13 gives 11.05.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

void makeMediaCardSecondary(QWidget *widget)
{
    appearance::setSecondaryText(widget);
}

// The trim toggle's crop mark (two interlocking right angles) in a colour, 15 points.
QIcon cropIcon(const QColor &color)
{
    QIcon icon;
    // One pixmap for normal and one for double-density screens, 15 and 30 pixels wide. The device
    // pixel ratio lets the same coordinates serve both.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(15, 15) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, so it is cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        // The angles cross at (4, 4) and (11, 11), which gives the interlocking look.
        painter.drawPolyline(QPolygonF({QPointF(4, 1), QPointF(4, 11), QPointF(14, 11)}));
        painter.drawPolyline(QPolygonF({QPointF(1, 4), QPointF(11, 4), QPointF(11, 14)}));
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// m_trim is constructed on m_whole, so m_whole must be initialised first. Members are initialised
// in the order of their declaration in the class, not in the order of this list.
MediaCard::MediaCard(WaveformWorkspaceState &state, QWidget *parent)
    : QFrame(parent), m_state(state), m_viewModel(state.viewModel()),
      m_name(new PhosphorIconLabel(QString(), PhosphorIcon::waveform, PhosphorIconWeight::regular, 16)),
      m_duration(new QLabel), m_zoom(new WaveformZoomControls(state)), m_waveforms(new QStackedWidget),
      m_whole(new AudioTimelineWaveformView), m_trim(new MediaTrimControl(m_whole)),
      m_volume(new PlaybackVolumeControl(state.viewModel().playback())), m_play(new QPushButton),
      m_speed(new PlaybackSpeedPicker(state.viewModel().playback())), m_position(new QLabel), m_internalAudio(new QLabel),
      m_selectResult(new QPushButton(QStringLiteral("現在位置の結果を選択"))), m_trimRow(new QWidget), m_range(new QLabel),
      m_trimToggle(new QToolButton)
{
    setObjectName(QStringLiteral("mediaCard"));
    // The background is drawn in paintEvent instead, so the corners outside the rounded shape show
    // what is behind the card.
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    // Header.
    auto *header = new QHBoxLayout;
    QFont headline = m_name->titleLabel()->font();
    headline.setBold(true);
    m_name->titleLabel()->setFont(headline);
    m_name->setObjectName(QStringLiteral("mediaName"));
    header->addWidget(m_name);
    header->addStretch();
    m_duration->setObjectName(QStringLiteral("mediaDuration"));
    m_duration->setFont(captionDigits(font()));
    makeMediaCardSecondary(m_duration);
    header->addWidget(m_duration);
    header->addWidget(m_zoom);
    column->addLayout(header);

    // Waveform and volume.
    const QColor trackColor(QStringLiteral("#") + QLatin1String(trackColorHex));
    auto *waveformRow = new QHBoxLayout;
    waveformRow->setSpacing(10);
    m_whole->setObjectName(QStringLiteral("mediaWholeWaveform"));
    m_whole->setColor(trackColor);
    // Scrubbing and its end are separate calls for media. The zoomed view gets the same pair in
    // refreshZoomedInputs, so both views seek alike.
    m_whole->setSeekHandlers({[this](double fraction) { m_state.scrubMediaTimeline(fraction); },
                              [this](double fraction) { m_state.endMediaTimelineScrub(fraction); }});
    // A drag changes the range in the playback object, which is its one source: refresh reads it
    // back from there for the label and both trim controls.
    m_trim->onChange = [this](qint64 start, qint64 end) { m_viewModel.playback().setMediaTrim(start, end); };
    m_waveforms->addWidget(m_whole);
    m_waveforms->setFixedHeight(waveformHeight);
    waveformRow->addWidget(m_waveforms, 1);
    waveformRow->addWidget(m_volume);
    column->addLayout(waveformRow);

    // Playback row.
    auto *playback = new QHBoxLayout;
    m_play->setObjectName(QStringLiteral("mediaPlayButton"));
    // The same call without arguments serves both states of the button; refreshPlayButton sets
    // what it shows.
    connect(m_play, &QPushButton::clicked, this, [this] { m_viewModel.playback().seekMediaPlayback(); });
    playback->addWidget(m_play);
    playback->addWidget(m_speed);
    m_position->setObjectName(QStringLiteral("mediaPosition"));
    m_position->setFont(captionDigits(font()));
    makeMediaCardSecondary(m_position);
    playback->addWidget(m_position);
    m_internalAudio->setText(QStringLiteral("内部保存音声"));
    m_internalAudio->setObjectName(QStringLiteral("mediaInternalAudio"));
    makeMediaCardSecondary(m_internalAudio);
    playback->addWidget(m_internalAudio);
    playback->addStretch();
    m_selectResult->setObjectName(QStringLiteral("mediaSelectResult"));
    connect(m_selectResult, &QPushButton::clicked, this, [this] { m_state.selectResultAtMediaPosition(); });
    playback->addWidget(m_selectResult);
    // The range label and the toggle share a widget of their own, so refresh can hide them
    // together while refreshRangeFit hides just the label.
    auto *trimRow = new QHBoxLayout(m_trimRow);
    trimRow->setContentsMargins(0, 0, 0, 0);
    trimRow->setSpacing(8);
    m_range->setObjectName(QStringLiteral("mediaEffectiveRange"));
    m_range->setFont(captionDigits(font()));
    makeMediaCardSecondary(m_range);
    trimRow->addWidget(m_range);
    m_trimToggle->setObjectName(QStringLiteral("mediaTrimToggle"));
    m_trimToggle->setFixedSize(24, 22);
    m_trimToggle->setAutoRaise(true);
    connect(m_trimToggle, &QToolButton::clicked, this, [this] { m_state.toggleMediaTrim(); });
    trimRow->addWidget(m_trimToggle);
    playback->addWidget(m_trimRow);
    column->addLayout(playback);

    connect(&state, &WaveformWorkspaceState::changed, this, &MediaCard::refresh);
    connect(&state.window(), &MainWindowState::changed, this, &MediaCard::refresh);
    connect(&m_viewModel, &MainViewModel::activeSessionChanged, this, &MediaCard::refresh);
    connect(&m_viewModel.sessionWaveforms(), &SessionWaveforms::mediaWaveformChanged, this, &MediaCard::refresh);
    connect(&m_viewModel, &MainViewModel::selectedSessionIDChanged, this, &MediaCard::refresh);
    connect(&m_viewModel.playback(), &Playback::changed, this, &MediaCard::refresh);
    connect(&m_viewModel, &MainViewModel::recognizingChanged, this, &MediaCard::refresh);
    connect(&m_viewModel, &MainViewModel::transcriptsChanged, this, &MediaCard::refresh);
    connect(&m_viewModel.playback().positions(), &PlaybackPositionState::mediaMillisecondsChanged, this,
            &MediaCard::refreshPosition);
    // Unlike refresh, this also runs while the card is hidden. Without a zoom span the second call
    // returns at once.
    connect(&m_viewModel.playback().activeTranscripts(), &PlaybackActiveTranscriptState::mediaPlayingChanged, this, [this] {
        refreshPlayButton();
        refreshZoomedInputs();
    });
    // refresh uses m_zoomed without a null check, so the view must exist first. The refresh that
    // follows returns early, as the card is not visible yet, and the first showEvent does the
    // work.
    replaceZoomedWaveform();
    refresh();
}

qint64 MediaCard::duration() const
{
    const auto &session = m_viewModel.activeSession();
    // Without an active session the length is 0, so callers must not divide by it unchecked.
    return session ? session->durationMilliseconds : 0;
}

void MediaCard::showEvent(QShowEvent *event)
{
    // The card already counts as visible here, so refresh does not turn back at its guard.
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

void MediaCard::refresh()
{
    // A hidden pane only notes that it is behind: what it shows is rebuilt when it shows.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const auto &session = m_viewModel.activeSession();
    const qint64 d = duration();
    const bool recognizing = m_viewModel.isRecognizing();
    // No session counts as a source, so the trim controls are offered then too. The overlay
    // factory in replaceZoomedWaveform follows the same rule.
    const bool isSource = !session || session->sessionRole == VoxlaneSessionRole::source;
    const bool editing = m_state.window().transcriptDisplayMode() == TranscriptDisplayMode::editing;

    // The gestures under way belong to one session and to one state of recognition: starting or
    // stopping a recognition, or selecting another session, drops them.
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    if (recognizing != m_wasRecognizing || sessionID != m_shownSessionID) {
        m_wasRecognizing = recognizing;
        m_shownSessionID = sessionID;
        // The control over the whole waveform stays for the life of the card, so its drag has to
        // be cancelled. The one over the zoomed waveform goes away with the view replaced next.
        m_trim->cancelDrag();
        replaceZoomedWaveform();
    }
    setEnabled(!recognizing);
    // Disabling stops the controls from reacting; this attribute also lets mouse events pass
    // through the card to the widgets beneath it. Both are undone by the refresh after recognition
    // ends.
    setAttribute(Qt::WA_TransparentForMouseEvents, recognizing);

    m_name->setTitle(session && session->mediaSource ? session->mediaSource->displayName : QStringLiteral("保存音声"));
    m_duration->setText(elapsedTimeText(d));
    m_zoom->setDurationMilliseconds(d);

    const QList<double> &samples = m_viewModel.sessionWaveforms().mediaWaveform();
    m_whole->setSamples(samples);
    // The saved audio is one waveform covering the whole length, from 0 to d, in the same colour
    // as the whole view.
    m_zoomed->setWaveforms({SubtitleTimingWaveform{0, d, samples, QString::fromLatin1(trackColorHex)}});
    const VoxlaneSession::TrimRange range = m_viewModel.playback().mediaTrimRange();
    m_trim->setVisible(isSource);
    m_trim->setRange(d, range.startMilliseconds, range.endMilliseconds);
    // The whole waveform starts at 0 and passes no span, whereas configureZoomedTrim passes the
    // start and span of the visible stretch.
    m_trim->setViewport(0, std::nullopt);
    m_trim->setShowsHandles(m_state.showsMediaTrimHandles());
    // The factory can return no overlay, so this may be null. An existing overlay is updated in
    // place, not built anew.
    if (QWidget *overlay = m_zoomed->mediaTrimOverlay()) {
        const SubtitleTimingViewport window = m_zoomed->viewport();
        configureZoomedTrim(overlay, window.startMilliseconds(), window.spanMilliseconds);
    }
    m_waveforms->setCurrentWidget(m_state.waveformZoomSpan() ? static_cast<QWidget *>(m_zoomed) : m_whole);

    m_internalAudio->setVisible(!session || !session->mediaSource);
    // This button and the trim row never show together: editing shows the button and hides the
    // row, and outside editing the row appears for a source.
    m_selectResult->setVisible(editing);
    m_selectResult->setEnabled(!m_viewModel.sortedTranscripts().isEmpty());
    m_trimRow->setVisible(!editing && isSource);
    m_range->setText(QStringLiteral("有効範囲 ") + elapsedTimeText(range.startMilliseconds) + QStringLiteral("〜")
                     + elapsedTimeText(range.endMilliseconds));
    const bool trimShown = m_state.showsMediaTrim();
    // The colour is painted into the pixmaps, so a changed state needs a new icon.
    m_trimToggle->setIcon(cropIcon(trimShown ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText)));
    m_trimToggle->setAccessibleName(trimShown ? QStringLiteral("トリミングを非表示") : QStringLiteral("トリミングを表示"));
    m_trimToggle->setToolTip(trimShown ? QStringLiteral("トリミングを非表示（指定範囲は保持）") : QStringLiteral("トリミングを表示"));
    // Must follow the lines above, because the fit depends on the range text and on whether the
    // select button is visible.
    refreshRangeFit();
    refreshPlayButton();
    // Runs last so that a newly replaced zoomed view receives its inputs.
    refreshPosition();
}

void MediaCard::refreshPosition()
{
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    const qint64 d = duration();
    const qint64 position = m_viewModel.playback().positions().mediaMilliseconds();
    m_position->setText(elapsedTimeText(position));
    // A length of 0 gives no progress and no division by zero; 15000 of 60000 gives 0.25.
    m_whole->setProgress(d >= 1 ? double(position) / double(d) : 0.0);
    refreshZoomedInputs();
}

void MediaCard::refreshZoomedInputs()
{
    // With no zoom span the whole waveform is on top. Setting a span leads here again through
    // refresh.
    if (!m_state.waveformZoomSpan())
        return;
    m_zoomed->setInputs(m_state.zoomedWaveformInputs(
        duration(), m_viewModel.playback().positions().mediaMilliseconds(),
        [this](double fraction) { m_state.scrubMediaTimeline(fraction); },
        [this](double fraction) { m_state.endMediaTimelineScrub(fraction); }));
}

void MediaCard::replaceZoomedWaveform()
{
    auto *zoomed = new SubtitleTimingWaveformView;
    zoomed->setObjectName(QStringLiteral("mediaZoomedWaveform"));
    // The effective range over the zoomed stretch: a source session's (or with no session).
    zoomed->setMediaTrimOverlayFactory([this](qint64 viewportStart, qint64 viewportSpan, QWidget *area) -> QWidget * {
        // The session is looked up when the overlay is requested, not when the factory is set, so
        // the answer fits the session active at that moment.
        const auto &session = m_viewModel.activeSession();
        if (session && session->sessionRole != VoxlaneSessionRole::source)
            return nullptr;
        auto *trim = new MediaTrimControl(area);
        trim->setObjectName(QStringLiteral("mediaZoomedTrimControl"));
        trim->onChange = [this](qint64 start, qint64 end) { m_viewModel.playback().setMediaTrim(start, end); };
        // Sets range, viewport and handles before the control is handed over, so it does not
        // depend on a later refresh to be right.
        configureZoomedTrim(trim, viewportStart, viewportSpan);
        return trim;
    });
    // The old view leaves the stack now but is deleted from the event loop, so it outlives a
    // handler of its own that may have led here. The new page is not brought to the front; refresh
    // chooses the page.
    if (m_zoomed) {
        m_waveforms->removeWidget(m_zoomed);
        m_zoomed->deleteLater();
    }
    m_zoomed = zoomed;
    m_waveforms->addWidget(m_zoomed);
}

void MediaCard::configureZoomedTrim(QWidget *overlay, qint64 viewportStart, qint64 viewportSpan) const
{
    // The overlay arrives as a plain widget. The cast gives null for null or for another type, and
    // then nothing is changed.
    auto *trim = qobject_cast<MediaTrimControl *>(overlay);
    if (!trim)
        return;
    const VoxlaneSession::TrimRange range = m_viewModel.playback().mediaTrimRange();
    trim->setRange(duration(), range.startMilliseconds, range.endMilliseconds);
    // Milliseconds on the media timeline: a start of 20000 with a span of 10000 covers 20000 to
    // 30000.
    trim->setViewport(viewportStart, viewportSpan);
    trim->setShowsHandles(m_state.showsMediaTrimHandles());
}

void MediaCard::refreshPlayButton()
{
    const bool playing = m_viewModel.playback().activeTranscripts().isMediaPlaying();
    m_play->setText(playing ? QStringLiteral("一時停止") : QStringLiteral("再生"));
    m_play->setIcon(PhosphorIconStore::shared().icon(playing ? PhosphorIcon::pause : PhosphorIcon::play, PhosphorIconWeight::fill,
                                                     palette().color(QPalette::ButtonText)));
    // Playing needs a loaded player and is barred during recognition, whatever the text says.
    m_play->setEnabled(m_viewModel.playback().hasMediaPlayer() && !m_viewModel.isRecognizing());
}

void MediaCard::refreshRangeFit()
{
    // The effective range gives way before the toggle when the row runs out of room.
    const int needed = m_range->sizeHint().width() + 8 + m_trimToggle->width();
    // The 28 is the card's left and right margins, and the 40 a further allowance. With play 80,
    // speed 90, position 60 and no select button, a width of 600 leaves 302, enough for a range of
    // 180 plus 8 plus 24, which is 212. A width of 500 leaves 202, and the label is hidden.
    const int room = width() - 28 - m_play->sizeHint().width() - m_speed->width() - m_position->sizeHint().width()
                     - (m_selectResult->isVisible() ? m_selectResult->sizeHint().width() : 0) - 40;
    m_range->setVisible(needed <= room);
}

void MediaCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Mid);
    // The product is 0.1225, the same faint tint as the live section's.
    fill.setAlphaF(0.35 * 0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

void MediaCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A new width sends none of the signals connected above, so the fit is worked out again here;
    // nothing else depends on the width.
    refreshRangeFit();
}

} // namespace voxlane

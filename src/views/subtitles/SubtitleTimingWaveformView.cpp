/*
 * Shows a time window of a recording as waveform strips with a time grid, utterance bars and a
 * playback line, and turns pointer, wheel and scroller input into changes of that window, the
 * selection or the timing. The drawing surface keeps only the press position; gestures go to
 * m_state together with a copy of m_inputs, and painting reads both back. After a change to
 * either, refresh() has to run, as it brings the trim overlay, scroller, descriptions and picture
 * into line. New inputs enter through setInputs(), which also tells m_state what they replaced.
 */
#include "SubtitleTimingWaveformView.h"

#include "views/waveform/WaveformColumns.h"
#include "views/waveform/WaveformHorizontalScroller.h"
#include "views/waveform/WaveformWheelInput.h"

#include "model/ColorHex.h"
#include "model/GraphemeClusters.h"
#include "subtitles/WaveformTimeText.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {

// Blue marks the utterances that are not selected, orange the selected one, and red the playback
// position. The tooltip names these colours, so they have to change together.
const QColor kBarBlue(0, 122, 255);
const QColor kBarOrange(255, 149, 0);
const QColor kPlaybackRed(255, 59, 48);

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

QColor stripColor(const QString &hex)
{
    const RgbColor c = colorFromHex(hex);
    // The alpha of 0.8 lets overlapping strips show through one another.
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 0.8f);
}

} // namespace

// The drawing surface with the pointer gesture and hovering; the state lives in the view.
class SubtitleTimingWaveformArea : public QWidget
{
public:
    // The view is still constructing its members when it creates this surface, so the constructor
    // may keep the reference but must not read through it. Mouse tracking delivers moves without a
    // pressed button, which the hover cursor needs.
    explicit SubtitleTimingWaveformArea(SubtitleTimingWaveformView &view) : QWidget(&view), m_view(view)
    {
        setMouseTracking(true);
        setMinimumHeight(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // The message drawn without waveform data.
    static QString emptyMessage() { return QStringLiteral("波形データがありません"); }
    QFont emptyMessageFont() const
    {
        return withDesignTextSize(font(), 10);
    }
    // Never narrower than the message it may show.
    QSize minimumSizeHint() const override
    {
        return QSize(QFontMetrics(emptyMessageFont()).horizontalAdvance(emptyMessage()) + 2 * 8, 60);
    }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressLocation = event->position();
        m_pressed = true;
        // Passing a local copy keeps the inputs steady for the whole call, even if it leads back
        // into setInputs() and replaces m_inputs.
        const SubtitleTimingWaveformInputs inputs = m_view.m_inputs;
        // A press is reported as a move of zero distance, so a plain click takes effect at once
        // and not only after the pointer travels.
        m_view.m_state.move(inputs, m_pressLocation, m_pressLocation, width());
        m_view.refresh();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_pressed) {
            const SubtitleTimingWaveformInputs inputs = m_view.m_inputs;
            // The start point stays the press position, so m_state sees the whole gesture each
            // time and not the step since the last event.
            m_view.m_state.move(inputs, m_pressLocation, event->position(), width());
            m_view.refresh();
        }
        updateCursor(event->position());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release without a left press seen here is ignored, so m_state.release() runs once per
        // gesture at most.
        if (event->button() != Qt::LeftButton || !m_pressed)
            return;
        m_pressed = false;
        const SubtitleTimingWaveformInputs inputs = m_view.m_inputs;
        m_view.m_state.release(inputs, m_pressLocation, event->position(), width());
        setCursor(Qt::ArrowCursor);
        m_view.refresh();
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (m_view.m_trimOverlay)
            m_view.m_trimOverlay->setGeometry(rect());
    }
    void leaveEvent(QEvent *) override
    {
        // During a timing drag the pointer may leave the surface, and the resize cursor should
        // stay until the release.
        if (!m_view.m_state.timingDrag())
            setCursor(Qt::ArrowCursor);
    }

private:
    void updateCursor(QPointF at)
    {
        switch (m_view.m_state.hoverCursor(m_view.m_inputs, at.x(), at.y(), width())) {
        case SubtitleTimingWaveformState::Cursor::resizeHorizontal:
            setCursor(Qt::SizeHorCursor);
            break;
        case SubtitleTimingWaveformState::Cursor::pointingHand:
            setCursor(Qt::PointingHandCursor);
            break;
        case SubtitleTimingWaveformState::Cursor::arrow:
            setCursor(Qt::ArrowCursor);
            break;
        }
    }

    void drawStrips(QPainter &painter, const SubtitleTimingViewport &viewport, double w, double middle, double amplitude);
    void drawGrid(QPainter &painter, const SubtitleTimingViewport &viewport, double w, double h, double top, double bottom);
    void drawBar(QPainter &painter, const SubtitleTimingViewport &viewport, const TranscriptItem &item, const QColor &color,
                 bool selected, double w);

    SubtitleTimingWaveformView &m_view;
    QPointF m_pressLocation;
    bool m_pressed = false;
};

// Reduces each strip to one peak per logical pixel column and draws the columns mirrored around
// middle. Take a window from 0 to 10000 ms on 100 columns and a strip of 1000 samples over 10000
// ms, starting at 250 ms. Column 2 covers 200 to 300 ms, is cut to 250 to 300, and takes the peak
// of samples 0 to 4.
void SubtitleTimingWaveformArea::drawStrips(QPainter &painter, const SubtitleTimingViewport &viewport, double w,
                                            double middle, double amplitude)
{
    const double start = double(viewport.startMilliseconds());
    const double span = double(viewport.spanMilliseconds);
    const qint64 columns = std::max<qint64>(qint64(w), 1);
    for (const SubtitleTimingWaveform &strip : m_view.m_waveforms) {
        const qint64 count = strip.samples.size();
        const double offset = double(strip.offsetMilliseconds);
        const double length = double(strip.durationMilliseconds);
        // Empty strips are skipped, which also keeps the divisions by length below valid.
        if (count == 0 || length <= 0)
            continue;
        QList<double> halves(columns, -1.0); // negative: no column there
        for (qint64 c = 0; c < columns; ++c) {
            const double t0 = std::max(start + span * double(c) / double(columns), offset);
            const double t1 = std::min(start + span * double(c + 1) / double(columns), offset + length);
            if (t0 >= t1)
                continue;
            const qint64 i0 = std::clamp<qint64>(qint64(std::floor((t0 - offset) * double(count) / length)), 0, count - 1);
            const qint64 i1 = qint64(std::ceil((t1 - offset) * double(count) / length));
            // Zoomed in far enough, a column covers less than one sample. The range then still
            // holds sample i0, so the waveform has no gaps, and it never runs past the last
            // sample.
            const qint64 end = std::min(std::max(i1, i0 + 1), count);
            double peak = strip.samples.at(i0);
            for (qint64 i = i0 + 1; i < end; ++i)
                peak = std::max(peak, strip.samples.at(i));
            // Half the column height. With an amplitude of 40, a peak of 0.5 gives 20 and a peak
            // of 0.005 gives 0.2, raised to 0.5 so that silence still draws a thin line. Peaks
            // above 1 are cut to the amplitude, and a negative or NaN peak fails both tests and
            // keeps 0.5.
            double half = 0.5;
            if (peak >= 1)
                half = amplitude;
            else if (peak >= 0)
                half = std::max(peak * amplitude, 0.5);
            halves[c] = half;
        }
        // Written as pixels: far cheaper than stroking a path of a segment per column.
        const qreal ratio = devicePixelRatioF();
        // Sized in device pixels so that it stays sharp on scaled displays; the ratio set below
        // maps it back to logical size. A surface of zero width or height gives a null image,
        // which is skipped.
        QImage image((QSizeF(width(), height()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        drawWaveformColumns(image, halves, middle, Qt::transparent, stripColor(strip.colorHex));
        painter.drawImage(QPointF(0, 0), image);
    }
}

void SubtitleTimingWaveformArea::drawGrid(QPainter &painter, const SubtitleTimingViewport &viewport, double w, double h,
                                          double top, double bottom)
{
    const auto [interval, withMilliseconds] = SubtitleTimingWaveformView::gridInterval(viewport.spanMilliseconds);
    const qint64 start = viewport.startMilliseconds();
    // The window can reach beyond the recording, so the grid stops at its end and, through the
    // clamp of start below, begins no earlier than 0.
    const qint64 last = std::min(viewport.endMilliseconds(), m_view.m_inputs.durationMilliseconds);
    const double margin = withMilliseconds ? 34 : 24;
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QFont font = withDesignTextSize(this->font(), 9);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // Rounds up to the next multiple of the interval, so lines stay on round times while the
    // window scrolls. A start of 1300 with an interval of 500 gives (1300 + 499) / 500 = 3, hence
    // 1500.
    const qint64 first = (std::max<qint64>(start, 0) + interval - 1) / interval * interval;
    for (qint64 t = first; t <= last; t += interval) {
        const double x = double(t - start) / double(viewport.spanMilliseconds) * w;
        painter.setPen(QPen(withOpacity(secondary, 0.2), 1));
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        const QString label = waveformTimeText(t, withMilliseconds);
        // Keeps labels near the edges inside the surface while their line stays at x. At a width
        // of 300 and a margin of 34, centres lie between 34 and 266.
        const double centre = std::min(w - margin, std::max(x, margin));
        const double labelWidth = metrics.horizontalAdvance(label);
        painter.setPen(secondary);
        painter.drawText(QRectF(centre - labelWidth / 2 - 1, h - 7 - metrics.height() / 2, labelWidth + 2, metrics.height()),
                         Qt::AlignCenter, label);
    }
}

void SubtitleTimingWaveformArea::drawBar(QPainter &painter, const SubtitleTimingViewport &viewport,
                                         const TranscriptItem &item, const QColor &color, bool selected, double w)
{
    // The times come from m_state and not from the item, so the state decides where a bar stands.
    // A bar wholly outside the window has no fractions and is not drawn.
    const auto [startTime, endTime] = m_view.m_state.barTimes(item);
    const auto fractions = viewport.visibleFractions(startTime, endTime);
    if (!fractions)
        return;
    const double x0 = fractions->first * w;
    // At least one pixel wide, so a very short utterance remains visible in a long window.
    const double barWidth = std::max((fractions->second - fractions->first) * w, 1.0);
    const QRectF rect(x0, kTimingBarTop, barWidth, kTimingBarBottom - kTimingBarTop);
    QPainterPath shape;
    shape.addRoundedRect(rect, 3, 3);
    painter.fillPath(shape, withOpacity(color, 0.85));

    QFont font = withDesignTextSize(this->font(), 10);
    font.setWeight(QFont::Medium);
    // The label leaves 4 pixels free at each end: a bar of 50 gets at most 42 of text, starting at
    // x0 + 4.
    if (const auto label = SubtitleTimingWaveformView::barLabel(item.displayText(), std::max(barWidth - 8, 0.0), QFontMetricsF(font))) {
        painter.save();
        // Intersecting keeps the rounded clip set in paintEvent(), and the restore below brings
        // that clip back for the next bar.
        painter.setClipRect(rect, Qt::IntersectClip);
        painter.setFont(font);
        // White or dark, whichever reads on the bar (its colour at 0.85 over the window).
        const QColor window = palette().color(QPalette::Window);
        // The contrast has to be judged on the colour that is seen, so the translucent bar is
        // mixed with the window colour by hand. The red part of kBarBlue is 0, which over a white
        // window becomes 0.15.
        const QColor fill = QColor::fromRgbF(color.redF() * 0.85f + window.redF() * 0.15f,
                                             color.greenF() * 0.85f + window.greenF() * 0.15f,
                                             color.blueF() * 0.85f + window.blueF() * 0.15f);
        painter.setPen(appearance::textOn(fill));
        painter.drawText(QRectF(x0 + 4, 9.5 - 8, std::max(barWidth - 4, 1.0), 16), Qt::AlignLeft | Qt::AlignVCenter, *label);
        painter.restore();
    }

    // Handles appear only when timingBounds is set, the same condition that makes the tooltip
    // mention dragging the ends.
    if (!selected || !m_view.m_inputs.timingBounds)
        return;
    const double start = double(viewport.startMilliseconds());
    const double span = double(viewport.spanMilliseconds);
    for (qint64 t : {startTime, endTime}) {
        // An end outside the window gets no handle, so a bar cut off by the edge does not look as
        // if it ended there.
        const double f = (double(t) - start) / span;
        if (f < 0 || f > 1)
            continue;
        // The handle is 4 wide, so its centre stays 2 away from both edges and the whole handle is
        // visible even at f = 0.
        const double x = std::min(w - 2, std::max(f * w, 2.0));
        QPainterPath handle;
        handle.addRoundedRect(QRectF(x - 2, 3, 4, 13), 1, 1);
        painter.fillPath(handle, Qt::white);
    }
}

void SubtitleTimingWaveformArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SubtitleTimingWaveformInputs &inputs = m_view.m_inputs;
    const SubtitleTimingViewport viewport = m_view.viewport();
    const double w = width();
    const double h = height();
    const bool bars = inputs.showsBars();
    // Bars take the strip above 21 and grid labels the lowest 18 pixels. At a height of 100 with
    // bars, the waveform runs from 21 to 82, with its middle at 51.5 and an amplitude of 61 * 0.43
    // = 26.23.
    const double top = bars ? 21 : 4;
    const double bottom = h - 18;
    const double middle = (bottom + top) / 2;
    const double amplitude = std::max((bottom - top) * 0.43, 1.0);
    const QColor secondary = palette().color(QPalette::PlaceholderText);

    QPainterPath background;
    background.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    painter.fillPath(background, withOpacity(secondary, 0.08));
    painter.setClipPath(background);

    // Everything inside divides by the span, so an empty window shows only the background and
    // possibly the message.
    if (viewport.spanMilliseconds > 0) {
        drawStrips(painter, viewport, w, middle, amplitude);
        drawGrid(painter, viewport, w, h, top, bottom);
        if (bars) {
            // The selection is dereferenced on the strength of showsBars() alone, so that must be
            // true only when a selection is set.
            const std::optional<QUuid> selectedID =
                inputs.selection->selected ? std::optional(inputs.selection->selected->id) : std::nullopt;
            for (const TranscriptItem &item : inputs.selection->visibleItems(viewport))
                if (item.id != selectedID)
                    drawBar(painter, viewport, item, kBarBlue, false, w);
            // Drawn after the others so that neighbouring bars cannot cover the selected one or
            // its handles.
            if (inputs.selection->selected)
                drawBar(painter, viewport, *inputs.selection->selected, kBarOrange, true, w);
        }
        // The line is left out when playback is outside the window, not pinned to an edge.
        const double f = double(inputs.playbackMilliseconds - viewport.startMilliseconds()) / double(viewport.spanMilliseconds);
        if (f >= 0 && f <= 1) {
            painter.setPen(QPen(kPlaybackRed, 1.5));
            painter.drawLine(QPointF(f * w, top), QPointF(f * w, bottom));
        }
    }

    // True as soon as one strip has samples; with no strips at all it is false and the message
    // appears.
    const bool anySamples = std::any_of(m_view.m_waveforms.cbegin(), m_view.m_waveforms.cend(),
                                        [](const SubtitleTimingWaveform &s) { return !s.samples.isEmpty(); });
    if (!anySamples) {
        painter.setFont(emptyMessageFont());
        painter.setPen(secondary);
        painter.drawText(QRectF(0, middle - 10, w, 20), Qt::AlignCenter, emptyMessage());
    }
}

SubtitleTimingWaveformView::SubtitleTimingWaveformView(QWidget *parent)
    : QWidget(parent), m_area(new SubtitleTimingWaveformArea(*this)), m_scroller(new WaveformHorizontalScroller(this)),
      m_wheel(new WaveformWheelInput(m_area))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_area, 1);
    layout->addWidget(m_scroller);

    m_wheel->onWheel = [this](double dx, double dy, bool precise, double width) {
        const SubtitleTimingWaveformInputs inputs = m_inputs;
        // Only a wheel movement that m_state used triggers a refresh, and the result is handed
        // back to the wheel input.
        const bool consumed = m_state.wheel(inputs, dx, dy, precise, width);
        if (consumed)
            refresh();
        return consumed;
    };
    m_scroller->onScroll = [this](double position) {
        const SubtitleTimingWaveformInputs inputs = m_inputs;
        m_state.scroll(inputs, position);
        refresh();
    };
    m_inputs.isEnabled = isEnabled();
    refresh();
}

SubtitleTimingWaveformInputs SubtitleTimingWaveformView::effectiveInputs(SubtitleTimingWaveformInputs inputs) const
{
    // The widget's own enabled state overrides whatever the caller put in the inputs, so the two
    // cannot disagree.
    inputs.isEnabled = isEnabled();
    return inputs;
}

void SubtitleTimingWaveformView::setInputs(const SubtitleTimingWaveformInputs &inputs)
{
    // The old inputs are saved first because m_state compares them with the new ones. The argument
    // may be m_inputs itself, as in changeEvent(); effectiveInputs() works on a copy, so that is
    // fine.
    const SubtitleTimingWaveformInputs previous = m_inputs;
    m_inputs = effectiveInputs(inputs);
    m_state.inputsChanged(previous, m_inputs);
    refresh();
}

void SubtitleTimingWaveformView::setWaveforms(const QList<SubtitleTimingWaveform> &waveforms)
{
    m_waveforms = waveforms;
    // Samples affect neither the scroller, the overlay nor the descriptions, so a repaint is
    // enough.
    m_area->update();
}

void SubtitleTimingWaveformView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Runs the unchanged inputs through setInputs() again, so that m_state learns of the new
    // enabled state like any other input change.
    if (event->type() == QEvent::EnabledChange)
        setInputs(m_inputs);
}

void SubtitleTimingWaveformView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_state.resetInteraction();
}

void SubtitleTimingWaveformView::setMediaTrimOverlayFactory(MediaTrimOverlayFactory factory)
{
    m_trimFactory = std::move(factory);
    // Forgetting the viewport makes the comparison in refreshTrimOverlay() fail, so an overlay
    // from the previous factory is replaced even if the window has not moved.
    m_trimOverlayViewport.reset();
    refreshTrimOverlay();
}

// An overlay is built for one fixed window, so it is replaced whenever start or span changes and
// kept otherwise. This runs on every refresh, including each mouse move of a drag, which is why
// the early return matters.
void SubtitleTimingWaveformView::refreshTrimOverlay()
{
    const SubtitleTimingViewport window = viewport();
    if (m_trimFactory && m_trimOverlay && m_trimOverlayViewport == window)
        return;
    if (m_trimOverlay)
        m_trimOverlay->deleteLater();
    m_trimOverlay = nullptr;
    m_trimOverlayViewport.reset();
    if (!m_trimFactory)
        return;
    m_trimOverlay = m_trimFactory(window.startMilliseconds(), window.spanMilliseconds, m_area);
    // The factory may decline by returning null. The viewport then stays unset and the next
    // refresh asks again.
    if (!m_trimOverlay)
        return;
    m_trimOverlayViewport = window;
    // Changing the parent hides a widget, so show() is needed at the end. The geometry is set here
    // because resizeEvent() only covers later size changes.
    m_trimOverlay->setParent(m_area);
    m_trimOverlay->setGeometry(m_area->rect());
    m_trimOverlay->show();
}

void SubtitleTimingWaveformView::refresh()
{
    refreshTrimOverlay();
    m_scroller->update(m_state.scrollerEnabled(m_inputs), m_state.scrollerPosition(m_inputs), m_state.scrollerProportion(m_inputs));
    refreshDescriptions();
    m_area->update();
}

void SubtitleTimingWaveformView::refreshDescriptions()
{
    setAccessibleName(m_inputs.pages ? QStringLiteral("拡大波形。右端で次のページに切り替え")
                                     : QStringLiteral("拡大波形。再生位置を中央に表示"));
    // Whole seconds by integer division: 10000 gives 10, and 1500 gives 1.
    setAccessibleDescription(QString::asprintf("%lld", m_inputs.followSpanMilliseconds / 1000) + QStringLiteral("秒幅、再生位置 ")
                             + waveformTimeText(m_inputs.playbackMilliseconds, true));
    m_area->setToolTip(
        m_inputs.timingBounds
            ? QStringLiteral("発話バーをクリックして選択。オレンジのバーの白い両端をドラッグして開始・終了時間を調整。波形部分は再生位置を移動")
            : QStringLiteral("発話バーをクリックして選択。オレンジ：選択中、青：その他の発話、赤線：再生位置。波形部分をクリックまたはドラッグして再生位置を移動"));
}

// Returns the distance between grid lines and whether labels carry milliseconds. The steps keep
// the number of lines modest: a span of 10000 gives 2000 and about five lines, 30000 gives 5000
// and about six. The limits lie slightly above round spans, so 3005 still uses 500 while 3006
// moves on to 1000.
std::pair<qint64, bool> SubtitleTimingWaveformView::gridInterval(qint64 span)
{
    if (span < 1206)
        return {200, true};
    if (span <= 3005)
        return {500, true};
    if (span <= 6005)
        return {1000, false};
    if (span <= 12005)
        return {2000, false};
    if (span <= 30005)
        return {5000, false};
    if (span <= 60005)
        return {10000, false};
    if (span <= 180005)
        return {30000, false};
    return {60000, false};
}

// Gives the text that fits into room, shortened with dots if needed, or nothing when not even the
// dots fit. An empty text has no width and comes back as an empty string, not as nothing.
std::optional<QString> SubtitleTimingWaveformView::barLabel(const QString &displayText, double room,
                                                            const QFontMetricsF &metrics)
{
    if (!(room > 0))
        return std::nullopt;
    // Line breaks and runs of spaces become single spaces, because a bar has only one line.
    const QString text = displayText.split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    const QString ellipsis = QStringLiteral("...");
    if (metrics.horizontalAdvance(ellipsis) > room)
        return std::nullopt;
    // Cutting by grapheme cluster keeps a base character and its combining marks, or a joined
    // emoji, in one piece.
    const QStringList characters = graphemeClusters(text);
    const auto prefix = [&](qsizetype count) { return QStringList(characters.mid(0, count)).join(QString()) + ellipsis; };
    qsizetype low = 0;
    qsizetype high = characters.size();
    // Binary search for the longest prefix that fits, assuming that the width grows with the
    // count. With 8 characters of which 3 fit, it tries 4, 2 and 3. The middle is rounded up
    // because otherwise low = 3 and high = 4 would test 3 again without end. If low stays 0, the
    // result is the dots alone, already known to fit.
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(prefix(middle)) <= room)
            low = middle;
        else
            high = middle - 1;
    }
    return prefix(low);
}

} // namespace voxlane

/*
 * Shows a recording's channels through one level renderer each, along with restart lines and a
 * playback line it paints itself. `setChannels` fixes the duration and builds the renderers that
 * `paintEvent` later draws over that whole span. A press starts a drag that reports seek fractions
 * until the left button is released.
 */
#include "LayeredRecordingWaveformView.h"

#include "WaveformTrackView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace voxlane {

LayeredRecordingWaveformView::LayeredRecordingWaveformView(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("録音波形"));
    setToolTip(QStringLiteral("クリックまたはドラッグして再生位置を移動"));
}

void LayeredRecordingWaveformView::setChannels(const QList<LiveSessionWaveformChannel> &channels, qint64 durationMilliseconds)
{
    // A negative duration becomes 0, for which `paintEvent` draws the background alone.
    m_duration = std::max<qint64>(durationMilliseconds, 0);
    m_channels.clear();
    for (const LiveSessionWaveformChannel &channel : channels) {
        if (channel.samples.isEmpty())
            continue;
        // The stored hex colour has no leading `#`, which QColor needs to parse it. Each renderer
        // is owned by its channel and goes when the list is cleared.
        Channel drawn{QColor(QStringLiteral("#") + channel.colorHex), std::make_unique<WaveformLevelRenderer>()};
        // A channel's levels stand for the whole timeline.
        drawn.renderer->setLevels(channel.samples, double(m_duration));
        m_channels.push_back(std::move(drawn));
    }
    update();
}

int LayeredRecordingWaveformView::drawnChannelCount() const
{
    return int(m_channels.size());
}

void LayeredRecordingWaveformView::setRunBoundaries(const QList<double> &fractions)
{
    m_runBoundaries = fractions;
    update();
}

void LayeredRecordingWaveformView::setProgress(double progress)
{
    // An unchanged position costs no repaint, which matters because the playback line shares this
    // widget with the waveforms.
    if (m_progress == progress)
        return;
    m_progress = progress;
    update();
}

double LayeredRecordingWaveformView::fractionAt(double x) const
{
    // In a view 300 wide, x = 150 gives 0.5, and a drag out to x = -20 gives 0.
    return width() > 0 ? std::clamp(x / width(), 0.0, 1.0) : 0.0;
}

void LayeredRecordingWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QSizeF area = size();
    painter.setClipPath(WaveformTrackView::trackShape(area));
    WaveformTrackView::drawTrackBackground(painter, WaveformTrackView::isDark(palette()), area,
                                           WaveformTrackView::secondaryColor(palette()));
    if (m_duration <= 0)
        return;
    // Channels without levels were left out in `setChannels`, so the size is the number actually
    // drawn.
    const double lineOpacity = m_channels.size() > 1 ? 0.68 : 0.95;
    for (const Channel &channel : m_channels)
        channel.renderer->draw(painter, area, 0, double(m_duration), channel.color, 0.18, lineOpacity);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen dashed(QColor::fromRgbF(1, 1, 1, 0.7), 1, Qt::DashLine);
    painter.setPen(dashed);
    for (double boundary : m_runBoundaries) {
        const double x = std::clamp(boundary, 0.0, 1.0) * area.width();
        painter.drawLine(QPointF(x, 0), QPointF(x, area.height()));
    }
    // Keeps the line, 2 wide, fully visible at both ends: at width 300 it runs from x = 1 to x =
    // 299. The inner `std::max` keeps the upper bound from falling below the lower one in a very
    // narrow view.
    const double x = std::clamp(std::clamp(m_progress, 0.0, 1.0) * area.width(), 1.0, std::max(area.width() - 1, 1.0));
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(QPointF(x, 0), QPointF(x, area.height()));
}

void LayeredRecordingWaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || width() <= 0) {
        // Ignoring the event lets the parent widget handle it.
        event->ignore();
        return;
    }
    // Remembered even without a handler, so moves and the release count only after a press
    // accepted here.
    m_pressed = true;
    if (onSeek)
        onSeek(fractionAt(event->position().x()));
}

void LayeredRecordingWaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && onSeek)
        onSeek(fractionAt(event->position().x()));
}

void LayeredRecordingWaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    // Cleared before the callback, so the drag is already over when the handler runs.
    m_pressed = false;
    if (onSeekEnded)
        onSeekEnded(fractionAt(event->position().x()));
}

} // namespace voxlane

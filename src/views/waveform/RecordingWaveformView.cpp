/*
 * Paints a recording's levels with a playback line over them and turns left-button gestures into
 * fractions of the whole recording. The setters store state and schedule a repaint. Painting and
 * pointer mapping both read shownWindow(), so a click reports the time drawn under it. The mouse
 * handlers leave m_progress alone: the line moves when setProgress is called.
 */
#include "RecordingWaveformView.h"

#include "WaveformTrackView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace voxlane {

RecordingWaveformView::RecordingWaveformView(QWidget *parent) : QWidget(parent), m_color(palette().color(QPalette::Highlight))
{
    setAccessibleName(QStringLiteral("音声全体の波形"));
    setToolTip(QStringLiteral("クリックまたはドラッグして再生位置を移動"));
}

void RecordingWaveformView::setLevels(const QList<double> &levels, qint64 durationMilliseconds)
{
    // A negative duration becomes 0, which fractionAt answers with 0 and paintEvent with no
    // playback line.
    m_duration = std::max<qint64>(durationMilliseconds, 0);
    m_renderer.setLevels(levels, double(m_duration));
    update();
}

void RecordingWaveformView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void RecordingWaveformView::setWindow(std::optional<std::pair<double, double>> startAndSpanMilliseconds)
{
    m_window = startAndSpanMilliseconds;
    update();
}

void RecordingWaveformView::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    update();
}

std::pair<double, double> RecordingWaveformView::shownWindow() const
{
    // A window without a positive span is passed over, and the fallback spans at least 1 ms, so
    // callers can divide by the span.
    if (m_window && m_window->second > 0)
        return *m_window;
    return {0.0, double(std::max<qint64>(m_duration, 1))};
}

double RecordingWaveformView::fractionAt(double x) const
{
    if (width() <= 0 || m_duration <= 0)
        return 0;
    const auto [start, span] = shownWindow();
    // For a 60000 ms recording shown from 15000 over 30000 ms, x = 300 in a width of 600 is 30000
    // ms, so 0.5.
    const double at = start + span * x / width();
    // While the button is held, moves arrive from outside the widget too; the clamp keeps those
    // within the recording.
    return std::clamp(at / double(m_duration), 0.0, 1.0);
}

void RecordingWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QSizeF area = size();
    painter.setClipPath(WaveformTrackView::trackShape(area));
    WaveformTrackView::drawTrackBackground(painter, WaveformTrackView::isDark(palette()), area,
                                           WaveformTrackView::secondaryColor(palette()));
    const auto [start, span] = shownWindow();
    m_renderer.draw(painter, area, start, span, m_color, 0.28, 1.0);
    if (m_duration <= 0)
        return;
    const double at = std::clamp(m_progress, 0.0, 1.0) * double(m_duration);
    // A position outside the window pins the line to the nearer edge, one point in so that the
    // 2-point stroke is not cut.
    const double x = std::clamp((at - start) / span * area.width(), 1.0, std::max(area.width() - 1, 1.0));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(QPointF(x, 0), QPointF(x, area.height()));
}

void RecordingWaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || width() <= 0) {
        event->ignore();
        return;
    }
    // Set even without an onSeek, since the release reports to onSeekEnded on its own.
    m_pressed = true;
    if (onSeek)
        onSeek(fractionAt(event->position().x()));
}

void RecordingWaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && onSeek)
        onSeek(fractionAt(event->position().x()));
}

void RecordingWaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (onSeekEnded)
        onSeekEnded(fractionAt(event->position().x()));
}

} // namespace voxlane

/*
 * Draws the playback line and its round handle as an overlay on the parent widget. It takes the
 * parent's whole area, follows its size through an event filter, and lets mouse events through to
 * what lies beneath. The position is a fraction that markX turns into a coordinate at paint time,
 * so a resize needs no new progress.
 */
#include "WaveformPlaybackCursor.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace voxlane {

// The parent must not be null: its rect is read and the filter installed on it right here.
WaveformPlaybackCursor::WaveformPlaybackCursor(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(parent->rect());
    parent->installEventFilter(this);
}

bool WaveformPlaybackCursor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // False passes the event on, so the parent still handles its own resize.
    return false;
}

void WaveformPlaybackCursor::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

double WaveformPlaybackCursor::markX(double progress, double width)
{
    const double p = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    const double x = p * width;
    // At width 200, progress 0 gives 1 and progress 1 gives 199, which keeps the 2-point line
    // whole. For widths under 2 the result is 1.
    return std::min(std::max(x, 1.0), std::max(width - 1, 1.0));
}

void WaveformPlaybackCursor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double x = markX(m_progress, w);
    const QColor accent = palette().color(QPalette::Highlight);
    // Inside the waveform's rounded box: near its ends the line stops where the corners curve.
    QPainterPath box;
    box.addRoundedRect(QRectF(0, 0, w, h), cornerRadius, cornerRadius);
    painter.setClipPath(box);
    // The shadow: black at 0.25 spread by about a point around the line.
    painter.fillRect(QRectF(x - 2, 0, 4, h), QColor(0, 0, 0, 32));
    painter.fillRect(QRectF(x - 1, 0, 2, h), accent);
    painter.setPen(QPen(palette().color(QPalette::Window), 1));
    painter.setBrush(accent);
    painter.drawEllipse(QRectF(x - 4, 2, 8, 8));
}

} // namespace voxlane

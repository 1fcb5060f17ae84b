/*
 * Paints a recording's levels into a cached image and turns mouse positions into seek reports. New
 * samples or a new colour discard the image, and the next paint draws it again at the current
 * size. The playback position belongs to a child widget, so moving it leaves the cached columns
 * valid. Presses and drags go to one handler and the release to the other.
 */
#include "AudioTimelineWaveformView.h"

#include "WaveformColumns.h"
#include "WaveformPlaybackCursor.h"
#include "WaveformSeekGesture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace voxlane {

bool isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

AudioTimelineWaveformView::AudioTimelineWaveformView(QWidget *parent)
    : QWidget(parent), m_color(palette().color(QPalette::Highlight)), m_cursor(new WaveformPlaybackCursor(this))
{
    setAccessibleName(QStringLiteral("音声全体の波形"));
    refreshTooltip();
}

void AudioTimelineWaveformView::setSamples(const QList<double> &samples)
{
    m_samples = samples;
    // A null image matches no real size, which makes `paintEvent` draw the columns again.
    m_columns = QImage();
    update();
}

void AudioTimelineWaveformView::setColor(const QColor &color)
{
    m_color = color;
    m_columns = QImage();
    update();
}

void AudioTimelineWaveformView::setProgress(double progress)
{
    m_cursor->setProgress(progress);
}

void AudioTimelineWaveformView::setSeekHandlers(WaveformSeekHandlers handlers)
{
    m_handlers = std::move(handlers);
    refreshTooltip();
}

void AudioTimelineWaveformView::refreshTooltip()
{
    setToolTip(m_handlers.onSeek ? QStringLiteral("クリックまたはドラッグして再生位置を移動") : QStringLiteral("音声全体の波形"));
}

void AudioTimelineWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const bool dark = isDarkPalette(palette());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    // Clipping keeps the columns and centre line inside the rounded corners, and trims the outer
    // half of the border stroke.
    painter.setClipPath(shape);
    painter.fillPath(shape, dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.08));
    painter.setPen(QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.14) : QColor::fromRgbF(0, 0, 0, 0.13), 1));
    painter.drawPath(shape);

    QColor secondary = palette().color(QPalette::PlaceholderText);
    secondary.setAlphaF(0.18);
    painter.setPen(QPen(secondary, 1));
    painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));

    if (m_samples.isEmpty() || w <= 1)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(w, h) * ratio).toSize();
    // The image is held in device pixels: a view of 400 by 60 at ratio 2 needs 800 by 120. The
    // ratio is compared as well, since moving to another screen can change it.
    if (m_columns.size() != pixels || m_columns.devicePixelRatio() != ratio) {
        m_columns = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, painting on the image uses view units, which is why `w`, `h` and `h
        // / 2` are passed unscaled.
        m_columns.setDevicePixelRatio(ratio);
        m_columns.fill(Qt::transparent);
        QColor soft = m_color;
        soft.setAlphaF(0.28);
        drawWaveformColumns(m_columns, waveformColumnHalfHeights(m_samples, w, h), h / 2, soft, m_color);
    }
    painter.drawImage(QPointF(0, 0), m_columns);
}

void AudioTimelineWaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        reportWaveformSeek(m_handlers.onSeek, event->position().x(), width());
}

void AudioTimelineWaveformView::mouseMoveEvent(QMouseEvent *event)
{
    // A move event carries no `button()`, so the held buttons are tested instead.
    if (event->buttons() & Qt::LeftButton)
        reportWaveformSeek(m_handlers.onSeek, event->position().x(), width());
}

void AudioTimelineWaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        reportWaveformSeek(m_handlers.onSeekEnded, event->position().x(), width());
}

} // namespace voxlane

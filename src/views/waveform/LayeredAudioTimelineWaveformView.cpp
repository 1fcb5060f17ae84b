/*
 * Draws several channels' levels over one another into a single cached image, then lays the
 * restart lines on top at each paint. Changing the channels or the size renews the image, while
 * changing the boundaries only repaints. The descriptions are refreshed by every setter whose data
 * they mention. Mouse input is reported as in the single waveform view, whose handlers and dark
 * test are reused, and the playback cursor is a separate child widget.
 */
#include "LayeredAudioTimelineWaveformView.h"

#include "WaveformColumns.h"
#include "WaveformPlaybackCursor.h"
#include "WaveformSeekGesture.h"

#include "model/ColorHex.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {

// The frame every waveform track of the window shares: a rounded faint fill with a border, seven
// guide lines and a centre line.
void drawTrackFrame(QPainter &painter, const QPalette &palette, double w, double h)
{
    const bool dark = isDarkPalette(palette);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    painter.fillPath(shape, dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.08));
    painter.setPen(QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.14) : QColor::fromRgbF(0, 0, 0, 0.13), 1));
    painter.drawPath(shape);
    QColor secondary = palette.color(QPalette::PlaceholderText);
    QPainterPath guides;
    // The guides split the width into eighths: at a width of 800 they stand at 100, 200 and so on
    // up to 700. The edges are left to the border.
    for (int k = 1; k <= 7; ++k) {
        guides.moveTo(w * k / 8, 0);
        guides.lineTo(w * k / 8, h);
    }
    secondary.setAlphaF(0.1);
    painter.strokePath(guides, QPen(secondary, 1));
    secondary.setAlphaF(0.22);
    painter.setPen(QPen(secondary, 1));
    painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
}

// The opacity is a separate argument because one channel colour serves for both the soft and the
// full stroke.
QColor qColor(const QString &hex, double opacity)
{
    const RgbColor c = colorFromHex(hex);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(opacity));
}

} // namespace

LayeredAudioTimelineWaveformView::LayeredAudioTimelineWaveformView(QWidget *parent)
    : QWidget(parent), m_cursor(new WaveformPlaybackCursor(this))
{
    setAccessibleName(QStringLiteral("リアルタイム録音の合成波形"));
    refreshDescriptions();
}

double LayeredAudioTimelineWaveformView::channelOpacity(const QList<LiveSessionWaveformChannel> &channels)
{
    // Only channels with samples count: three channels of which two are empty give 0.95. With none
    // drawn the result is 0.68, which then affects nothing.
    const auto drawn = std::count_if(channels.cbegin(), channels.cend(), [](const auto &c) { return !c.samples.isEmpty(); });
    return drawn == 1 ? 0.95 : 0.68;
}

void LayeredAudioTimelineWaveformView::setChannels(const QList<LiveSessionWaveformChannel> &channels)
{
    m_channels = channels;
    // Both the columns and the opacity depend on the set of channels, so the whole image is
    // dropped, not just one layer.
    m_columns = QImage();
    refreshDescriptions();
    update();
}

void LayeredAudioTimelineWaveformView::setRunBoundaries(const QList<double> &runBoundaries)
{
    // The cached image is kept, because the boundary lines are drawn over it and are not part of
    // it.
    m_runBoundaries = runBoundaries;
    refreshDescriptions();
    update();
}

void LayeredAudioTimelineWaveformView::setProgress(double progress)
{
    m_cursor->setProgress(progress);
}

void LayeredAudioTimelineWaveformView::setSeekHandlers(WaveformSeekHandlers handlers)
{
    m_handlers = std::move(handlers);
    refreshDescriptions();
}

void LayeredAudioTimelineWaveformView::refreshDescriptions()
{
    setAccessibleDescription(QStringLiteral("%1チャンネル、音声認識開始境界%2か所").arg(m_channels.size()).arg(m_runBoundaries.size()));
    // The tooltip depends on `onSeek` alone; a release handler by itself does not make the view
    // describe itself as seekable.
    setToolTip(m_handlers.onSeek ? QStringLiteral("押した位置へ移動し、そのままドラッグして再生位置を変更")
                                 : QStringLiteral("色別のチャンネル波形。縦線は音声認識を開始した境目です"));
}

void LayeredAudioTimelineWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    painter.setClipPath(clip);
    drawTrackFrame(painter, palette(), w, h);

    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(w, h) * ratio).toSize();
    // A view without area is skipped, as an image of that size would be null and could not be
    // painted on. Otherwise the image is renewed when its pixel size or ratio no longer fits.
    if (!pixels.isEmpty() && (m_columns.size() != pixels || m_columns.devicePixelRatio() != ratio)) {
        m_columns = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_columns.setDevicePixelRatio(ratio);
        m_columns.fill(Qt::transparent);
        const double opacity = channelOpacity(m_channels);
        // List order is stacking order. Each channel is drawn translucently onto the same image,
        // so earlier ones show through later ones.
        for (const LiveSessionWaveformChannel &channel : m_channels) {
            if (channel.samples.isEmpty())
                continue;
            drawWaveformColumns(m_columns, waveformColumnHalfHeights(channel.samples, w, h), h / 2,
                                qColor(channel.colorHex, 0.18), qColor(channel.colorHex, opacity));
        }
    }
    if (!m_columns.isNull())
        painter.drawImage(QPointF(0, 0), m_columns);

    QPen dashed(QColor::fromRgbF(1, 1, 1, 0.8), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths are in units of the pen width, here 1, so this gives 2 on and 3 off.
    dashed.setDashPattern({2, 3});
    dashed.setMiterLimit(10);
    painter.setPen(dashed);
    for (double boundary : m_runBoundaries) {
        // NaN is caught first because `std::clamp` would hand it back unchanged. In a view 400
        // wide, 0.25 gives x = 100, 1.2 gives 400 and NaN gives 0.
        const double x = (std::isnan(boundary) ? 0 : std::clamp(boundary, 0.0, 1.0)) * w;
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }
}

void LayeredAudioTimelineWaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        reportWaveformSeek(m_handlers.onSeek, event->position().x(), width());
}

void LayeredAudioTimelineWaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        reportWaveformSeek(m_handlers.onSeek, event->position().x(), width());
}

void LayeredAudioTimelineWaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        reportWaveformSeek(m_handlers.onSeekEnded, event->position().x(), width());
}

} // namespace voxlane

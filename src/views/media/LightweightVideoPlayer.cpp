/*
 * Shows video frames in step with a clock supplied by the caller. setVideo picks the file and
 * creates its decoder; a timer then runs tick, which asks the decoder for the frame at the clock's
 * time and repaints only when a different frame comes back. refreshTimer is called whenever the
 * decoder or the visibility changes, so a hidden player does no periodic decoding.
 */
#include "LightweightVideoPlayer.h"

#include "VideoFrameDecoder.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace voxlane {

LightweightVideoPlayer::LightweightVideoPlayer(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("lightweightVideoPlayer"));
    setAccessibleName(QStringLiteral("動画プレビュー"));
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, &LightweightVideoPlayer::tick);
}

// Defined here because unique_ptr needs the complete VideoFrameDecoder type to delete it.
LightweightVideoPlayer::~LightweightVideoPlayer() = default;

void LightweightVideoPlayer::setVideo(const QString &path, Clock clock)
{
    // Replaced before the path comparison, so the same file can get a new clock without being
    // reopened.
    m_clock = path.isEmpty() ? Clock() : std::move(clock);
    if (path == m_path && (!path.isEmpty() || !m_decoder))
        return;
    m_path = path;
    m_decoder.reset();
    m_frame = QImage();
    // Marks that no frame is shown, so a first frame at 0 ms still counts as new.
    m_frameMilliseconds = -1;
    if (!path.isEmpty())
        m_decoder = std::make_unique<VideoFrameDecoder>(path, QSize(960, 540));
    refreshTimer();
    update();
}

void LightweightVideoPlayer::tick()
{
    if (!m_decoder || !m_clock)
        return;
    const std::optional<VideoFrameDecoder::Frame> frame = m_decoder->frameAt(m_clock());
    if (!frame || frame->milliseconds == m_frameMilliseconds)
        return;
    m_frame = frame->image;
    m_frameMilliseconds = frame->milliseconds;
    update();
}

void LightweightVideoPlayer::refreshTimer()
{
    if (isVisible() && m_decoder)
        m_timer->start();
    else
        m_timer->stop();
}

void LightweightVideoPlayer::showEvent(QShowEvent *)
{
    refreshTimer();
}

void LightweightVideoPlayer::hideEvent(QHideEvent *)
{
    refreshTimer();
}

QRectF LightweightVideoPlayer::letterboxRect(QSizeF imageSize, QSizeF area)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return {};
    // A 1920 × 1080 picture in a 400 × 400 area becomes 400 × 225 and starts at y = 87.5.
    const QSizeF fitted = imageSize.scaled(area, Qt::KeepAspectRatio);
    return QRectF(QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

void LightweightVideoPlayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(shape);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(letterboxRect(m_frame.size(), size()), m_frame);
}

} // namespace voxlane

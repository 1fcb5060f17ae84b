#include "LightweightVideoPlayer.h"

#include "VideoFrameDecoder.h"

#include "audio/MediaPlayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace voxlane {

namespace {

QString videoPath(const MediaPlayer &player)
{
    const PlaybackComposition &composition = player.composition();
    if (composition.tracks.isEmpty() || composition.tracks.first().pieces.isEmpty())
        return {};
    return composition.tracks.first().pieces.first().path;
}

} // namespace

LightweightVideoPlayer::LightweightVideoPlayer(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("lightweightVideoPlayer"));
    setAccessibleName(QStringLiteral("動画プレビュー"));
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, &LightweightVideoPlayer::tick);
}

LightweightVideoPlayer::~LightweightVideoPlayer() = default;

void LightweightVideoPlayer::setPlayer(MediaPlayer *player)
{
    if (m_player == player && (player || !m_decoder))
        return;
    m_player = player;
    m_decoder.reset();
    m_frame = QImage();
    m_frameMilliseconds = -1;
    if (player) {
        const QString path = videoPath(*player);
        if (!path.isEmpty())
            m_decoder = std::make_unique<VideoFrameDecoder>(path, QSize(960, 540));
    }
    refreshTimer();
    update();
}

void LightweightVideoPlayer::tick()
{
    if (!m_player) {
        // The player went away with its session: let its file go too.
        if (m_decoder) {
            m_decoder.reset();
            m_frame = QImage();
            refreshTimer();
            update();
        }
        return;
    }
    if (!m_decoder)
        return;
    const std::optional<VideoFrameDecoder::Frame> frame = m_decoder->frameAt(m_player->currentTimeMilliseconds());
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

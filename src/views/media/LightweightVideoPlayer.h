#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QTimer;

namespace voxlane {

class MediaPlayer;
class VideoFrameDecoder;

// The picture of a media player's file, without playback controls: frames decoded from the file
// (VideoFrameDecoder) are shown in step with the player's clock, scaled to fit with black bars
// (letterboxing, never cropped), in a rectangle with rounded corners. Setting the same player again changes nothing; another player
// shows its own file; no player (or the widget going away) lets the player go.
//
// The display ticks 30 times a second while the widget is visible and has a player. Main thread.
class LightweightVideoPlayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr double cornerRadius = 10;

    explicit LightweightVideoPlayer(QWidget *parent = nullptr);
    ~LightweightVideoPlayer() override;

    void setPlayer(MediaPlayer *player);
    MediaPlayer *player() const { return m_player; }
    // The picture shown now (null before the first frame).
    const QImage &currentFrame() const { return m_frame; }
    double currentFrameMilliseconds() const { return m_frameMilliseconds; }
    // One display step: takes the frame for the player's current time (the timer calls it).
    void tick();

    // The rectangle a picture of `imageSize` takes in `area`: as large as fits, centred.
    static QRectF letterboxRect(QSizeF imageSize, QSizeF area);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshTimer();

    MediaPlayer *m_player = nullptr; // the owner clears it before the player goes away
    std::unique_ptr<VideoFrameDecoder> m_decoder;
    QTimer *m_timer;
    QImage m_frame;
    double m_frameMilliseconds = -1;
};

} // namespace voxlane

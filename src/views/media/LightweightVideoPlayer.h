#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;

namespace voxlane {

class VideoFrameDecoder;

// The picture of a video file, without playback controls: frames decoded from the file
// (VideoFrameDecoder) are shown in step with a playback clock, scaled to fit with black bars
// (letterboxing, never cropped), in a rectangle with rounded corners. Setting the same file again
// changes nothing but the clock; another file shows its own pictures; none (or the widget going
// away) lets the file go.
//
// The display ticks 30 times a second while the widget is visible and has a file. Main thread.
class LightweightVideoPlayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr double cornerRadius = 10;

    explicit LightweightVideoPlayer(QWidget *parent = nullptr);
    ~LightweightVideoPlayer() override;

    // The clock gives the playback position in milliseconds of the file's time axis.
    using Clock = std::function<double()>;
    void setVideo(const QString &path, Clock clock);
    // The file shown (empty: none).
    const QString &videoPath() const { return m_path; }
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

    QString m_path;
    Clock m_clock;
    std::unique_ptr<VideoFrameDecoder> m_decoder;
    QTimer *m_timer;
    QImage m_frame;
    double m_frameMilliseconds = -1;
};

} // namespace voxlane

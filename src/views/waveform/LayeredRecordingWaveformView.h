#pragma once

#include "WaveformLevelRenderer.h"

#include "viewmodel/ViewModelTypes.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace voxlane {

// A live session's whole recording: each input's levels in its colour over one another in the
// shared track frame (later inputs on top; a channel without levels is left out), a dashed line
// where a recognition run started (fractions of the timeline), and the playback position. Pressing
// or dragging reports the pointer's fraction of the timeline to `onSeek`, the release to
// `onSeekEnded`. Main thread.
class LayeredRecordingWaveformView : public QWidget
{
    Q_OBJECT
public:
    explicit LayeredRecordingWaveformView(QWidget *parent = nullptr);

    void setChannels(const QList<LiveSessionWaveformChannel> &channels, qint64 durationMilliseconds);
    void setRunBoundaries(const QList<double> &fractions);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    int drawnChannelCount() const;
    std::function<void(double)> onSeek;
    std::function<void(double)> onSeekEnded;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double fractionAt(double x) const;

    struct Channel {
        QColor color;
        std::unique_ptr<WaveformLevelRenderer> renderer;
    };
    std::vector<Channel> m_channels;
    QList<double> m_runBoundaries;
    qint64 m_duration = 0;
    double m_progress = 0;
    bool m_pressed = false;
};

} // namespace voxlane

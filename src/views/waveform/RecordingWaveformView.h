#pragma once

#include "WaveformLevelRenderer.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace voxlane {

// A recording's stored levels over a window of its timeline (the whole recording unless a window
// is set), in the track frame every waveform of the window shares, with the playback position as
// an accent line. Pressing or dragging reports the pointer's fraction of the whole recording to
// `onSeek`, the release to `onSeekEnded`. Draws through WaveformLevelRenderer, so a repaint
// computes only the columns that came into view. Main thread.
class RecordingWaveformView : public QWidget
{
    Q_OBJECT
public:
    explicit RecordingWaveformView(QWidget *parent = nullptr);

    void setLevels(const QList<double> &levels, qint64 durationMilliseconds);
    void setColor(const QColor &color);
    // The window shown: none is the whole recording.
    void setWindow(std::optional<std::pair<double, double>> startAndSpanMilliseconds);
    // The playback position as a fraction of the whole recording (not clamped: drawn within).
    void setProgress(double progress);
    double progress() const { return m_progress; }
    std::function<void(double)> onSeek;
    std::function<void(double)> onSeekEnded;

    // The fraction of the whole recording under x.
    double fractionAt(double x) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::pair<double, double> shownWindow() const;

    WaveformLevelRenderer m_renderer;
    QColor m_color;
    qint64 m_duration = 0;
    std::optional<std::pair<double, double>> m_window;
    double m_progress = 0;
    bool m_pressed = false;
};

} // namespace voxlane

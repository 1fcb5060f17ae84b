#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

namespace voxlane {

class WaveformPlaybackCursor;

// Seeking on a whole-recording waveform: a press and every movement while pressed report the
// pointer's fraction of the width (clamped to 0...1) to `onSeek`, the release reports it to
// `onSeekEnded`. Nothing is reported while the view has no width.
struct WaveformSeekHandlers {
    std::function<void(double)> onSeek;
    std::function<void(double)> onSeekEnded;
};

// Whether the background is drawn for a dark appearance (the window colour is dark).
bool isDarkPalette(const QPalette &palette);

// A media file's whole waveform: a rounded background, a faint centre line, the columns of the
// levels in `color` (a soft wide stroke under a thin full one), and the playback cursor. Pressing
// or dragging seeks. Main thread.
class AudioTimelineWaveformView : public QWidget
{
    Q_OBJECT
public:
    explicit AudioTimelineWaveformView(QWidget *parent = nullptr);

    void setSamples(const QList<double> &samples);
    void setColor(const QColor &color);
    void setProgress(double progress);
    void setSeekHandlers(WaveformSeekHandlers handlers);

    WaveformPlaybackCursor *cursor() const { return m_cursor; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refreshTooltip();

    QList<double> m_samples;
    // The columns drawn for the current samples, colour and size; repaints (the cursor moving
    // over it) reuse them.
    QImage m_columns;
    QColor m_color;
    WaveformSeekHandlers m_handlers;
    WaveformPlaybackCursor *m_cursor;
};

} // namespace voxlane

#pragma once

#include <QWidget>

namespace voxlane {

// The playback-position mark laid over a whole-recording waveform: a 2-point accent-coloured
// line over the full height with a small dot at its top, at `progress` (clamped to 0...1) of the
// width, kept 1 point inside either edge, and clipped to the waveform's box (rounded by
// `cornerRadius`). It fills its parent and lets every press through.
class WaveformPlaybackCursor : public QWidget
{
    Q_OBJECT
public:
    static constexpr double cornerRadius = 8;

    explicit WaveformPlaybackCursor(QWidget *parent);

    void setProgress(double progress);
    double progress() const { return m_progress; }

    // Where the mark's centre lies in a width w.
    static double markX(double progress, double width);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    double m_progress = 0;
};

} // namespace voxlane

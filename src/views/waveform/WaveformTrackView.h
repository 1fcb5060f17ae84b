#pragma once

#include "viewmodel/LiveWaveformDisplayState.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

class QPainter;
class QPainterPath;

namespace voxlane {

// One bar of a level track: its x and the half of its height around the middle.
struct WaveformTrackBar {
    double x = 0;
    double halfHeight = 0;

    bool operator==(const WaveformTrackBar &) const = default;
};

// One channel's level history as a short scrolling strip: a rounded, faintly filled track with a
// border, seven vertical guide lines and a centre line, and one vertical bar per level sample, the
// newest at the right edge. Only draws; main thread.
//
// The frame (drawTrackBackground) is shared by every waveform track of the window, so that the
// recording waveforms have the same look as the live level strips.
class WaveformTrackView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double cornerRadius = 8;

    explicit WaveformTrackView(QWidget *parent = nullptr);

    // Levels, oldest first; drawn clamped to 0...1.
    void setSamples(const QList<double> &samples);
    const QList<double> &samples() const { return m_samples; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    // How many of the newest samples the track shows; also fixes the bar spacing.
    void setVisibleSampleCount(int count);
    int visibleSampleCount() const { return m_visibleSampleCount; }

    // The track's frame in a size: the rounded shape filled and bordered (white on dark, black on
    // light), the seven guides at k/8 of the width and the centre line, in `secondary`.
    static void drawTrackBackground(QPainter &painter, bool dark, const QSizeF &size, const QColor &secondary);
    // The rounded shape every track is clipped to.
    static QPainterPath trackShape(const QSizeF &size);
    // The frame, then the bars: one path stroked twice (a soft 3-point halo, then a 1.2-point line).
    static void drawWaveform(QPainter &painter, bool dark, const QSizeF &size, const QColor &secondary,
                             const QList<double> &samples, const QColor &color, int visibleSampleCount);
    // Where the bars stand: the last `visibleSampleCount` samples, right-aligned at step
    // w / max(count − 1, 1), the newest at x = w; half-height max(level × h × 0.43, 0.75).
    static QList<WaveformTrackBar> bars(const QList<double> &samples, int visibleSampleCount, const QSizeF &size);
    // Whether a palette is a dark appearance's (its window colour is dark).
    static bool isDark(const QPalette &palette);
    // The secondary colour of a palette (the colour of secondary text).
    static QColor secondaryColor(const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> m_samples;
    QColor m_color;
    int m_visibleSampleCount = 160;
};

// The live level strip of an input: a WaveformTrackView of the newest 160 samples of a channel
// state, redrawn whenever the state's samples change.
class LiveWaveformTrackContent : public WaveformTrackView
{
    Q_OBJECT
public:
    static constexpr int visibleSamples = 160;

    LiveWaveformTrackContent(LiveWaveformChannelState *state, const QColor &color, QWidget *parent = nullptr);

    void setState(LiveWaveformChannelState *state);
    LiveWaveformChannelState *state() const { return m_state; }

private:
    void refresh();

    QPointer<LiveWaveformChannelState> m_state;
    QMetaObject::Connection m_connection;
};

} // namespace voxlane

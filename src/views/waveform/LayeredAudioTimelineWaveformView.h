#pragma once

#include "AudioTimelineWaveformView.h"

#include "viewmodel/ViewModelTypes.h"

#include <QImage>
#include <QList>
#include <QWidget>

namespace voxlane {

// A live session's whole recording: the channels' waveforms over one another in their colours
// (later channels on top; a channel without levels is left out), dashed white lines where
// recognition was started again (fractions of the whole, clamped to 0...1), and the playback
// cursor. Pressing or dragging seeks. Main thread.
class LayeredAudioTimelineWaveformView : public QWidget
{
    Q_OBJECT
public:
    explicit LayeredAudioTimelineWaveformView(QWidget *parent = nullptr);

    void setChannels(const QList<LiveSessionWaveformChannel> &channels);
    void setRunBoundaries(const QList<double> &runBoundaries);
    void setProgress(double progress);
    void setSeekHandlers(WaveformSeekHandlers handlers);

    WaveformPlaybackCursor *cursor() const { return m_cursor; }
    // The opacity of the thin stroke: 0.95 for a single drawn channel, 0.68 for several.
    static double channelOpacity(const QList<LiveSessionWaveformChannel> &channels);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refreshDescriptions();

    QList<LiveSessionWaveformChannel> m_channels;
    QImage m_columns; // the channels' columns for the current channels and size
    QList<double> m_runBoundaries;
    WaveformSeekHandlers m_handlers;
    WaveformPlaybackCursor *m_cursor;
};

} // namespace voxlane

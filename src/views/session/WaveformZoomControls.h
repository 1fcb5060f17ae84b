#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace voxlane {

class WaveformWorkspaceState;

// The zoom group of a waveform pane, in a row with 5-point spacing: zoom out (down to the whole
// recording), the current width ("全体" or "N秒幅"), zoom in, and the centre-lock switch (on:
// the playback position stays in the centre; off: page mode). The choices depend on the
// recording's duration, which the pane hands over. Main thread.
class WaveformZoomControls : public QWidget
{
    Q_OBJECT
public:
    WaveformZoomControls(WaveformWorkspaceState &state, QWidget *parent = nullptr);

    void setDurationMilliseconds(qint64 durationMilliseconds);

    QToolButton *zoomOutButton() const { return m_zoomOut; }
    QToolButton *zoomInButton() const { return m_zoomIn; }
    QToolButton *centreLockButton() const { return m_centreLock; }
    QLabel *widthLabel() const { return m_width; }

private:
    void refresh();

    WaveformWorkspaceState &m_state;
    qint64 m_duration = 0;
    QToolButton *m_zoomOut;
    QLabel *m_width;
    QToolButton *m_zoomIn;
    QToolButton *m_centreLock;
};

} // namespace voxlane

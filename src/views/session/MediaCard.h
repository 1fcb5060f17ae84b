#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace voxlane {

class MainViewModel;
class MediaTrimControl;
class PhosphorIconLabel;
class PlaybackSpeedPicker;
class PlaybackVolumeControl;
class RecordingWaveformView;
class WaveformWorkspaceState;
class WaveformZoomControls;

// The card of the media session pane: a header (the file's name, its duration, the zoom group), the
// waveform of the whole recording (or the zoomed stretch) with the effective range over it and the
// volume beside it, and the playback row (play / pause, speed, position, and either "現在位置の結果
// を選択" while editing or the effective range and its toggle while browsing a source session).
// Inert while a recognition runs, and its gestures' transient state is dropped when one starts or
// stops. Main thread.
class MediaCard : public QFrame
{
    Q_OBJECT
public:
    static constexpr char trackColorHex[] = "8B5CF6";
    static constexpr int waveformHeight = 116;

    MediaCard(WaveformWorkspaceState &state, QWidget *parent = nullptr);

    RecordingWaveformView *wholeWaveform() const { return m_whole; }
    RecordingWaveformView *zoomedWaveform() const { return m_zoomed; }
    MediaTrimControl *trimControl() const { return m_trim; }
    QPushButton *playButton() const { return m_play; }
    QLabel *positionLabel() const { return m_position; }
    QLabel *durationLabel() const { return m_duration; }
    QLabel *rangeLabel() const { return m_range; }
    QToolButton *trimToggle() const { return m_trimToggle; }
    QPushButton *selectResultButton() const { return m_selectResult; }
    QLabel *internalAudioLabel() const { return m_internalAudio; }
    PhosphorIconLabel *nameLabel() const { return m_name; }

    void refresh();
    void refreshPosition();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 duration() const;
    void refreshPlayButton();
    void refreshRangeFit();

    WaveformWorkspaceState &m_state;
    MainViewModel &m_viewModel;
    PhosphorIconLabel *m_name;
    QLabel *m_duration;
    WaveformZoomControls *m_zoom;
    QStackedWidget *m_waveforms;
    RecordingWaveformView *m_whole;
    MediaTrimControl *m_trim;
    RecordingWaveformView *m_zoomed;
    PlaybackVolumeControl *m_volume;
    QPushButton *m_play;
    PlaybackSpeedPicker *m_speed;
    QLabel *m_position;
    QLabel *m_internalAudio;
    QPushButton *m_selectResult;
    QWidget *m_trimRow;
    QLabel *m_range;
    QToolButton *m_trimToggle;
    bool m_wasRecognizing = false;
};

} // namespace voxlane

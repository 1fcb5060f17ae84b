#pragma once

#include <QFrame>
#include <QUuid>

#include <optional>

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
class AudioTimelineWaveformView;
class SubtitleTimingWaveformView;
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

    AudioTimelineWaveformView *wholeWaveform() const { return m_whole; }
    // The zoomed view, replaced by a new one (without transient state) when another session is
    // selected or a recognition starts or stops.
    SubtitleTimingWaveformView *zoomedWaveform() const { return m_zoomed; }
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
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 duration() const;
    void refreshPlayButton();
    void refreshRangeFit();
    void replaceZoomedWaveform();
    void refreshZoomedInputs();
    void configureZoomedTrim(QWidget *overlay, qint64 viewportStart, qint64 viewportSpan) const;

    WaveformWorkspaceState &m_state;
    MainViewModel &m_viewModel;
    PhosphorIconLabel *m_name;
    QLabel *m_duration;
    WaveformZoomControls *m_zoom;
    QStackedWidget *m_waveforms;
    AudioTimelineWaveformView *m_whole;
    MediaTrimControl *m_trim;
    SubtitleTimingWaveformView *m_zoomed = nullptr;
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
    std::optional<QUuid> m_shownSessionID;
    bool m_stale = true; // something changed while hidden: refreshed when shown
};

} // namespace voxlane

#pragma once

#include <QUuid>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace voxlane {

class LayeredAudioTimelineWaveformView;
class MainViewModel;
class PlaybackSpeedPicker;
class PlaybackVolumeControl;
class SubtitleTimingWaveformView;
class WaveformWorkspaceState;
class WaveformZoomControls;

// The live timeline of a live session's recordings in the workspace, 210 points high: a header
// with the timeline's length and the zoom group, a legend (the inputs with their colours and the
// recognition-start lines, or the timing view's colours), the waveform (all channels layered, or
// the zoomed stretch) with the volume beside it, and a playback row (play / pause, speed,
// position, "現在位置の結果を選択"); without any recorded level and without zoom, a placeholder
// instead of the waveform and the playback row. Main thread.
class LiveWaveformSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int sectionHeight = 210;

    explicit LiveWaveformSection(WaveformWorkspaceState &state, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {760, sectionHeight}; }

    QLabel *durationLabel() const { return m_duration; }
    QWidget *legend() const { return m_legend; }
    QStringList legendTexts() const;
    QWidget *placeholder() const { return m_placeholder; }
    QWidget *waveformArea() const { return m_waveformArea; }
    LayeredAudioTimelineWaveformView *wholeWaveform() const { return m_whole; }
    // The zoomed view, replaced by a new one (without transient state) when another session is
    // selected.
    SubtitleTimingWaveformView *zoomedWaveform() const { return m_zoomed; }
    QPushButton *playButton() const { return m_play; }
    QLabel *positionLabel() const { return m_position; }
    QPushButton *selectResultButton() const { return m_selectResult; }

    void refresh();
    void refreshPosition();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildLegend();
    void replaceZoomedWaveform();

    WaveformWorkspaceState &m_state;
    MainViewModel &m_viewModel;
    QLabel *m_duration;
    WaveformZoomControls *m_zoom;
    QWidget *m_legend;
    QHBoxLayout *m_legendLayout;
    QWidget *m_placeholder;
    QWidget *m_waveformArea;
    QStackedWidget *m_waveforms;
    LayeredAudioTimelineWaveformView *m_whole;
    SubtitleTimingWaveformView *m_zoomed = nullptr;
    std::optional<QUuid> m_shownSessionID;
    PlaybackVolumeControl *m_volume;
    QWidget *m_playbackRow;
    QPushButton *m_play;
    PlaybackSpeedPicker *m_speed;
    QLabel *m_position;
    QPushButton *m_selectResult;
    bool m_stale = true; // something changed while hidden: refreshed when shown
};

} // namespace voxlane

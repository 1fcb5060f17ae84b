#pragma once

#include "subtitles/SubtitleTimingWaveformState.h"
#include "viewmodel/ViewModelTypes.h"

#include <QFontMetricsF>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace voxlane {

class WaveformHorizontalScroller;
class WaveformWheelInput;

// The zoomed waveform of the session workspace: one window of the recording's timeline with the
// recordings' waveform strips, a time grid, the playback line and, where bars apply, the
// utterances as bars (the selected one orange with white edge handles, the others blue). A click
// on a bar selects its utterance, dragging an edge handle retimes the selected utterance within
// its bounds, a press or drag elsewhere moves the playback position; the wheel and the scroller
// below move the window without moving the playback. Everything is reported through the
// handlers of the inputs; the view keeps only the state of the gesture under way and of the
// window. Main thread.
class SubtitleTimingWaveformView : public QWidget
{
    Q_OBJECT
public:
    explicit SubtitleTimingWaveformView(QWidget *parent = nullptr);

    // New inputs (the view's own enabled state overrides `isEnabled`); the window reacts to what
    // changed since the previous ones.
    void setInputs(const SubtitleTimingWaveformInputs &inputs);
    const SubtitleTimingWaveformInputs &inputs() const { return m_inputs; }
    void setWaveforms(const QList<SubtitleTimingWaveform> &waveforms);

    // The media trim control laid over the waveform area (media sessions): the factory builds it
    // for a window start and span; a new control (without drag state) replaces it whenever the
    // window moves. None: no overlay.
    using MediaTrimOverlayFactory = std::function<QWidget *(qint64 viewportStart, qint64 viewportSpan, QWidget *area)>;
    void setMediaTrimOverlayFactory(MediaTrimOverlayFactory factory);
    QWidget *mediaTrimOverlay() const { return m_trimOverlay; }

    QWidget *waveformArea() const { return m_area; }
    WaveformHorizontalScroller *scroller() const { return m_scroller; }
    const SubtitleTimingWaveformState &state() const { return m_state; }
    SubtitleTimingViewport viewport() const { return m_state.effectiveViewport(m_inputs); }

    // A bar's label: the words of the text joined by single spaces, shortened with "..." to fit
    // `room` points (the longest prefix that fits, found by bisection), or none when nothing fits.
    static std::optional<QString> barLabel(const QString &displayText, double room, const QFontMetricsF &metrics);
    // The grid of a window span: the tick interval and whether labels show milliseconds.
    static std::pair<qint64, bool> gridInterval(qint64 spanMilliseconds);

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class SubtitleTimingWaveformArea;
    void refresh();
    void refreshDescriptions();
    void refreshTrimOverlay();
    SubtitleTimingWaveformInputs effectiveInputs(SubtitleTimingWaveformInputs inputs) const;

    SubtitleTimingWaveformInputs m_inputs;
    QList<SubtitleTimingWaveform> m_waveforms;
    SubtitleTimingWaveformState m_state;
    QWidget *m_area;
    WaveformHorizontalScroller *m_scroller;
    WaveformWheelInput *m_wheel;
    MediaTrimOverlayFactory m_trimFactory;
    QPointer<QWidget> m_trimOverlay;
    std::optional<SubtitleTimingViewport> m_trimOverlayViewport;
};

} // namespace voxlane

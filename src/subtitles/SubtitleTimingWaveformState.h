#pragma once

#include "SubtitleEditingService.h"
#include "SubtitleTimingViewport.h"

#include <QPointF>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

// What the zoomed timing waveform is given by the workspace: what to show and whom to tell.
// An empty handler is an absent one (what depends on it is disabled).
struct SubtitleTimingWaveformInputs {
    bool isEnabled = true;
    std::optional<SubtitleTimingSelection> selection; // none: no bars
    qint64 durationMilliseconds = 0;
    qint64 playbackMilliseconds = 0;
    qint64 followSpanMilliseconds = 5000;
    bool pages = false;
    bool isPlaying = false;
    std::function<void(double fraction)> onSeek;      // while a seek drag moves; fraction of the timeline
    std::function<void(double fraction)> onSeekEnded; // when it ends
    std::function<void(const QUuid &)> onSelectTranscript;
    // Where the selected utterance's start and end may move (closed); none disables the handles.
    std::optional<subtitle_editing::MillisecondRange> timingBounds;
    std::function<bool()> onTimingDragStarted; // false (or absent) refuses a handle drag
    std::function<void(const QUuid &, qint64 start, qint64 end)> onTimingChanged;

    // Whether bars apply: a selection is given and the span is 1...30000 ms.
    bool showsBars() const;
};

// The transient interaction state of the zoomed timing waveform and its rules: the effective
// window, handle and bar hits, the press-and-drag gesture (seek, bar click or handle drag), the
// wheel and scroller rules, and the reactions to changed inputs. The view draws from it and
// feeds it pointer positions in its own coordinates (origin top left). Pure; main thread.
class SubtitleTimingWaveformState
{
public:
    struct TimingDrag {
        QUuid id;
        qint64 originalStart = 0;
        qint64 originalEnd = 0;
        bool starts = true; // the start handle (else the end handle)
        subtitle_editing::MillisecondRange bounds;
        qint64 start = 0;
        qint64 end = 0;
    };
    enum class Handle { start, end };
    enum class Cursor { arrow, resizeHorizontal, pointingHand };

    // The window drawn and hit-tested now: frozen by a drag, frozen by a bar click, manual
    // (wheel or scroller), page mode or follow mode, in that order.
    SubtitleTimingViewport effectiveViewport(const SubtitleTimingWaveformInputs &inputs) const;

    // The handle within 7 points of x in the bar band (ties go to the start handle).
    std::optional<Handle> handleAt(const SubtitleTimingWaveformInputs &inputs, double x, double y, double width) const;
    Cursor hoverCursor(const SubtitleTimingWaveformInputs &inputs, double x, double y, double width) const;

    // A movement of the pressed pointer (the press itself is the first), with the press location.
    void move(const SubtitleTimingWaveformInputs &inputs, QPointF pressLocation, QPointF location, double width);
    // The release; always ends the gesture.
    void release(const SubtitleTimingWaveformInputs &inputs, QPointF pressLocation, QPointF location, double width);
    // Ends any gesture without reporting anything.
    void resetInteraction();

    // The wheel rule; true when the event is consumed. Line deltas move 30 points a line.
    bool wheel(const SubtitleTimingWaveformInputs &inputs, double deltaX, double deltaY, bool precise, double width);

    // The paging scroller: its position and knob size, whether it is enabled, and its rule.
    double scrollerPosition(const SubtitleTimingWaveformInputs &inputs) const;
    double scrollerProportion(const SubtitleTimingWaveformInputs &inputs) const;
    bool scrollerEnabled(const SubtitleTimingWaveformInputs &inputs) const;
    void scroll(const SubtitleTimingWaveformInputs &inputs, double position);

    // Reacts to inputs that changed since `previous` (not called when the view is first shown).
    void inputsChanged(const SubtitleTimingWaveformInputs &previous, const SubtitleTimingWaveformInputs &current);

    // The times an utterance's bar shows: the drag's while it is dragged, else its own.
    std::pair<qint64, qint64> barTimes(const TranscriptItem &item) const;

    bool isDragging() const { return m_dragViewport.has_value(); }
    const std::optional<TimingDrag> &timingDrag() const { return m_timingDrag; }
    std::optional<qint64> manualViewportStart() const { return m_manualViewportStart; }
    bool dragRejected() const { return m_dragRejected; }

private:
    qint64 dragDelta(const SubtitleTimingWaveformInputs &inputs, double translationX, double width) const;
    void applyDrag(qint64 delta);
    void seekReport(const SubtitleTimingWaveformInputs &inputs, const std::function<void(double)> &handler, double x,
                    double width) const;

    std::optional<SubtitleTimingViewport> m_dragViewport;
    std::optional<TimingDrag> m_timingDrag;
    bool m_dragRejected = false;
    std::optional<QUuid> m_pressedBarID;
    bool m_barClickCancelled = false;
    std::optional<qint64> m_manualViewportStart;
    std::optional<SubtitleTimingViewport> m_barSelectionViewport;
    std::optional<QUuid> m_barSelectionID;
};

} // namespace voxlane

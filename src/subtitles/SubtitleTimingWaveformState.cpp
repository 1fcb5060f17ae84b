/*
 * Turns pointer, wheel and scroller input on the zoomed waveform into a visible window and into
 * seek, select and retiming reports to the workspace. effectiveViewport picks the window that
 * drawing and hit tests share; the gesture code works on a copy frozen at the press, so the
 * timeline does not slide under the pointer while playback runs. A gesture goes through move,
 * which decides at its first call between handle drag, bar click and seek, and then through
 * release, which reports the result and clears the gesture. Windows held by wheel, scroller or bar
 * click outlive the gesture until inputsChanged, a finished seek or a newer hold drops them.
 */
#include "SubtitleTimingWaveformState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxlane {

namespace {

constexpr double kHandleReach = 7;        // points either side of a handle that grab it
constexpr double kHandleBandBottom = 21;  // handles are grabbed from y = 0 to here
constexpr double kBarClickTolerance = 4;  // movement that still counts as a click on a bar

double translationLength(QPointF from, QPointF to)
{
    return std::hypot(to.x() - from.x(), to.y() - from.y());
}

std::optional<QUuid> selectedID(const SubtitleTimingWaveformInputs &inputs)
{
    if (inputs.selection && inputs.selection->selected)
        return inputs.selection->selected->id;
    return std::nullopt;
}

} // namespace

bool SubtitleTimingWaveformInputs::showsBars() const
{
    return selection && followSpanMilliseconds >= 1 && followSpanMilliseconds <= kMaximumTimingBarSpanMilliseconds;
}

SubtitleTimingViewport SubtitleTimingWaveformState::effectiveViewport(const SubtitleTimingWaveformInputs &inputs) const
{
    // The order of these checks is the precedence: a held window further down has no effect until
    // those above it are reset, which is why wheel and scroll clear the bar window before storing
    // their own start.
    if (m_dragViewport)
        return *m_dragViewport;
    if (m_barSelectionViewport)
        return *m_barSelectionViewport;
    const qint64 span = std::max<qint64>(inputs.followSpanMilliseconds, 1);
    const qint64 length = inputs.durationMilliseconds;
    if (m_manualViewportStart) {
        // Clamped again on each read because the recording length may have changed since the start
        // was stored. With length 60000, span 5000 and a stored start of 58000, the window becomes
        // 55000 to 60000; a recording shorter than the span starts at 0.
        const qint64 start = length - span < 0 ? 0 : std::min(std::max<qint64>(*m_manualViewportStart, 0), length - span);
        return {start + inputs.followSpanMilliseconds / 2, inputs.followSpanMilliseconds};
    }
    const qint64 position = std::min(std::max<qint64>(length, 0), std::max<qint64>(inputs.playbackMilliseconds, 0));
    // Follow mode centres on the playback position without clamping the window, so at position 0
    // with span 5000 it starts at -2500.
    if (!inputs.pages)
        return {position, span};
    // Stopping at length - 1 keeps the very end on the last page. With length 60000 and span 5000,
    // position 60000 gives page 11 (55000 to 60000) instead of an empty page 12; position 12300
    // gives page 2, from 10000 to 15000.
    const qint64 clamped = length - 1 < 0 ? 0 : std::min(length - 1, position);
    const qint64 page = clamped / span;
    return {page * span + span / 2, span};
}

std::pair<qint64, qint64> SubtitleTimingWaveformState::barTimes(const TranscriptItem &item) const
{
    if (m_timingDrag && m_timingDrag->id == item.id)
        return {m_timingDrag->start, m_timingDrag->end};
    return {item.startMilliseconds, item.endMilliseconds};
}

std::optional<SubtitleTimingWaveformState::Handle>
SubtitleTimingWaveformState::handleAt(const SubtitleTimingWaveformInputs &inputs, double x, double y, double width) const
{
    // The selectedID test also guards the dereference of the selection below, and !(width > 0)
    // turns away NaN as well as zero.
    if (!inputs.timingBounds || !inputs.onTimingChanged || !(width > 0) || !(y >= 0 && y <= kHandleBandBottom)
        || inputs.followSpanMilliseconds < 1 || inputs.followSpanMilliseconds > kMaximumTimingBarSpanMilliseconds
        || !selectedID(inputs))
        return std::nullopt;
    const SubtitleTimingViewport viewport = effectiveViewport(inputs);
    const double start = double(viewport.startMilliseconds());
    const double span = double(viewport.spanMilliseconds);
    const auto [startTime, endTime] = barTimes(*inputs.selection->selected);
    const auto distance = [&](qint64 t) {
        const double f = (double(t) - start) / span;
        // An edge outside the window counts as infinitely far, so it cannot be grabbed from the
        // view's border. With a window from 10000, span 5000 and width 1000, an edge at 11000 lies
        // at x = 200 and is grabbed from 193 to 207.
        return f >= 0 && f <= 1 ? std::fabs(x - f * width) : std::numeric_limits<double>::infinity();
    };
    const double toStart = distance(startTime);
    const double toEnd = distance(endTime);
    if (std::min(toStart, toEnd) > kHandleReach)
        return std::nullopt;
    return toStart <= toEnd ? Handle::start : Handle::end;
}

SubtitleTimingWaveformState::Cursor SubtitleTimingWaveformState::hoverCursor(const SubtitleTimingWaveformInputs &inputs,
                                                                             double x, double y, double width) const
{
    // A running handle drag keeps the resize cursor even when the pointer has left the handle.
    if (m_timingDrag || handleAt(inputs, x, y, width))
        return Cursor::resizeHorizontal;
    if (inputs.onSelectTranscript && inputs.selection
        && inputs.selection->barID(effectiveViewport(inputs), x, y, width))
        return Cursor::pointingHand;
    return Cursor::arrow;
}

qint64 SubtitleTimingWaveformState::dragDelta(const SubtitleTimingWaveformInputs &inputs, double translationX,
                                              double width) const
{
    // During a gesture this is the frozen window's span, so the scale stays constant: 10 points in
    // a view 1000 wide at span 5000 are 50 ms.
    const double span = double(effectiveViewport(inputs).spanMilliseconds);
    return roundMillisecondsHalfAway(span * (translationX / width));
}

void SubtitleTimingWaveformState::applyDrag(qint64 delta)
{
    // The delta counts from the original times, so repeated moves do not add up. The dragged edge
    // keeps at least 1 ms to the other one, and that limit wins over the bounds. For 1000 to 2000
    // with lower bound 800, a start delta of -500 gives 800 and one of 1500 gives 1999.
    TimingDrag &drag = *m_timingDrag;
    if (drag.starts) {
        drag.start = std::min(drag.originalEnd - 1, std::max(drag.bounds.lower, drag.originalStart + delta));
    } else {
        drag.end = std::max(drag.originalStart + 1, std::min(drag.originalEnd + delta, drag.bounds.upper));
    }
}

void SubtitleTimingWaveformState::seekReport(const SubtitleTimingWaveformInputs &inputs,
                                             const std::function<void(double)> &handler, double x, double width) const
{
    if (!handler)
        return;
    const qint64 t = effectiveViewport(inputs).milliseconds(x / width, inputs.durationMilliseconds);
    handler(double(t) / double(std::max<qint64>(inputs.durationMilliseconds, 1)));
}

void SubtitleTimingWaveformState::move(const SubtitleTimingWaveformInputs &inputs, QPointF pressLocation,
                                       QPointF location, double width)
{
    if (!inputs.isEnabled || !(width > 0))
        return;
    // An unset m_dragViewport marks the first call of a gesture; what is chosen here holds until
    // the reset.
    if (!m_dragViewport) {
        const auto handle = handleAt(inputs, pressLocation.x(), pressLocation.y(), width);
        m_dragViewport = effectiveViewport(inputs);
        if (handle && selectedID(inputs) && inputs.timingBounds) {
            if (!inputs.onTimingDragStarted || !inputs.onTimingDragStarted()) {
                // The frozen window stays set, so later moves skip this block and do not ask
                // again; the refused gesture does nothing until its release.
                m_dragRejected = true;
                return;
            }
            const TranscriptItem &item = *inputs.selection->selected;
            m_timingDrag = TimingDrag{item.id,
                                      item.startMilliseconds,
                                      item.endMilliseconds,
                                      *handle == Handle::start,
                                      *inputs.timingBounds,
                                      item.startMilliseconds,
                                      item.endMilliseconds};
        } else if (inputs.onSelectTranscript && inputs.selection) {
            m_pressedBarID = inputs.selection->barID(*m_dragViewport, pressLocation.x(), pressLocation.y(), width);
        }
    }
    if (m_dragRejected)
        return;
    if (m_pressedBarID) {
        // Once the pointer has strayed too far the click stays cancelled, even if it returns to
        // the bar.
        if (translationLength(pressLocation, location) > kBarClickTolerance)
            m_barClickCancelled = true;
    } else if (m_timingDrag) {
        applyDrag(dragDelta(inputs, location.x() - pressLocation.x(), width));
    } else {
        seekReport(inputs, inputs.onSeek, location.x(), width);
    }
}

void SubtitleTimingWaveformState::release(const SubtitleTimingWaveformInputs &inputs, QPointF pressLocation,
                                          QPointF location, double width)
{
    if (inputs.isEnabled && m_dragViewport && !m_dragRejected) {
        if (m_pressedBarID) {
            // The release must hit the same bar in the frozen window, the one the press was tested
            // against.
            if (!m_barClickCancelled && translationLength(pressLocation, location) <= kBarClickTolerance && inputs.selection
                && inputs.selection->barID(*m_dragViewport, location.x(), location.y(), width) == m_pressedBarID) {
                const QUuid id = *m_pressedBarID;
                // Stored before the handler runs: if that leads to inputsChanged with the new
                // selection, the matching ID keeps this window in place. The local copy of the ID
                // outlives the reset that happens there.
                m_barSelectionViewport = *m_dragViewport;
                m_barSelectionID = id;
                if (inputs.onSelectTranscript)
                    inputs.onSelectTranscript(id);
            }
        } else if (m_timingDrag) {
            if (width > 0) {
                applyDrag(dragDelta(inputs, location.x() - pressLocation.x(), width));
                const TimingDrag drag = *m_timingDrag;
                // A handle pressed and released without changing a time reports nothing. The drag
                // is copied and the state reset first, so the handler already finds the gesture
                // over and barTimes gives the item's own times.
                if ((drag.start != drag.originalStart || drag.end != drag.originalEnd) && inputs.onTimingChanged) {
                    resetInteraction();
                    inputs.onTimingChanged(drag.id, drag.start, drag.end);
                }
            }
        } else if (width > 0) {
            // The time is read in the window seen during the drag, while the held windows are
            // dropped so that the view goes back to following or paging with playback.
            const SubtitleTimingViewport frozen = *m_dragViewport;
            m_manualViewportStart.reset();
            m_barSelectionViewport.reset();
            if (inputs.onSeekEnded) {
                const qint64 t = frozen.milliseconds(location.x() / width, inputs.durationMilliseconds);
                inputs.onSeekEnded(double(t) / double(std::max<qint64>(inputs.durationMilliseconds, 1)));
            }
        }
    }
    // Also reached for a disabled view or a refused drag, so no gesture state is carried into the
    // next press.
    resetInteraction();
}

void SubtitleTimingWaveformState::resetInteraction()
{
    m_timingDrag.reset();
    m_dragViewport.reset();
    m_pressedBarID.reset();
    m_dragRejected = false;
    m_barClickCancelled = false;
}

bool SubtitleTimingWaveformState::wheel(const SubtitleTimingWaveformInputs &inputs, double deltaX, double deltaY,
                                        bool precise, double width)
{
    if (!inputs.isEnabled || m_dragViewport || inputs.followSpanMilliseconds >= inputs.durationMilliseconds
        || (deltaX == 0 && deltaY == 0))
        return false;
    qint64 start = effectiveViewport(inputs).startMilliseconds();
    // With unusable deltas or width the current start is kept, yet the window is still pinned
    // there and the event consumed.
    if (std::isfinite(deltaX) && std::isfinite(deltaY) && std::isfinite(width) && width > 0) {
        // The larger axis alone counts, horizontal on a tie. A positive delta moves to earlier
        // times: 100 precise points at width 1000 and span 5000 take a start of 10000 to 9500.
        const double t = std::fabs(deltaY) <= std::fabs(deltaX) ? deltaX : deltaY;
        const double u = precise ? t : 30 * t;
        const double span = double(std::max<qint64>(inputs.followSpanMilliseconds, 1));
        const double moved = double(start) - span * u / width;
        const double limit = double(inputs.durationMilliseconds) - span;
        start = roundMillisecondsHalfAway(std::clamp(moved, 0.0, std::max(limit, 0.0)));
    }
    m_barSelectionViewport.reset();
    m_manualViewportStart = start;
    return true;
}

double SubtitleTimingWaveformState::scrollerPosition(const SubtitleTimingWaveformInputs &inputs) const
{
    const qint64 span = std::max<qint64>(inputs.followSpanMilliseconds, 1);
    const qint64 range = inputs.durationMilliseconds - span;
    if (range < 1)
        return 0;
    // The start of a follow window can lie before 0 or past the range, hence the clamp. With
    // length 60000 and span 5000 the range is 55000, and a start of 11000 reads 0.2.
    return std::clamp(double(effectiveViewport(inputs).startMilliseconds()) / double(range), 0.0, 1.0);
}

double SubtitleTimingWaveformState::scrollerProportion(const SubtitleTimingWaveformInputs &inputs) const
{
    if (inputs.durationMilliseconds < 1)
        return 1;
    const double span = double(std::max<qint64>(inputs.followSpanMilliseconds, 1));
    return std::clamp(span / double(inputs.durationMilliseconds), 0.0, 1.0);
}

bool SubtitleTimingWaveformState::scrollerEnabled(const SubtitleTimingWaveformInputs &inputs) const
{
    return inputs.isEnabled && !m_timingDrag && inputs.followSpanMilliseconds < inputs.durationMilliseconds;
}

void SubtitleTimingWaveformState::scroll(const SubtitleTimingWaveformInputs &inputs, double position)
{
    if (!inputs.isEnabled || m_dragViewport)
        return;
    m_barSelectionViewport.reset();
    m_manualViewportStart =
        SubtitleTimingViewport::startMilliseconds(position, inputs.durationMilliseconds, inputs.followSpanMilliseconds);
}

void SubtitleTimingWaveformState::inputsChanged(const SubtitleTimingWaveformInputs &previous,
                                                const SubtitleTimingWaveformInputs &current)
{
    // Held windows were chosen for the old span or mode, so they are dropped along with the
    // gesture.
    if (previous.pages != current.pages || previous.followSpanMilliseconds != current.followSpanMilliseconds) {
        resetInteraction();
        m_manualViewportStart.reset();
        m_barSelectionViewport.reset();
    }
    const std::optional<QUuid> newID = selectedID(current);
    if (selectedID(previous) != newID) {
        resetInteraction();
        // While paused, a new selection releases the manual window, and the bar window too unless
        // the selection is the clicked bar itself. During playback both stay.
        if (!current.isPlaying) {
            m_manualViewportStart.reset();
            if (newID != m_barSelectionID)
                m_barSelectionViewport.reset();
        }
    }
    if (current.isPlaying && !previous.isPlaying) {
        m_manualViewportStart.reset();
        m_barSelectionViewport.reset();
    }
    // A position change while paused brings the view back from a manual window; one held by a bar
    // click is left alone.
    if (previous.playbackMilliseconds != current.playbackMilliseconds && !current.isPlaying && !m_dragViewport)
        m_manualViewportStart.reset();
    if (previous.isEnabled && !current.isEnabled)
        resetInteraction();
}

} // namespace voxlane

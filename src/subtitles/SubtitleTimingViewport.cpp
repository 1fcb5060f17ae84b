/*
 * Converts between positions in a zoomed window of a timeline and whole milliseconds, and finds
 * the subtitle bar under a point. The window runs from startMilliseconds() for spanMilliseconds;
 * milliseconds() maps a fraction of it to a time, and visibleFractions() maps a time range back to
 * fractions. The selection orders the items once in make(), and barID() then narrows them with
 * visibleItems() and measures them with visibleFractions().
 */
#include "SubtitleTimingViewport.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

qint64 roundMillisecondsHalfAway(double value)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // The bounds bring infinities into 64-bit range and stay below 2^53, where a double still
    // holds each whole number exactly. 2.5 gives 3 and -2.5 gives -3.
    return qint64(std::round(std::clamp(value, -9.0e15, 9.0e15)));
}

qint64 SubtitleTimingViewport::milliseconds(double fraction, qint64 durationMilliseconds) const
{
    const double t = double(startMilliseconds()) + fraction * double(spanMilliseconds);
    // A negative duration counts as 0, as std::clamp needs its bounds in order.
    return std::clamp<qint64>(roundMillisecondsHalfAway(t), 0, std::max<qint64>(durationMilliseconds, 0));
}

std::optional<std::pair<double, double>> SubtitleTimingViewport::visibleFractions(qint64 start, qint64 end) const
{
    const qint64 windowStart = startMilliseconds();
    const qint64 lower = std::max(start, windowStart);
    const qint64 upper = std::min(end, windowStart + spanMilliseconds);
    // Ranges that merely touch the window are not visible. Passing this test also proves the span
    // positive, so the division below is defined.
    if (lower >= upper)
        return std::nullopt;
    const double span = double(spanMilliseconds);
    // In a window of 1000 ... 3000, a range of 500 ... 2000 gives 0.0 and 0.5.
    return std::make_pair(double(lower - windowStart) / span, double(upper - windowStart) / span);
}

qint64 SubtitleTimingViewport::startMilliseconds(double position, qint64 durationMilliseconds, qint64 spanMilliseconds)
{
    if (!std::isfinite(position))
        return 0;
    const double clamped = std::clamp(position, 0.0, 1.0);
    const qint64 span = spanMilliseconds <= 0 ? 1 : spanMilliseconds;
    // Position 1 puts the window's end, not its start, at the end of the recording: 60000 ms with
    // a span of 10000 at 0.5 starts at 25000. A span as long as the recording leaves nothing to
    // scroll.
    const qint64 range = std::max<qint64>(durationMilliseconds - span, 0);
    return roundMillisecondsHalfAway(clamped * double(range));
}

QList<qint64> SubtitleTimingViewport::spanChoices(qint64 durationMilliseconds)
{
    QList<qint64> choices;
    for (qint64 span : kWaveformZoomSpans)
        if (span < durationMilliseconds)
            choices.append(span);
    return choices;
}

bool SubtitleTimingViewport::isAvailable(VoxlaneSessionType type, VoxlaneSessionRole role, bool isEditing)
{
    return role != VoxlaneSessionRole::source || type == VoxlaneSessionType::media || isEditing;
}

std::optional<SubtitleTimingSelection> SubtitleTimingSelection::make(const QList<TranscriptItem> &items,
                                                                     const std::optional<QUuid> &selectedID)
{
    if (items.isEmpty())
        return std::nullopt;
    SubtitleTimingSelection selection;
    selection.items = items;
    // Stable, so items with equal starts keep their given order, which decides overlaps in
    // barID().
    std::stable_sort(selection.items.begin(), selection.items.end(),
                     [](const TranscriptItem &a, const TranscriptItem &b) { return a.startMilliseconds < b.startMilliseconds; });
    if (selectedID) {
        const auto found = std::find_if(items.cbegin(), items.cend(), [&](const TranscriptItem &i) { return i.id == *selectedID; });
        // An unknown ID leaves the selection empty; the items are still returned.
        if (found != items.cend())
            selection.selected = *found;
    }
    return selection;
}

QList<TranscriptItem> SubtitleTimingSelection::visibleItems(const SubtitleTimingViewport &viewport) const
{
    const qint64 start = viewport.startMilliseconds();
    const qint64 end = start + viewport.spanMilliseconds;
    QList<TranscriptItem> visible;
    for (const TranscriptItem &item : items)
        if (std::max(item.startMilliseconds, start) < std::min(item.endMilliseconds, end))
            visible.append(item);
    return visible;
}

std::optional<QUuid> SubtitleTimingSelection::barID(const SubtitleTimingViewport &viewport, double x, double y,
                                                    double width) const
{
    const qint64 span = viewport.spanMilliseconds;
    // The negated comparisons also reject NaN.
    if (!(width > 0) || !(x >= 0 && x <= width) || span < 1 || span > kMaximumTimingBarSpanMilliseconds
        || !(y >= kTimingBarTop && y <= kTimingBarBottom))
        return std::nullopt;
    QList<TranscriptItem> candidates;
    for (const TranscriptItem &item : visibleItems(viewport))
        if (!selected || item.id != selected->id)
            candidates.append(item);
    // Added last and searched first, so the selected bar wins where bars overlap.
    if (selected)
        candidates.append(*selected);
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        const auto fractions = viewport.visibleFractions(it->startMilliseconds, it->endMilliseconds);
        if (!fractions)
            continue;
        const double x0 = fractions->first * width;
        const double w = (fractions->second - fractions->first) * width;
        // Even the shortest bar can be hit over a width of 1.
        if (x >= x0 && x <= x0 + std::max(w, 1.0))
            return it->id;
    }
    return std::nullopt;
}

} // namespace voxlane

#pragma once

#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"

#include <QList>
#include <QUuid>

#include <optional>
#include <utility>

// The arithmetic of the zoomed timing waveform: the visible window of the recording's timeline,
// conversions between positions across the view, milliseconds and the paging scroller's
// position, the offered zoom spans, and the utterances the view draws as bars. Pure values, any
// thread.
namespace voxlane {

// The longest span at which utterance bars are shown and can be hit.
inline constexpr qint64 kMaximumTimingBarSpanMilliseconds = 30000;

// The zoom spans offered, widest first.
inline constexpr qint64 kWaveformZoomSpans[] = {300000, 120000, 60000, 30000, 15000, 10000, 5000, 2000, 1000};

// The bar band: bars are drawn 15 points tall from y = 2.
inline constexpr double kTimingBarTop = 2;
inline constexpr double kTimingBarBottom = 17;

// Rounds to the nearest integer, halves away from zero (saturating far outside the timeline).
qint64 roundMillisecondsHalfAway(double value);

// The window shown: `spanMilliseconds` of the timeline around `centerMilliseconds`. The window
// is [start, start + span) with start = centre − span / 2 (integer division), so with an odd span
// the extra millisecond lies on the right.
struct SubtitleTimingViewport {
    qint64 centerMilliseconds = 0;
    qint64 spanMilliseconds = 0;

    qint64 startMilliseconds() const { return centerMilliseconds - spanMilliseconds / 2; }
    qint64 endMilliseconds() const { return startMilliseconds() + spanMilliseconds; }

    // The timeline position under a fraction of the width, rounded and clamped to
    // 0...recording length (a negative length counts as 0).
    qint64 milliseconds(double fraction, qint64 durationMilliseconds) const;
    // The fractions of the width the range [start, end) covers inside the window; none when
    // nothing of it is visible.
    std::optional<std::pair<double, double>> visibleFractions(qint64 start, qint64 end) const;

    // The window start a scroller position (0...1; not finite reads 0) stands for.
    static qint64 startMilliseconds(double position, qint64 durationMilliseconds, qint64 spanMilliseconds);
    // The zoom spans strictly shorter than the recording, widest first.
    static QList<qint64> spanChoices(qint64 durationMilliseconds);
    // Whether utterance bars and timing edits apply to a session in the timing view: any child
    // session, any media session, and a live source session only while the transcript is edited.
    static bool isAvailable(VoxlaneSessionType type, VoxlaneSessionRole role, bool isEditing);

    bool operator==(const SubtitleTimingViewport &) const = default;
};

// The utterances the timing view works on: those on the recording's timeline, by start time, and
// the selected one.
struct SubtitleTimingSelection {
    std::optional<TranscriptItem> selected;
    QList<TranscriptItem> items; // ascending start, equal starts in their given order

    // None for an empty list; `selected` is the first utterance with the ID (none without a match).
    static std::optional<SubtitleTimingSelection> make(const QList<TranscriptItem> &items,
                                                       const std::optional<QUuid> &selectedID);

    // The utterances of which some part lies inside the window, in order.
    QList<TranscriptItem> visibleItems(const SubtitleTimingViewport &viewport) const;
    // The utterance whose bar lies under (x, y) in a view `width` wide: the selected one first,
    // then the others from the latest-starting; none outside the bar band or at spans without bars.
    std::optional<QUuid> barID(const SubtitleTimingViewport &viewport, double x, double y, double width) const;

    bool operator==(const SubtitleTimingSelection &) const = default;
};

} // namespace voxlane

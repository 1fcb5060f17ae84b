#pragma once

#include "model/Result.h"
#include "model/TranscriptItem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// What the transcript editor of a subtitle session asks for on one cue.
struct SubtitleEditAction {
    enum class Kind { split, merge, remove, undo };
    Kind kind = Kind::undo;
    qint64 splitPosition = 0; // split: the caret as a UTF-16 offset into the cue's display text

    static SubtitleEditAction split(qint64 position) { return {Kind::split, position}; }
    static SubtitleEditAction merge() { return {Kind::merge, 0}; }
    static SubtitleEditAction remove() { return {Kind::remove, 0}; }
    static SubtitleEditAction undo() { return {Kind::undo, 0}; }
};

// The cue operations of a subtitle session as pure functions of item values: deleting, resetting
// a moved cue, merging a cue into the one before it, splitting one at the caret, and the range
// within which a cue may be dragged. They never touch a session or the store; the caller stores
// the result, records the undo step and saves. Every refusal carries the Japanese sentence the
// caller shows. Any thread.
namespace subtitle_editing {

struct Failure {
    QString message;
    bool operator==(const Failure &) const = default;
};

// The edited value, or the refusal.
template <typename T>
using EditResult = voxlane::Result<T, Failure>;

struct Deletion {
    QList<TranscriptItem> items;
    std::optional<QUuid> nextSelectionID; // the cue now at the removed position, else the new last
};

// One cue of a timeline as the range editor sees it.
struct CueRange {
    QUuid id;
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
};

struct MillisecondRange {
    qint64 lower = 0;
    qint64 upper = 0;
    bool operator==(const MillisecondRange &) const = default;
};

// A new cue carrying the identity of `source` (input, recording, run, language, label, colour and
// recognition start) with the given range and text, created at `now`.
TranscriptItem cueFromSource(const TranscriptItem &source, qint64 startMilliseconds, qint64 endMilliseconds,
                             const QString &text, const QDateTime &now);

// Whether the item carries a timing the user moved.
bool isTimeAdjusted(const TranscriptItem &item);

EditResult<Deletion> deleteUtterance(const QUuid &itemID, const QList<TranscriptItem> &items);

// The cue back on the range it had before it was first moved, its adjustment fields cleared.
EditResult<TranscriptItem> resetTiming(const TranscriptItem &item);

bool canMerge(const TranscriptItem &earlier, const TranscriptItem &later);

// One new cue (new id, created `now`) from a cue and the cue after it.
EditResult<TranscriptItem> mergeWithPrevious(const TranscriptItem &earlier, const TranscriptItem &later,
                                         const QDateTime &now);

// Two new cues, left then right, cut at a UTF-16 offset into the cue's display text.
EditResult<QList<TranscriptItem>> splitCue(const TranscriptItem &item, qint64 position, const QDateTime &now);

// The range a cue may occupy between its neighbours and the bounds; none when the cue is missing,
// lies outside the bounds or is empty.
std::optional<MillisecondRange> movableCueRange(const QUuid &itemID, const QList<CueRange> &cues,
                                                qint64 lowerBound, qint64 upperBound);

} // namespace subtitle_editing
} // namespace voxlane

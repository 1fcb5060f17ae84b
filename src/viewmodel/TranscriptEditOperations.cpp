/*
 * Turns an item and a user's change to it into a new item, leaving the argument untouched, and
 * converts between two clocks. A live item's stored times count from the start of its run's block,
 * while drags and bounds count along the whole session timeline. Text changes from a batch and
 * from a confirmation both go through withEditedText. For a drag, recordingBounds gives the outer
 * limits, timingEditRange narrows them by the other cues, and draggedItem checks the new times
 * against both and converts them back to stored times.
 */
#include "TranscriptEditOperations.h"

#include "model/EditAlignment.h"
#include "model/LiveTimeline.h"
#include "subtitles/SubtitleTimingMap.h"

namespace voxlane::transcript_editing {

using subtitle_editing::Failure;
using subtitle_editing::MillisecondRange;

namespace {

// The start of the block that holds the item on the live timeline: the first block of its run or
// holding its recording.
std::optional<std::pair<qint64, qint64>> liveBlock(const QList<LiveTimelineRun> &runs, const TranscriptItem &item)
{
    // Blocks lie end to end in list order, so a block starts at the sum of the durations before
    // it: with runs of 60000 and 30000 ms the second one starts at 60000.
    qint64 offset = 0;
    for (const LiveTimelineRun &run : runs) {
        const bool holdsRecording = std::any_of(run.recordings.cbegin(), run.recordings.cend(),
                                                [&](const AudioRecording &r) { return r.id == item.recordingID; });
        // An item without a run ID can still be placed through its recording. The first run that
        // matches either way wins.
        if ((item.recognitionRunID && run.id == *item.recognitionRunID) || holdsRecording)
            return std::pair(offset, run.durationMilliseconds);
        offset += run.durationMilliseconds;
    }
    return std::nullopt;
}

} // namespace

TranscriptItem withEditedText(const TranscriptItem &item, const QString &text, bool isSubtitleSession,
                              const QDateTime &now)
{
    TranscriptItem edited = item;
    // The realignment starts from the item as it was before this edit, so it is given `item` and
    // not the copy.
    if (isSubtitleSession)
        edited.subtitleTiming = subtitle_timing::updated(item, text);
    if (text == item.text)
        edited.edit.reset();
    else
        edited.edit = makeTranscriptEdit(item, text, now);
    return edited;
}

TextEditBatch applyTextEdits(const QList<TranscriptItem> &items, const QHash<QUuid, QString> &texts,
                             bool isSubtitleSession, const QDateTime &now)
{
    TextEditBatch batch;
    batch.items = items;
    for (qsizetype n = 0; n < batch.items.size(); ++n) {
        const TranscriptItem &item = batch.items.at(n);
        const auto text = texts.constFind(item.id);
        // Compared with the display text, which may already be an edit, so that an unchanged
        // editor does not get a new edit date.
        if (text == texts.constEnd() || *text == item.displayText())
            continue;
        TranscriptItem edited = withEditedText(item, *text, isSubtitleSession, now);
        // `item` refers into batch.items, so its old value must be saved before the slot is
        // overwritten below.
        batch.before.append(item);
        batch.after.append(edited);
        batch.items[n] = std::move(edited);
    }
    return batch;
}

std::optional<TranscriptItem> confirmedItem(const TranscriptItem &item, const QString &text, bool isSubtitleSession,
                                            const QDateTime &now)
{
    TranscriptItem confirmed = item;
    bool changed = false;
    if (text != item.displayText()) {
        confirmed = withEditedText(item, text, isSubtitleSession, now);
        changed = true;
    }
    // An earlier confirmation date is kept, so confirming again with the same text yields no
    // change.
    if (!confirmed.confirmedAt) {
        confirmed.confirmedAt = now;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return confirmed;
}

std::optional<MillisecondRange> recordingBounds(const VoxlaneSession &session, const TranscriptItem &item)
{
    // A negative duration is raised to 0, which keeps the range from being inverted.
    if (session.sessionType == VoxlaneSessionType::media)
        return MillisecondRange{0, std::max<qint64>(0, session.durationMilliseconds)};
    const auto block = liveBlock(liveTimelineRuns(session), item);
    if (!block)
        return std::nullopt;
    // The pair holds start and length, not start and end: (60000, 30000) becomes 60000 to 90000.
    return MillisecondRange{block->first, block->first + block->second};
}

QList<TranscriptItem> timelineTranscripts(const VoxlaneSession &session, const QList<TranscriptItem> &sortedItems)
{
    if (session.sessionType != VoxlaneSessionType::live)
        return sortedItems;
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    if (runs.isEmpty())
        return sortedItems;
    QList<TranscriptItem> placed = sortedItems;
    for (TranscriptItem &item : placed) {
        // An item that no run claims keeps its stored times.
        if (const auto block = liveBlock(runs, item)) {
            item.startMilliseconds += block->first;
            item.endMilliseconds += block->first;
        }
    }
    return placed;
}

std::optional<MillisecondRange> timingEditRange(const VoxlaneSession &session, const QList<TranscriptItem> &sortedItems,
                                                const QUuid &itemID)
{
    const auto item = std::find_if(sortedItems.cbegin(), sortedItems.cend(),
                                   [&](const TranscriptItem &i) { return i.id == itemID; });
    if (item == sortedItems.cend())
        return std::nullopt;
    const auto bounds = recordingBounds(session, *item);
    if (!bounds)
        return std::nullopt;
    // The bounds are timeline positions, so the cues compared with them must be the placed ones,
    // not the stored ones.
    QList<subtitle_editing::CueRange> cues;
    for (const TranscriptItem &placed : timelineTranscripts(session, sortedItems))
        cues.append({placed.id, placed.startMilliseconds, placed.endMilliseconds});
    return subtitle_editing::movableCueRange(itemID, cues, bounds->lower, bounds->upper);
}

subtitle_editing::EditResult<std::optional<TranscriptItem>>
draggedItem(const TranscriptItem &item, qint64 startMilliseconds, qint64 endMilliseconds,
            const MillisecondRange &bounds, const MillisecondRange &editRange)
{
    // Subtracting the block's start gives the item's stored clock: with bounds of 60000 to 90000,
    // a drag to 61000 to 63000 is stored as 1000 to 3000.
    const qint64 origin = bounds.lower;
    const qint64 start = startMilliseconds - origin;
    const qint64 end = endMilliseconds - origin;
    if (end > bounds.upper - origin || start >= end || start < 0)
        return Failure{QStringLiteral("録音の範囲内で、開始より後に終了位置を設定してください。")};
    if (end > editRange.upper - origin || start < editRange.lower - origin)
        return Failure{QStringLiteral("前の発話の終了、または次の発話の開始を越えて時間を延ばすことはできません。")};
    // An empty optional is a success without a change, distinct from the failures above.
    if (start == item.startMilliseconds && end == item.endMilliseconds)
        return std::optional<TranscriptItem>();

    TranscriptItem moved = item;
    // An item without its own timing gets one built from its range before the move, so this must
    // come before the new times are assigned.
    if (!moved.subtitleTiming) {
        const SubtitleTimingMap map = subtitle_timing::current(item);
        moved.subtitleTiming =
            subtitle_timing::relative(map.characters, map.boundaries, item.startMilliseconds, item.endMilliseconds);
    }
    SubtitleCueTiming &timing = *moved.subtitleTiming;
    timing.isTimeAdjusted = true;
    // value_or keeps a range remembered by an earlier drag, so a second drag does not replace it
    // with the result of the first.
    timing.originalStartMilliseconds = timing.originalStartMilliseconds.value_or(item.startMilliseconds);
    timing.originalEndMilliseconds = timing.originalEndMilliseconds.value_or(item.endMilliseconds);
    moved.startMilliseconds = start;
    moved.endMilliseconds = end;
    return std::optional<TranscriptItem>(moved);
}

} // namespace voxlane::transcript_editing

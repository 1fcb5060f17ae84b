/*
 * Lays a session's live recordings end to end on one playback timeline and tells whether a
 * transcript item is the one being played at a position. The first function groups the recordings
 * into blocks by recognition run, and the index built from that list gives each block an offset
 * equal to the summed durations before it. Item lookups then turn the global position into one
 * local to the item's block. The list's order therefore fixes every offset.
 */
#include "LiveTimeline.h"

#include "SaturatingArithmetic.h"

#include <algorithm>

namespace voxlane {

QList<LiveTimelineRun> liveTimelineRuns(const VoxlaneSession &session)
{
    QList<AudioRecording> liveRecordings;
    for (const AudioRecording &recording : session.recordings) {
        if (recording.role == liveChannelRecordingRole)
            liveRecordings.append(recording);
    }
    if (liveRecordings.isEmpty())
        return {};

    QList<RecognitionRun> realtimeRuns;
    for (const RecognitionRun &run : session.recognitionRuns) {
        if (run.mode == RecognitionRunMode::realtime)
            realtimeRuns.append(run);
    }
    std::stable_sort(realtimeRuns.begin(), realtimeRuns.end(),
                     [](const RecognitionRun &a, const RecognitionRun &b) { return a.startedAt < b.startedAt; });

    // A realtime run without a live recording gets no block, since there would be nothing to play
    // for it.
    const auto hasLiveRecording = [&](const QUuid &runID) {
        return std::any_of(liveRecordings.cbegin(), liveRecordings.cend(),
                           [&](const AudioRecording &recording) { return recording.recognitionRunID == runID; });
    };
    QList<QUuid> blockIDs;
    for (const RecognitionRun &run : std::as_const(realtimeRuns)) {
        if (hasLiveRecording(run.id))
            blockIDs.append(run.id);
    }

    // Recordings whose run is not among the realtime runs still get a block, placed after all the
    // run-ordered ones even if they started earlier.
    QList<AudioRecording> byStart = liveRecordings;
    std::stable_sort(byStart.begin(), byStart.end(), [](const AudioRecording &a, const AudioRecording &b) {
        return a.recognitionStartedAt < b.recognitionStartedAt;
    });
    for (const AudioRecording &recording : std::as_const(byStart)) {
        if (!blockIDs.contains(recording.recognitionRunID))
            blockIDs.append(recording.recognitionRunID);
    }

    QList<LiveTimelineRun> runs;
    for (const QUuid &runID : std::as_const(blockIDs)) {
        LiveTimelineRun run;
        run.id = runID;
        qint64 longest = 0;
        for (const AudioRecording &recording : std::as_const(liveRecordings)) {
            if (recording.recognitionRunID != runID)
                continue;
            // Recordings of one run play side by side, so the block lasts as long as its longest:
            // 4000 and 5000 ms give 5000, not 9000.
            longest = run.recordings.isEmpty() ? recording.durationMilliseconds
                                               : std::max(longest, recording.durationMilliseconds);
            run.recordings.append(recording);
        }
        if (run.recordings.isEmpty() || longest <= 0)
            continue;
        run.durationMilliseconds = longest;
        runs.append(run);
    }
    return runs;
}

LiveTimelinePlaybackIndex::LiveTimelinePlaybackIndex(const QList<LiveTimelineRun> &runs)
{
    qint64 offset = 0;
    for (qsizetype order = 0; order < runs.size(); ++order) {
        const LiveTimelineRun &block = runs.at(order);
        const Run entry{order, offset, block.durationMilliseconds};
        // For a repeated id the first block wins, here and for recordings below.
        if (!byRun.contains(block.id))
            byRun.insert(block.id, entry);
        for (const AudioRecording &recording : block.recordings) {
            if (!byRecording.contains(recording.id))
                byRecording.insert(recording.id, entry);
        }
        offset = saturatingAdd(offset, block.durationMilliseconds);
    }
}

bool LiveTimelinePlaybackIndex::isItem(const TranscriptItem &item, qint64 playingAtMilliseconds) const
{
    std::optional<Run> runEntry;
    if (item.recognitionRunID) {
        const auto found = byRun.constFind(*item.recognitionRunID);
        if (found != byRun.cend())
            runEntry = found.value();
    }
    std::optional<Run> recordingEntry;
    const auto found = byRecording.constFind(item.recordingID);
    if (found != byRecording.cend())
        recordingEntry = found.value();

    // When the item's run and recording point to different blocks, the earlier block is taken.
    std::optional<Run> block;
    if (runEntry && recordingEntry)
        block = runEntry->order < recordingEntry->order ? runEntry : recordingEntry;
    else
        block = runEntry ? runEntry : recordingEntry;
    if (!block)
        return false;

    // With blocks of 5000 and 3000 ms, position 6200 is 1200 within the second.
    const qint64 local = saturatingSubtract(std::max<qint64>(playingAtMilliseconds, 0), block->offset);
    // An item whose end is not after its start still counts for one millisecond.
    const qint64 itemEnd = std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1));
    // The duration check ends an item reaching past its block where the next block begins.
    return local >= item.startMilliseconds && local < itemEnd && local < block->duration;
}

} // namespace voxlane

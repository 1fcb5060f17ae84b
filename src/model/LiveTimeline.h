#pragma once

#include "AudioRecording.h"
#include "TranscriptItem.h"
#include "VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace voxlane {

// The live timeline of a session: its live recordings laid end to end, one block per recognition
// run, in the order the runs started. Every recording of a run starts at its block's start; a
// block lasts as long as the run's longest recording; pauses between runs take no time. Nothing
// here is stored: callers rebuild the runs and the index from the current session whenever they
// ask (they hold copies and go stale when the session changes). Pure values, any thread.

// One block of the live timeline.
struct LiveTimelineRun {
    QUuid id;                         // the recognition run whose recordings form the block
    QList<AudioRecording> recordings; // the run's live recordings, in the session's stored order
    qint64 durationMilliseconds = 1;  // the longest of them; at least 1

    bool operator==(const LiveTimelineRun &) const = default;
};

// The blocks of a session's live timeline, in timeline order. Only recordings with the role
// "liveChannel" take part. Realtime runs come first, by startedAt (stable); then runs that only
// recordings name (a lost run record, a run of another mode), by their earliest recording's
// recognitionStartedAt. Runs without live recordings, or whose recordings all last 0 ms or less,
// get no block. Reads only `recordings` and `recognitionRuns`.
QList<LiveTimelineRun> liveTimelineRuns(const VoxlaneSession &session);

// Lookup tables over a list of blocks: where each run and each recording lies on the timeline.
class LiveTimelinePlaybackIndex
{
public:
    // A block's place: its position in the list, its start on the timeline and its length.
    struct Run {
        qint64 order = 0;
        qint64 offset = 0;
        qint64 duration = 0;

        bool operator==(const Run &) const = default;
    };

    LiveTimelinePlaybackIndex() = default;
    // The first entry for an identifier that occurs twice stays; later blocks still take their time.
    explicit LiveTimelinePlaybackIndex(const QList<LiveTimelineRun> &runs);

    // True when the live-timeline position (raised to 0) lies inside the item's utterance within
    // its block: from its start up to max(end, start + 1), never past the block's end. The block is
    // found by the item's recording; by its run only when that block comes strictly earlier.
    bool isItem(const TranscriptItem &item, qint64 playingAtMilliseconds) const;

    QHash<QUuid, Run> byRun;       // by LiveTimelineRun::id
    QHash<QUuid, Run> byRecording; // by AudioRecording::id of every recording of every block
};

} // namespace voxlane

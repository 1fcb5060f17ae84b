#pragma once

#include "model/InputConfiguration.h"
#include "model/LiveTimeline.h"

#include <QList>
#include <QString>

#include <functional>
#include <stop_token>

namespace voxlane {

// What a MediaPlayer plays: tracks heard together, each a list of file pieces placed on one
// timeline. A piece plays its file from the file's start for its duration; where a file is
// shorter, or cannot be read, its slot is silent; nothing moves the pieces after it. Plain values.
struct PlaybackPiece {
    QString path;                  // absolute
    qint64 startMilliseconds = 0;  // on the timeline
    qint64 durationMilliseconds = 0;

    bool operator==(const PlaybackPiece &) const = default;
};

struct PlaybackTrack {
    QList<PlaybackPiece> pieces; // by start

    bool operator==(const PlaybackTrack &) const = default;
};

struct PlaybackComposition {
    QList<PlaybackTrack> tracks;
    qint64 durationMilliseconds = 0; // the end of the timeline

    bool operator==(const PlaybackComposition &) const = default;
};

// The planned layout of a live session's timeline, without looking at any file: one track per
// input, in the inputs' order; runs one after the other, each taking exactly its duration; in each
// run, the first recording of each input (in the run's order) starts at the run's start, played as
// its segments in ascending index (equal indexes keep their stored order), each in the slot of its
// planned duration, or as the recording's own file when it has no segments. Pieces of 0 ms or less
// take no slot and are left out. `resolve` turns a stored relative path into a file path.
PlaybackComposition plannedLiveTimelineComposition(const QList<LiveTimelineRun> &runs,
                                                   const QList<InputConfiguration> &inputs,
                                                   const std::function<QString(const QString &relativePath)> &resolve);

// The planned layout checked against the files (blocking: run it on a worker): a piece whose file
// is missing, has no audio or lasts less than 1 ms is left out (its slot stays silent); a file
// longer than its slot is cut at the slot's end. `inserted` tells whether any piece is left.
// Stops early (nothing inserted) when a stop is requested.
PlaybackComposition checkedLiveTimelineComposition(const PlaybackComposition &planned, bool *inserted,
                                                   std::stop_token stop = {});

} // namespace voxlane

/*
 * Lays the recordings of a session's runs on one timeline, then trims that plan to what the files
 * on disk can play. The planning pass works from stored durations alone. The checking pass takes
 * its result, probes each piece's file and drops or shortens pieces without moving the others.
 * Unless a stop cuts the check short, both give one track per input, even an empty one, so a
 * track's index is also its input's index.
 */
#include "PlaybackComposition.h"

#include "audio/MediaPlayer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace voxlane {

PlaybackComposition plannedLiveTimelineComposition(const QList<LiveTimelineRun> &runs,
                                                   const QList<InputConfiguration> &inputs,
                                                   const std::function<QString(const QString &)> &resolve)
{
    PlaybackComposition composition;
    composition.tracks.resize(inputs.size());
    qint64 runCursor = 0;
    for (const LiveTimelineRun &run : runs) {
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const auto recording = std::find_if(run.recordings.begin(), run.recordings.end(),
                                                [&](const AudioRecording &r) { return r.inputID == inputs[i].id; });
            if (recording == run.recordings.end())
                continue;
            QList<std::pair<QString, qint64>> pieces;
            if (recording->segments.isEmpty()) {
                pieces.append({recording->relativePath, recording->durationMilliseconds});
            } else {
                QList<AudioRecordingSegment> segments = recording->segments;
                std::stable_sort(segments.begin(), segments.end(),
                                 [](const AudioRecordingSegment &a, const AudioRecordingSegment &b) { return a.index < b.index; });
                for (const AudioRecordingSegment &segment : segments)
                    pieces.append({segment.relativePath, segment.durationMilliseconds});
            }
            // Each input starts again at the run's start, so inputs sound together. In a run
            // starting at 5000 with segments of 2000 and 3000 ms, the pieces start at 5000 and
            // 7000.
            qint64 pieceCursor = runCursor;
            for (const auto &[relativePath, duration] : pieces) {
                if (duration <= 0)
                    continue;
                composition.tracks[i].pieces.append({resolve(relativePath), pieceCursor, duration});
                pieceCursor += duration;
            }
        }
        // The run's own duration moves the cursor, not the sum of its pieces, so an input with a
        // short or absent recording does not pull later runs forward.
        runCursor += run.durationMilliseconds;
    }
    composition.durationMilliseconds = runCursor;
    return composition;
}

PlaybackComposition checkedLiveTimelineComposition(const PlaybackComposition &planned, bool *inserted, std::stop_token stop)
{
    PlaybackComposition checked;
    checked.durationMilliseconds = planned.durationMilliseconds;
    bool any = false;
    for (const PlaybackTrack &track : planned.tracks) {
        PlaybackTrack kept;
        for (const PlaybackPiece &piece : track.pieces) {
            if (stop.stop_requested()) {
                if (inserted)
                    *inserted = false;
                // The result holds only the tracks completed before the stop, so its indexes may
                // not cover all inputs.
                return checked;
            }
            if (!QFileInfo(piece.path).isFile())
                continue;
            const auto range = MediaPlayer::probeFirstAudioTrack(piece.path);
            if (!range)
                continue;
            qint64 length = piece.durationMilliseconds;
            // Without a finite duration from the probe, the planned length stands.
            if (std::isfinite(range->durationSeconds)) {
                const double milliseconds = range->durationSeconds * 1000.0;
                if (milliseconds < 1)
                    continue;
                // The inner limit keeps the double within the range of qint64 before the cast,
                // which drops the fraction: 1999.7 ms in a 2000 ms slot gives 1999.
                length = std::min<qint64>(qint64(std::min(milliseconds, 9.0e15)), piece.durationMilliseconds);
            }
            kept.pieces.append({piece.path, piece.startMilliseconds, length});
            any = true;
        }
        checked.tracks.append(kept);
    }
    if (inserted)
        *inserted = any;
    return checked;
}

} // namespace voxlane

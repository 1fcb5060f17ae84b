/*
 * Builds one lookup from run ids and recording ids to the summed length of the runs before them,
 * then walks the utterances once and shifts a copy of each by its offset. The lookup must be
 * complete first, since the utterances may come in another order than the runs.
 */
#include "subtitles/ExportTimelineRuns.h"

#include <QHash>

namespace voxlane::TranscriptExport {

namespace {

void moveSpans(QList<TranscriptEditSpan> &spans, qint64 offset)
{
    for (TranscriptEditSpan &span : spans) {
        span.startMilliseconds += offset;
        span.endMilliseconds += offset;
    }
}

} // namespace

QList<TranscriptItem> placeTranscriptsOnTimeline(const QList<TranscriptItem> &utterances,
                                                 const QList<TranscriptExportTimelineRun> &runs)
{
    QHash<QUuid, qint64> offsets;
    qint64 offset = 0;
    for (const TranscriptExportTimelineRun &run : runs) {
        offsets.insert(run.id, offset);
        for (const QUuid &recordingID : run.recordingIDs) {
            // Inserting replaces an earlier entry, so a recording listed in two runs gets the
            // offset of the later one.
            offsets.insert(recordingID, offset);
        }
        // Lengths below 1 add nothing, so offsets never decrease: runs of 5000, -1 and 2000 ms
        // start at 0, 5000 and 5000.
        if (run.durationMilliseconds >= 1) {
            offset += run.durationMilliseconds;
        }
    }

    QList<TranscriptItem> placed;
    placed.reserve(utterances.size());
    for (const TranscriptItem &utterance : utterances) {
        std::optional<qint64> shift;
        // The run id wins; one that is not in the lookup still falls back to the recording id.
        if (utterance.recognitionRunID && offsets.contains(*utterance.recognitionRunID)) {
            shift = offsets.value(*utterance.recognitionRunID);
        } else if (offsets.contains(utterance.recordingID)) {
            shift = offsets.value(utterance.recordingID);
        }
        if (!shift || *shift == 0) {
            placed.append(utterance);
            continue;
        }
        TranscriptItem moved = utterance;
        moved.startMilliseconds += *shift;
        moved.endMilliseconds += *shift;
        if (moved.acp) {
            moved.acp = moved.acp->offset(*shift);
        }
        if (moved.edit) {
            moved.edit->sourceStartMilliseconds += *shift;
            moved.edit->sourceEndMilliseconds += *shift;
            moveSpans(moved.edit->spans, *shift);
            for (TranscriptEditRevision &revision : moved.edit->revisions) {
                moveSpans(revision.spans, *shift);
            }
        }
        moved.subtitleTiming.reset();
        placed.append(std::move(moved));
    }
    return placed;
}

} // namespace voxlane::TranscriptExport

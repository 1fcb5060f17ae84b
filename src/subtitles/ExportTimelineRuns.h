#pragma once

#include "model/TranscriptItem.h"

#include <QList>
#include <QSet>
#include <QUuid>

// Placing the utterances of a live session on one continuous timeline: an utterance's times count
// from the start of its recording run, so it moves by the length of all runs before its own.
namespace voxlane::TranscriptExport {

// One run of recording on the session timeline, in timeline order.
struct TranscriptExportTimelineRun {
    QUuid id;                  // the run's id
    QSet<QUuid> recordingIDs;  // the recordings that belong to it
    qint64 durationMilliseconds = 0;
    bool operator==(const TranscriptExportTimelineRun &) const = default;
};

// One utterance per input utterance, in input order: moved by the offset of its run (found by its
// run id, else its recording id). A moved copy has every time moved (its recognition metadata and
// its edit with all spans and revisions too) and carries no subtitle timing; an utterance that
// does not move is returned unchanged. Pure, any thread.
QList<TranscriptItem> placeTranscriptsOnTimeline(const QList<TranscriptItem> &utterances,
                                                 const QList<TranscriptExportTimelineRun> &runs);

} // namespace voxlane::TranscriptExport

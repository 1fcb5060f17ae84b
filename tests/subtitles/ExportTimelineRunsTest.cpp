/*
 * Checks how utterances from several recognition runs are laid on one timeline: each moves later
 * by the summed lengths of the runs listed before its own. The run is found by the utterance's run
 * id or, failing that, by its recording id; an utterance that matches neither stays where it is.
 * The order of the runs therefore sets the offsets, while the utterances come back in the order
 * they were given.
 */
#include "subtitles/ExportTimelineRuns.h"

#include "ExportTestItems.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;
using voxlane::test::makeItem;

namespace {

// Only the 5000 ms of the first run count as an offset in these tests; the second run's own length
// moves nothing, as no run follows it.
struct TwoRuns {
    TranscriptExportTimelineRun first{QUuid::createUuid(), {QUuid::createUuid()}, 5000};
    TranscriptExportTimelineRun second{QUuid::createUuid(), {QUuid::createUuid(), QUuid::createUuid()}, 3000};
};

// The times count from the start of the run. The run needs at least one recording, since the first
// is read without a check.
TranscriptItem itemOfRun(const TranscriptExportTimelineRun &run, qint64 start, qint64 end)
{
    TranscriptItem item = makeItem(u"発話"_s, start, end);
    item.recognitionRunID = run.id;
    item.recordingID = *run.recordingIDs.begin();
    return item;
}

} // namespace

TEST(ExportTimelineRuns, UtterancesMoveByTheRunsBeforeTheirOwn)
{
    const TwoRuns runs;
    const TranscriptItem early = itemOfRun(runs.first, 1000, 2000);
    const TranscriptItem late = itemOfRun(runs.second, 1000, 2000);
    // Matched through the second run's recordings alone, so it moves as that run's utterances do:
    // 100 + 5000 = 5100.
    TranscriptItem byRecording = makeItem(u"録音だけ"_s, 100, 200);
    byRecording.recordingID = *runs.second.recordingIDs.begin();
    const TranscriptItem unknown = makeItem(u"不明"_s, 100, 200);

    const QList<TranscriptItem> placed =
        placeTranscriptsOnTimeline({late, early, byRecording, unknown}, {runs.first, runs.second});
    ASSERT_EQ(placed.size(), 4);
    EXPECT_EQ(placed[0].startMilliseconds, 6000);
    EXPECT_EQ(placed[0].endMilliseconds, 7000);
    EXPECT_EQ(placed[1], early);
    EXPECT_EQ(placed[2].startMilliseconds, 5100);
    EXPECT_EQ(placed[3], unknown);
}

TEST(ExportTimelineRuns, RunsWithoutLengthTakeNoTime)
{
    TwoRuns runs;
    TranscriptExportTimelineRun empty{QUuid::createUuid(), {}, 0};
    TranscriptExportTimelineRun negative{QUuid::createUuid(), {}, -40};
    const TranscriptItem late = itemOfRun(runs.second, 0, 10);
    const QList<TranscriptItem> placed =
        placeTranscriptsOnTimeline({late}, {empty, runs.first, negative, runs.second});
    // The negative length counts as zero; added as it is, it would give 4960.
    EXPECT_EQ(placed[0].startMilliseconds, 5000);
    // The run id decides before the recording id.
    TranscriptItem mixed = itemOfRun(runs.first, 0, 10);
    mixed.recordingID = *runs.second.recordingIDs.begin();
    // The run id points to the first run, with offset 0; the recording id would have given 5000.
    EXPECT_EQ(placeTranscriptsOnTimeline({mixed}, {runs.first, runs.second})[0].startMilliseconds, 0);
}

TEST(ExportTimelineRuns, AMovedCopyMovesEveryTimeAndDropsItsSubtitleTiming)
{
    const TwoRuns runs;
    TranscriptItem item = itemOfRun(runs.second, 1000, 2000);
    // The second token has no times and has to stay that way; treating a missing time as zero
    // would place it at 5000.
    test::setTokens(item, {{u"発"_s, 1000, 1500}, {u"話"_s, std::nullopt, std::nullopt}});
    TranscriptEdit edit;
    edit.text = u"発話です"_s;
    edit.sourceStartMilliseconds = 1000;
    edit.sourceEndMilliseconds = 2000;
    // The insertion has no length: its start and end are both 2000, and its start moves to 7000.
    edit.spans = {test::makeSpan(u"発話"_s, TranscriptEditSpanKind::original, 1000, 2000, 0, 2),
                  test::makeSpan(u"です"_s, TranscriptEditSpanKind::insertion, 2000, 2000)};
    TranscriptEditRevision revision;
    // Times of its own, 1100 and 1900, show that spans inside older revisions are moved too, to
    // 6100 and 6900.
    revision.spans = {test::makeSpan(u"発話"_s, TranscriptEditSpanKind::original, 1100, 1900, 0, 2)};
    edit.revisions = {revision};
    item.edit = edit;
    item.subtitleTiming = SubtitleCueTiming{1000, 1000, {}, true, 900, 2100};

    const TranscriptItem moved = placeTranscriptsOnTimeline({item}, {runs.first, runs.second})[0];
    EXPECT_EQ(moved.startMilliseconds, 6000);
    EXPECT_EQ(moved.acp->detectedStartMilliseconds, 6000);
    EXPECT_EQ(moved.acp->tokens[0].startMilliseconds, 6000);
    EXPECT_EQ(moved.acp->tokens[0].endMilliseconds, 6500);
    EXPECT_FALSE(moved.acp->tokens[1].startMilliseconds.has_value());
    EXPECT_EQ(moved.edit->sourceStartMilliseconds, 6000);
    EXPECT_EQ(moved.edit->sourceEndMilliseconds, 7000);
    EXPECT_EQ(moved.edit->spans[1].startMilliseconds, 7000);
    EXPECT_EQ(moved.edit->revisions[0].spans[0].startMilliseconds, 6100);
    EXPECT_EQ(moved.edit->revisions[0].spans[0].endMilliseconds, 6900);
    EXPECT_FALSE(moved.subtitleTiming.has_value());
    EXPECT_EQ(moved.text, item.text);
    EXPECT_EQ(moved.id, item.id);

    // An utterance that stays keeps its timing.
    TranscriptItem staying = itemOfRun(runs.first, 10, 20);
    staying.subtitleTiming = item.subtitleTiming;
    // The first run has offset 0, so the whole item compares equal, subtitle timing included; the
    // timing is dropped only when the item moves.
    EXPECT_EQ(placeTranscriptsOnTimeline({staying}, {runs.first, runs.second})[0], staying);
}

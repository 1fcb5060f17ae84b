/*
 * Checks how a session's live recordings become consecutive playback blocks, and how a playback
 * position is matched to a transcript item. liveTimelineRuns groups recordings by recognition run
 * and orders the groups; LiveTimelinePlaybackIndex then lays the blocks end to end and looks them
 * up by run or by recording. The builders below make records from small integers, and the
 * expectations read those integers back from data1 of the identifiers. Some tests fill the runs by
 * hand, to give the index input that does not depend on the grouping.
 */
#include "model/LiveTimeline.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

namespace {

using test::uuid;

// Start times are given as seconds after this fixed instant, so only their differences matter to
// the order.
const QDateTime base = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

RecognitionRun run(int id, RecognitionRunMode mode, qint64 startedAfterSeconds)
{
    RecognitionRun run;
    run.id = uuid(id);
    run.mode = mode;
    run.startedAt = base.addSecs(startedAfterSeconds);
    return run;
}

// The start time decides the order only for a recording whose run has no realtime record;
// otherwise the run's own start does. That is why most callers leave it at 0.
AudioRecording recording(int id, int runID, qint64 durationMilliseconds, qint64 startedAfterSeconds = 0,
                         QString role = liveChannelRecordingRole)
{
    AudioRecording recording;
    recording.id = uuid(id);
    recording.recognitionRunID = uuid(runID);
    recording.durationMilliseconds = durationMilliseconds;
    recording.recognitionStartedAt = base.addSecs(startedAfterSeconds);
    recording.timelineOffsetMilliseconds = 999'999; // plays no part
    recording.role = role;
    return recording;
}

// What the tests compare of a LiveTimelineRun, with identifiers reduced to the integers they were
// built from.
struct Block {
    int id;
    QList<int> recordings;
    qint64 duration;
};

QList<Block> blocks(const QList<LiveTimelineRun> &runs)
{
    QList<Block> result;
    for (const LiveTimelineRun &run : runs) {
        Block block{int(run.id.data1), {}, run.durationMilliseconds};
        for (const AudioRecording &recording : run.recordings)
            block.recordings.append(int(recording.id.data1));
        result.append(block);
    }
    return result;
}

// The size check returns from this helper alone, which keeps the loop within both lists; the
// calling test carries on after the failure.
void expectBlocks(const QList<LiveTimelineRun> &runs, const QList<Block> &expected)
{
    const QList<Block> actual = blocks(runs);
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id) << "block " << i;
        EXPECT_EQ(actual[i].recordings, expected[i].recordings) << "block " << i;
        EXPECT_EQ(actual[i].duration, expected[i].duration) << "block " << i;
    }
}

// Start and end count from the beginning of the item's block, not of the whole timeline. Without a
// run, only the recording can lead to the block.
TranscriptItem item(std::optional<int> runID, int recordingID, qint64 start, qint64 end)
{
    TranscriptItem item;
    if (runID)
        item.recognitionRunID = uuid(*runID);
    item.recordingID = uuid(recordingID);
    item.startMilliseconds = start;
    item.endMilliseconds = end;
    return item;
}

} // namespace

TEST(LiveTimeline, SessionWithoutLiveRecordingsHasNoTimeline)
{
    VoxlaneSession session;
    session.recognitionRuns = {run(1, RecognitionRunMode::realtime, 0)};
    EXPECT_TRUE(liveTimelineRuns(session).isEmpty());
    // An imported recording makes no block, even when it names a realtime run.
    session.recordings = {recording(10, 1, 5000, 0, importedMediaAudioRecordingRole)};
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    EXPECT_TRUE(runs.isEmpty());
    const LiveTimelinePlaybackIndex index(runs);
    EXPECT_TRUE(index.byRun.isEmpty());
    EXPECT_TRUE(index.byRecording.isEmpty());
    EXPECT_FALSE(index.isItem(item(1, 10, 0, 1000), 0));
}

TEST(LiveTimeline, BlocksFollowRunStartsThenRecordingsOfUnknownRuns)
{
    VoxlaneSession session;
    session.recognitionRuns = {
        run(1, RecognitionRunMode::realtime, 3600),  // an hour after run 2
        run(2, RecognitionRunMode::realtime, 0),
        run(3, RecognitionRunMode::realtime, 10),    // no recordings: no block
        run(4, RecognitionRunMode::mediaFile, 20),   // not realtime: placed with the unknown runs
        run(6, RecognitionRunMode::realtime, 30),    // only empty recordings: no block
    };
    // Recordings of 0 or -5 ms are left out, and with them run 6. Recording 18 has the imported
    // role, so its 90,000 ms do not lengthen run 2.
    session.recordings = {
        recording(11, 1, 3000),
        recording(12, 1, 5000), // the longest of run 1
        recording(13, 2, 2000),
        recording(14, 4, 1000, 7200),
        recording(15, 5, 4000, 100), // run 5 has no record
        recording(16, 6, 0),
        recording(17, 6, -5),
        recording(18, 2, 90000, 0, importedMediaAudioRecordingRole),
    };
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    // Realtime runs come first by their start: run 2 at 0 s, run 1 at 3,600 s. The others follow
    // by their recordings' start: run 5 at 100 s, run 4 at 7,200 s. A block lasts as long as its
    // longest recording, so run 1 has 5,000 ms, not the sum of 8,000.
    expectBlocks(runs, {{2, {13}, 2000}, {1, {11, 12}, 5000}, {5, {15}, 4000}, {4, {14}, 1000}});

    const LiveTimelinePlaybackIndex index(runs);
    // Position, start and duration of each block. The starts add up the durations before them: 0,
    // 2,000, 2,000 + 5,000 = 7,000, and 7,000 + 4,000 = 11,000.
    EXPECT_EQ(index.byRun.value(uuid(2)), (LiveTimelinePlaybackIndex::Run{0, 0, 2000}));
    EXPECT_EQ(index.byRun.value(uuid(1)), (LiveTimelinePlaybackIndex::Run{1, 2000, 5000}));
    EXPECT_EQ(index.byRun.value(uuid(5)), (LiveTimelinePlaybackIndex::Run{2, 7000, 4000}));
    EXPECT_EQ(index.byRun.value(uuid(4)), (LiveTimelinePlaybackIndex::Run{3, 11000, 1000}));
    // A recording leads to its run's whole block: recording 11 lasts 3,000 ms but gets the block's
    // 5,000.
    EXPECT_EQ(index.byRecording.value(uuid(11)), index.byRun.value(uuid(1)));
    EXPECT_EQ(index.byRecording.size(), 5);
}

TEST(LiveTimeline, TiesKeepStoredOrder)
{
    VoxlaneSession session;
    session.recognitionRuns = {run(2, RecognitionRunMode::realtime, 0), run(1, RecognitionRunMode::realtime, 0)};
    // Run 1's recording is stored before run 2's, yet run 2 must come first: ties between known
    // runs follow recognitionRuns. Runs 9 and 8 have no record and tie at 50 s, so they follow the
    // order of the recordings.
    session.recordings = {recording(11, 1, 100), recording(12, 2, 100), recording(13, 9, 100, 50),
                          recording(14, 8, 100, 50), recording(15, 7, 100, 40)};
    expectBlocks(liveTimelineRuns(session),
                 {{2, {12}, 100}, {1, {11}, 100}, {7, {15}, 100}, {9, {13}, 100}, {8, {14}, 100}});
}

TEST(LiveTimeline, ItemIsInsideItsUtteranceWithinItsBlock)
{
    // Block 1 (run 1, recording 10) from 0 to 5,000; block 2 (run 2, recordings 20 and 21) from
    // 5,000 to 8,000; block 3 (run 3, recording 30) from 8,000 to 10,000.
    QList<LiveTimelineRun> runs(3);
    runs[0].id = uuid(1);
    runs[0].recordings = {recording(10, 1, 5000)};
    runs[0].durationMilliseconds = 5000;
    runs[1].id = uuid(2);
    runs[1].recordings = {recording(20, 2, 3000), recording(21, 2, 1000)};
    runs[1].durationMilliseconds = 3000;
    runs[2].id = uuid(3);
    runs[2].recordings = {recording(30, 3, 2000)};
    runs[2].durationMilliseconds = 2000;
    const LiveTimelinePlaybackIndex index(runs);

    // Items are half-open and shifted by their block's start. The zero-length item at 2,000 in
    // block 2 matches only 5,000 + 2,000 = 7,000. The item from 2,500 to 4,000 would reach 9,000
    // but is cut at the block's end, 8,000. When run and recording name different blocks, the
    // earlier block wins.
    const struct {
        const char *name;
        TranscriptItem item;
        qint64 position;
        bool inside;
    } cases[] = {
        {"before 0 counts as 0", item(1, 10, 0, 1000), -250, true},
        {"end is exclusive", item(1, 10, 0, 1000), 1000, false},
        {"zero-length item at its start", item(2, 20, 2000, 2000), 7000, true},
        {"zero-length item 1 ms later", item(2, 20, 2000, 2000), 7001, false},
        {"zero-length item 1 ms earlier", item(2, 20, 2000, 2000), 6999, false},
        {"utterance past its block's end", item(2, 21, 2500, 4000), 7999, true},
        {"never beyond the block", item(2, 21, 2500, 4000), 8000, false},
        {"found by recording without a run", item(std::nullopt, 21, 0, 500), 5100, true},
        {"neither identifier indexed", item(9, 99, 0, 500), 100, false},
        {"run earlier than recording: run's block", item(1, 30, 100, 200), 150, true},
        {"run earlier than recording: not the recording's", item(1, 30, 100, 200), 8150, false},
        {"run later than recording: recording's block", item(3, 10, 100, 200), 150, true},
        {"run later than recording: not the run's", item(3, 10, 100, 200), 8150, false},
        {"unknown run, known recording", item(9, 30, 100, 200), 8150, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(index.isItem(c.item, c.position), c.inside) << c.name;
}

// Durations and times at the ends of the range (a damaged document) stop there instead of wrapping
// round: block 2 starts at the end of time, block 3 too.
TEST(LiveTimeline, ExtremeDurationsAndTimesStayInOrder)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    QList<LiveTimelineRun> runs(3);
    for (int i = 0; i < 3; ++i) {
        runs[i].id = uuid(1 + i);
        runs[i].recordings = {recording(10 * (1 + i), 1 + i, max)};
        runs[i].durationMilliseconds = max;
    }
    const LiveTimelinePlaybackIndex index(runs);
    // A plain sum would wrap: max + max gives -2, which would put block 3 before block 1. Measured
    // from its block's start, the third block's position is max - max = 0, inside an item from min
    // to max.
    const struct {
        const char *name;
        TranscriptItem item;
        qint64 position;
        bool inside;
    } cases[] = {
        {"first block, near the end", item(1, 10, max - 10, max), max - 5, true},
        {"first block, item at the end of time", item(1, 10, max, max), max, false},
        {"second block starts at the end of time", item(2, 20, 0, 10), 5, false},
        {"third block, at its start", item(3, 30, min, max), max, true},
        {"item from the start of time", item(1, 10, min, 10), 5, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(index.isItem(c.item, c.position), c.inside) << c.name;
}

TEST(LiveTimeline, FirstEntryOfARepeatedIdentifierStays)
{
    QList<LiveTimelineRun> runs(2);
    runs[0].id = uuid(1);
    runs[0].recordings = {recording(10, 1, 1000)};
    runs[0].durationMilliseconds = 1000;
    runs[1].id = uuid(1);
    // The repeated block still takes its place after the first, at 1,000 ms. Only recording 11,
    // new here, leads to it; run 1 and recording 10 keep pointing to the first block.
    runs[1].recordings = {recording(10, 1, 4000), recording(11, 1, 4000)};
    runs[1].durationMilliseconds = 4000;
    const LiveTimelinePlaybackIndex index(runs);
    EXPECT_EQ(index.byRun.value(uuid(1)), (LiveTimelinePlaybackIndex::Run{0, 0, 1000}));
    EXPECT_EQ(index.byRecording.value(uuid(10)), (LiveTimelinePlaybackIndex::Run{0, 0, 1000}));
    EXPECT_EQ(index.byRecording.value(uuid(11)), (LiveTimelinePlaybackIndex::Run{1, 1000, 4000}));
}

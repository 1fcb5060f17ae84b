// Waveform levels of a time range of a recording, from its waveform files.

#include "SessionStoreTestSupport.h"

#include <limits>

using namespace voxlane;
using namespace store_test;

namespace {

// Checks which waveform bytes the store returns as levels for a time range of a recording. The
// tests write small byte ramps straight into the session's folder, ask the store for a range in
// milliseconds and compare the answer with the same bytes picked by hand. Because neighbouring
// ramp bytes differ, a slice that is off by one shows up at once. The fixture first activates
// account A and saves the session, and the tests then build recordings in memory that point at the
// placed files.
QByteArray ramp(int count, int offset = 0)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char((offset + i) & 0xff));
    return bytes;
}

// Expected value for the byte range from..to, with to excluded. The cast to unsigned char matters:
// where char is signed, byte 0xff would otherwise be -1 instead of 255, which is level 1.0.
QList<double> levels(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    QList<double> result;
    for (qsizetype i = from; i < to; ++i)
        result.append(double(static_cast<unsigned char>(bytes.at(i))) / 255.0);
    return result;
}

class SessionStoreWaveformTest : public ::testing::Test
{
protected:
    // Must stay declared before store, whose initializer calls folders.root(). Members are built
    // in this order and destroyed in reverse, so the folders also outlive the store.
    StoreFolders folders;
    std::unique_ptr<SessionStore> store = std::make_unique<SessionStore>(folders.root(), folders.legacyRoot());
    VoxlaneSession session = makeTestSession(uuid(1));

    void SetUp() override
    {
        ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
        ASSERT_STORE_OK(store->save(session));
    }

    void placeWaveform(const QString &relativePath, const QByteArray &bytes)
    {
        // Has to match the layout the store reads: root, session id, then the path relative to the
        // session.
        writeBytes(folders.root() + u'/' + uuidText(session.id) + u'/' + relativePath, bytes);
    }

    static AudioRecordingSegment segment(qint64 index, qint64 start, qint64 duration)
    {
        AudioRecordingSegment s;
        s.index = index;
        // Both paths come from the index, so segment(1, ...) reads whatever a test placed at
        // audio/R/1.waveform. The tests place no .wav files.
        s.relativePath = QStringLiteral("audio/R/%1.wav").arg(index);
        s.waveformRelativePath = QStringLiteral("audio/R/%1.waveform").arg(index);
        s.startMilliseconds = start;
        s.durationMilliseconds = duration;
        return s;
    }
};

TEST_F(SessionStoreWaveformTest, SliceEdges)
{
    const QByteArray bytes = ramp(100, 3);
    struct Case {
        qint64 start, end;
        qsizetype from, to;
    };
    // With 100 bytes over 10000 ms a byte spans 100 ms. The start rounds down and the end rounds
    // up: 2501..2599 is 25.01..25.99, which gives byte 25 alone. Ranges are clamped to the
    // recording, and an empty or reversed range gives no bytes.
    const Case cases[] = {
        {0, 10000, 0, 100}, {2500, 5000, 25, 50}, {2501, 2599, 25, 26}, {9999, 10000, 99, 100},
        {5000, 5000, 0, 0}, {6000, 5000, 0, 0},   {0, 20000, 0, 100},   {-500, 100, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionStore::waveformSlice(bytes, c.start, c.end, 10000), levels(bytes, c.from, c.to))
            << c.start << ".." << c.end;
    EXPECT_TRUE(SessionStore::waveformSlice({}, 0, 10000, 10000).isEmpty());
    EXPECT_TRUE(SessionStore::waveformSlice(bytes, 0, 10000, 0).isEmpty());
    // The explicit length 2 keeps the leading zero byte, which would end a plain C string. The two
    // bytes also pin the scale: 0 maps to 0.0 and 255 to 1.0.
    EXPECT_EQ(SessionStore::waveformSlice(QByteArray("\x00\xff", 2), 0, 1, 1), (QList<double>{0.0, 1.0}));
}

TEST_F(SessionStoreWaveformTest, ARecordingWithoutSegments)
{
    const QByteArray bytes = ramp(100);
    placeWaveform("audio/R/R.waveform", bytes);
    AudioRecording recording;
    recording.durationMilliseconds = 10000;
    recording.waveformRelativePath = "audio/R/R.waveform";

    struct Case {
        qint64 start;
        std::optional<qint64> end;
        qsizetype from, to;
    };
    // No end means up to the recording's end, so a start of 10000 without an end is already an
    // empty range. 9000..20000 is cut to 9000..10000, bytes 90 to 99.
    const Case cases[] = {
        {0, std::nullopt, 0, 100}, {0, 10000, 0, 100},   {2500, 5000, 25, 50}, {2501, 2599, 25, 26},
        {-500, 1000, 0, 10},       {9000, 20000, 90, 100}, {3000, 1000, 0, 0},  {10000, std::nullopt, 0, 0},
    };
    for (const Case &c : cases) {
        const SessionStoreResult<QList<double>> samples = store->waveformSamples(session.id, recording, c.start, c.end);
        ASSERT_STORE_OK(samples);
        EXPECT_EQ(samples.value(), levels(bytes, c.from, c.to)) << c.start;
    }

    // An empty range reads nothing, so a missing file does not matter there.
    recording.waveformRelativePath = "audio/R/missing.waveform";
    EXPECT_STORE_OK(store->waveformSamples(session.id, recording, 10000));
    const SessionStoreResult<QList<double>> missing = store->waveformSamples(session.id, recording, 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), SessionStoreError::Kind::fileSystem);

    // A recording without a waveform path, or with no duration, is a successful empty answer and
    // not an error, unlike a path whose file is missing.
    recording.waveformRelativePath.reset();
    EXPECT_TRUE(store->waveformSamples(session.id, recording, 0).value().isEmpty());
    recording.waveformRelativePath = "audio/R/R.waveform";
    recording.durationMilliseconds = 0;
    EXPECT_TRUE(store->waveformSamples(session.id, recording, 0).value().isEmpty());
}

TEST_F(SessionStoreWaveformTest, SegmentsInIndexOrder)
{
    const QByteArray first = ramp(10, 0), second = ramp(10, 100), third = ramp(10, 200);
    placeWaveform("audio/R/0.waveform", first);
    placeWaveform("audio/R/1.waveform", second);
    placeWaveform("audio/R/2.waveform", third);
    AudioRecording recording;
    recording.durationMilliseconds = 3000;
    // Listed out of order on purpose: the samples must follow the index, not the position in the
    // list.
    recording.segments = {segment(2, 2000, 1000), segment(0, 0, 1000), segment(1, 1000, 1000)};

    QList<double> whole = levels(first, 0, 10) + levels(second, 0, 10) + levels(third, 0, 10);
    EXPECT_EQ(store->waveformSamples(session.id, recording, 0).value(), whole);
    // Across a segment edge: the tail of one and the head of the next.
    EXPECT_EQ(store->waveformSamples(session.id, recording, 950, 1150).value(),
              levels(first, 9, 10) + levels(second, 0, 2));

    // A range inside one segment reads only that segment's file.
    QFile::remove(folders.root() + u'/' + uuidText(session.id) + "/audio/R/0.waveform");
    // Times are taken relative to the segment's start: 1200..1500 becomes 200..500 in segment 1,
    // bytes 2 to 4 at 100 ms each.
    EXPECT_EQ(store->waveformSamples(session.id, recording, 1200, 1500).value(), levels(second, 2, 5));
    // A range touching the missing file fails as a whole.
    EXPECT_EQ(store->waveformSamples(session.id, recording, 500, 1500).error().kind(),
              SessionStoreError::Kind::fileSystem);
}

TEST_F(SessionStoreWaveformTest, GapsAndOverlaps)
{
    placeWaveform("audio/R/0.waveform", ramp(10, 0));
    placeWaveform("audio/R/1.waveform", ramp(10, 100));
    AudioRecording recording;
    recording.durationMilliseconds = 4000;
    // A gap from 1000 to 2000, then a segment overlapping into its neighbour's span.
    recording.segments = {segment(0, 0, 1000), segment(1, 2000, 1000)};
    // The gap adds no samples, neither zeros nor padding: 500..1000 gives five bytes, 2000..2500
    // five more, and they join directly.
    EXPECT_EQ(store->waveformSamples(session.id, recording, 500, 2500).value(),
              levels(ramp(10, 0), 5, 10) + levels(ramp(10, 100), 0, 5));
    recording.segments = {segment(0, 0, 2000), segment(1, 1000, 1000)};
    // Overlapping segments both contribute. Segment 0 spreads 10 bytes over 2000 ms, so its second
    // half gives 5; segment 1 lies wholly inside the range and gives all 10.
    EXPECT_EQ(store->waveformSamples(session.id, recording, 1000, 2000).value().size(), 5 + 10);

    // A segment said to last to the end of time covers the rest of the range with its first byte.
    recording.segments = {segment(0, 0, 1000), segment(1, 1000, std::numeric_limits<qint64>::max())};
    // Start plus duration exceeds qint64 here, so the segment's end cannot be formed by plain
    // addition. 1000 ms of that huge span is a tiny fraction of a byte, rounded up to one.
    EXPECT_EQ(store->waveformSamples(session.id, recording, 500, 2000).value(),
              levels(ramp(10, 0), 5, 10) + levels(ramp(10, 100), 0, 1));
}

TEST_F(SessionStoreWaveformTest, AnotherAccountsWaveformsCannotBeRead)
{
    placeWaveform("audio/R/R.waveform", ramp(10));
    AudioRecording recording;
    recording.durationMilliseconds = 1000;
    recording.waveformRelativePath = "audio/R/R.waveform";
    ASSERT_STORE_OK(store->waveformSamples(session.id, recording, 0));
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("B")));
    EXPECT_EQ(store->waveformSamples(session.id, recording, 0).error().kind(), SessionStoreError::Kind::fileSystem);
    // A path that climbs out of the folder is never read either.
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession neighbour = makeTestSession(uuid(2));
    ASSERT_STORE_OK(store->save(neighbour));
    writeBytes(folders.root() + u'/' + uuidText(neighbour.id) + "/audio/R/R.waveform", ramp(10));
    // The target file exists, and the last check reads it through the neighbour's own id, so the
    // refusal comes from the path and not from a missing file.
    recording.waveformRelativePath = "../" + uuidText(neighbour.id) + "/audio/R/R.waveform";
    EXPECT_FALSE(store->waveformSamples(session.id, recording, 0).ok());
    recording.waveformRelativePath = "audio/R/R.waveform";
    EXPECT_STORE_OK(store->waveformSamples(neighbour.id, recording, 0)); // from its own session it reads
}

} // namespace

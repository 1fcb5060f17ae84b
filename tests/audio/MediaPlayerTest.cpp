#include "audio/MediaPlayer.h"
#include "audio/PlaybackComposition.h"
#include "audio/PlaybackGainProcessor.h"

#include "EventLoopWait.h"
#include "PipeWireTestAudio.h"
#include "SinkRecording.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

AudioRecordingSegment segment(qint64 index, const QString &path, qint64 duration)
{
    AudioRecordingSegment s;
    s.index = index;
    s.relativePath = path;
    s.durationMilliseconds = duration;
    return s;
}

AudioRecording recording(int id, int input, const QString &path, qint64 duration, QList<AudioRecordingSegment> segments = {})
{
    AudioRecording r;
    r.id = uuid(id);
    r.inputID = uuid(input);
    r.relativePath = path;
    r.durationMilliseconds = duration;
    r.segments = segments;
    return r;
}

InputConfiguration input(int id)
{
    InputConfiguration i;
    i.id = uuid(id);
    return i;
}

// Runs the event loop (queued completions, timers) until the condition holds.
bool waitEvents(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20s)
{
    return test::waitUntil(condition, limit);
}

} // namespace

TEST(PlaybackGainProcessor, ScalesRoundsAndClips)
{
    struct Case { std::int16_t in; float gain; std::int16_t out; };
    for (const Case c : {Case{20000, 2, 32767}, Case{-20000, 2, -32768}, Case{3, 0.5f, 2}, Case{-3, 0.5f, -2},
                         Case{12345, 1, 12345}, Case{-32768, 1, -32768}, Case{12345, 0, 0}, Case{1000, 4, 4000}}) {
        std::int16_t sample = c.in;
        PlaybackGainProcessor::process(&sample, 1, c.gain);
        EXPECT_EQ(sample, c.out) << c.in << " × " << c.gain;
    }
    float floats[] = {0.25f, -0.5f, 1.5f, -1.25f, 0.6f};
    PlaybackGainProcessor::process(floats, 5, 1.0f);
    EXPECT_EQ(floats[0], 0.25f);
    EXPECT_EQ(floats[1], -0.5f);
    EXPECT_EQ(floats[2], 1.0f);
    EXPECT_EQ(floats[3], -1.0f);
    PlaybackGainProcessor::process(floats, 5, 2.0f);
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(floats[4], 1.0f);

    PlaybackGainProcessor processor;
    EXPECT_EQ(processor.gain(), 1.0f);
    processor.setGain(10);
    EXPECT_EQ(processor.gain(), 4.0f);
    processor.setGain(0.5);
    EXPECT_EQ(processor.gain(), 0.5f);
}

TEST(PlaybackComposition, LaysRunsAndInputsOutAsPlanned)
{
    // Run 1 (3,000 ms): input 1 in two segments stored out of order, with a 0 ms one between;
    // input 2 shorter than the run; a second recording of input 2 that is never played.
    // Run 2 (1,000 ms): only input 2, without segments. Input 3 never recorded.
    LiveTimelineRun first{uuid(100),
                          {recording(1, 1, "a0.m4a", 3000,
                                     {segment(1, "a1.m4a", 1800), segment(2, "empty.m4a", 0), segment(0, "a0.m4a", 1200)}),
                           recording(2, 2, "b.m4a", 2000), recording(3, 2, "late.m4a", 2500)},
                          3000};
    LiveTimelineRun second{uuid(101), {recording(4, 2, "c.wav", 1000)}, 1000};
    const auto composition = plannedLiveTimelineComposition({first, second}, {input(1), input(2), input(3)},
                                                            [](const QString &path) { return QStringLiteral("/s/") + path; });
    EXPECT_EQ(composition.durationMilliseconds, 4000);
    ASSERT_EQ(composition.tracks.size(), 3);
    EXPECT_EQ(composition.tracks[0].pieces, (QList<PlaybackPiece>{{"/s/a0.m4a", 0, 1200}, {"/s/a1.m4a", 1200, 1800}}));
    EXPECT_EQ(composition.tracks[1].pieces, (QList<PlaybackPiece>{{"/s/b.m4a", 0, 2000}, {"/s/c.wav", 3000, 1000}}));
    EXPECT_TRUE(composition.tracks[2].pieces.isEmpty());
}

TEST(PlaybackComposition, ChecksPiecesAgainstTheirFiles)
{
    test::ToneFile longer(440, 3.0, 16000, 1);  // 3 s in a 1 s slot: cut
    test::ToneFile shorter(440, 0.5, 16000, 1); // 0.5 s in a 2 s slot: the rest is silence
    ASSERT_TRUE(longer.ok() && shorter.ok());
    PlaybackComposition planned;
    planned.durationMilliseconds = 5000;
    planned.tracks = {PlaybackTrack{{{longer.path(), 0, 1000}, {QStringLiteral("/nonexistent/x.m4a"), 1000, 1000}}},
                      PlaybackTrack{{{shorter.path(), 2000, 2000}}}};
    bool inserted = false;
    const auto checked = checkedLiveTimelineComposition(planned, &inserted);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(checked.durationMilliseconds, 5000);
    ASSERT_EQ(checked.tracks.size(), 2);
    EXPECT_EQ(checked.tracks[0].pieces, (QList<PlaybackPiece>{{longer.path(), 0, 1000}}));
    EXPECT_EQ(checked.tracks[1].pieces, (QList<PlaybackPiece>{{shorter.path(), 2000, 500}}));

    PlaybackComposition missing;
    missing.durationMilliseconds = 1000;
    missing.tracks = {PlaybackTrack{{{QStringLiteral("/nonexistent/y.m4a"), 0, 1000}}}};
    checkedLiveTimelineComposition(missing, &inserted);
    EXPECT_FALSE(inserted);
}

class MediaPlayerSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::coreApplication();
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon that scripts/test starts";
    }
};

TEST_F(MediaPlayerSound, PlaysAFileWithGainAndKeepsThePitchAtTwiceTheSpeed)
{
    // 997 Hz: a piece the recording lacks shifts the tone's phase unless it is a whole number of
    // periods long, which for a few cycles of the graph (1,024 frames each) it is not.
    test::ToneFile tone(997, 2.0, 44100, 2, 0.25);
    ASSERT_TRUE(tone.ok());
    test::SinkRecording sink;
    ASSERT_TRUE(sink.ok());
    auto opened = MediaPlayer::openFile(tone.path(), {sink.sinkName()});
    ASSERT_TRUE(opened) << opened.error().toStdString();
    std::unique_ptr<MediaPlayer> player = std::move(opened).value();
    EXPECT_EQ(player->durationMilliseconds(), 2000);
    ASSERT_TRUE(player->firstAudioTrackTimeRange());
    EXPECT_NEAR(player->firstAudioTrackTimeRange()->durationSeconds, 2.0, 0.001);
    auto gain = std::make_shared<PlaybackGainProcessor>();
    gain->setGain(2);
    player->setGainProcessor(gain);

    std::vector<double> ticks;
    player->addPeriodicTimeObserver(100, [&](double ms) { ticks.push_back(ms); });
    // What the sink played is measured from its recording. On a loaded machine the recorder can be
    // late for a cycle of the graph (a piece of the tone missing) and so can the player (a gap of
    // silence); a recording with such a break measures neither length nor pitch, so the file is
    // played again until a recording has none.
    std::vector<std::int16_t> samples;
    test::SignalSpan span;
    std::size_t breaks = 0;
    for (int attempt = 1; attempt <= 12; ++attempt) {
        if (attempt > 1) {
            ASSERT_TRUE(sink.start());
            player->seek(0);
            ticks.clear();
        }
        player->setRate(2.0f);
        EXPECT_NE(player->timeControlStatus(), MediaPlayer::TimeControlStatus::paused);
        ASSERT_TRUE(waitEvents([&] { return player->isPaused(); }, 10s));
        EXPECT_EQ(player->currentTimeMilliseconds(), 2000.0); // stopped at the end
        EXPECT_GE(ticks.size(), 6u);                          // about ten a second for one second
        EXPECT_EQ(ticks.back(), 2000.0);
        samples = sink.stop();
        span = test::signalSpan(samples, 2000);
        ASSERT_GT(span.length(), 0u);
        breaks = test::toneBreaks(samples, span.first, span.last);
        if (breaks == 0)
            break;
        std::printf("recording %d: %zu broken periods of the tone; played again\n", attempt, breaks);
    }
    ASSERT_EQ(breaks, 0u) << "no recording without a break";
    EXPECT_NEAR(double(span.length()) / 48000, 1.0, 0.005); // half as long, to its very end
    const std::size_t middle = span.first + span.length() / 2;
    EXPECT_NEAR(test::toneFrequency(samples, middle - 9600, middle + 9600), 997, 20); // the pitch kept
    // 0.25 of full scale at gain 2: 0.5 peak, so an RMS of about 0.354 × 32,768.
    EXPECT_NEAR(test::rootMeanSquare(samples, middle - 9600, middle + 9600), 0.5 / std::sqrt(2.0) * 32768, 800);
}

TEST_F(MediaPlayerSound, KeepsOnlyTheNewestSeekAndPlaysFromThere)
{
    test::ToneFile tone(440, 3.0, 48000, 1, 0.5);
    ASSERT_TRUE(tone.ok());
    test::SinkRecording sink;
    ASSERT_TRUE(sink.ok());
    auto opened = MediaPlayer::openFile(tone.path(), {sink.sinkName()});
    ASSERT_TRUE(opened) << opened.error().toStdString();
    std::unique_ptr<MediaPlayer> player = std::move(opened).value();

    std::vector<std::pair<int, bool>> completions;
    player->seek(500, 0, 0, [&](bool finished) { completions.push_back({1, finished}); });
    player->seek(2500, 0, 0, [&](bool finished) { completions.push_back({2, finished}); });
    EXPECT_TRUE(completions.empty()); // never inside the call
    ASSERT_TRUE(waitEvents([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
    EXPECT_EQ(player->currentTimeMilliseconds(), 2500.0);

    player->setRate(1.0f);
    ASSERT_TRUE(waitEvents([&] { return player->isPaused(); }, 10s));
    const auto samples = sink.stop();
    const auto span = test::signalSpan(samples, 2000);
    EXPECT_NEAR(double(span.length()) / 48000, 0.5, 0.1); // the last half second only
    EXPECT_NEAR(test::toneFrequency(samples, span.first + 2400, span.last - 2400), 440, 5);

    // Outside the timeline, seeks clamp.
    player->seek(-40);
    EXPECT_EQ(player->currentTimeMilliseconds(), 0.0);
    player->seek(99999);
    EXPECT_EQ(player->currentTimeMilliseconds(), 3000.0);
}

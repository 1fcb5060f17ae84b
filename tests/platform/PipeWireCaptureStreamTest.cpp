#include "platform/PipeWireCaptureStream.h"

#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

using voxlane::test::waitUntil;

// Collects what the data thread hands over (a test may lock; production handlers never do).
struct Collector
{
    std::mutex mutex;
    std::vector<float> samples;
    std::atomic<int> cycles{0};
    std::atomic<int> mismatches{0};
    std::uint64_t lastTimeNs = 0;

    PipeWireCaptureStream::Handlers handlers()
    {
        return {[this](const float *data, std::uint32_t frames, std::uint64_t timeNs) {
                    std::lock_guard lock(mutex);
                    samples.insert(samples.end(), data, data + frames * channels);
                    lastTimeNs = timeNs;
                    ++cycles;
                },
                [this] { ++mismatches; }};
    }
    // RMS of one channel over the newest frames.
    double rms(int channel, std::size_t frames)
    {
        std::lock_guard lock(mutex);
        const std::size_t total = samples.size() / channels;
        if (total < frames)
            return -1;
        double sum = 0;
        for (std::size_t i = total - frames; i < total; ++i)
            sum += double(samples[i * channels + channel]) * samples[i * channels + channel];
        return std::sqrt(sum / frames);
    }
    std::size_t frames()
    {
        std::lock_guard lock(mutex);
        return samples.size() / channels;
    }
    // Whether the newest tenth of a second of every channel is the tone of the given peak. A player
    // on a loaded machine may miss a cycle now and then (a gap of silence); the next tenth of a
    // second without one shows the level.
    bool showsTone(double peak)
    {
        for (int channel = 0; channel < channels; ++channel) {
            if (std::abs(rms(channel, 4800) - peak / std::sqrt(2.0)) > 0.03)
                return false;
        }
        return true;
    }
    int channels = 1;
};

} // namespace

class PipeWireCaptureStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
        ASSERT_EQ(PipeWireCore::shared().snapshot(graph), 0);
    }
    PipeWireGraph graph;
};

TEST_F(PipeWireCaptureStreamTest, CapturesADeviceThroughItsPorts)
{
    const PipeWireNode *source = graph.nodeNamed("test-source");
    ASSERT_NE(source, nullptr);
    test::ToneFile tone(440, 20, 48000, 1, 0.5);
    ASSERT_TRUE(tone.ok());
    test::TonePlayer player;
    ASSERT_TRUE(player.startInto(tone.path(), "test-source"));

    Collector collector;
    PipeWireCaptureStream stream("voxlane-test-capture", "Test capture", {48000, {"MONO"}},
                                 PipeWireCaptureSource::nodePorts(source->id), collector.handlers());
    ASSERT_EQ(stream.start(), 0);
    EXPECT_EQ(stream.linkCount(), 1u);
    EXPECT_TRUE(waitUntil([&] { return collector.showsTone(0.5); })) << collector.rms(0, 4800);
    EXPECT_EQ(collector.mismatches, 0);
    const auto lastTime = collector.lastTimeNs;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowNs = std::uint64_t(now.tv_sec) * 1000000000u + now.tv_nsec;
    EXPECT_LT(nowNs - lastTime, 500'000'000u); // first-frame times are on the monotonic clock

    stream.stop();
    const int cyclesAfterStop = collector.cycles;
    QThread::msleep(100); // a few cycles of the graph, any of which would still reach a stream not stopped
    EXPECT_EQ(collector.cycles, cyclesAfterStop);
    PipeWireGraph after;
    ASSERT_EQ(PipeWireCore::shared().snapshot(after), 0);
    EXPECT_EQ(after.nodeNamed("voxlane-test-capture"), nullptr);
}

TEST_F(PipeWireCaptureStreamTest, FollowsTheStreamsOfAnApplication)
{
    test::ToneFile tone(440, 20, 48000, 2, 0.5);
    ASSERT_TRUE(tone.ok());
    // A binary name of this test's own: other tests play into the shared daemon at the same time.
    const QString binary = "toneapp-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
    test::TonePlayer player;
    ASSERT_TRUE(player.start(tone.path(), "test-sink", "application.name=ToneApp application.process.binary=" + binary));
    std::uint32_t clientId = 0;
    ASSERT_TRUE(waitUntil([&] {
        PipeWireGraph now;
        PipeWireCore::shared().snapshot(now);
        for (const auto &[id, node] : now.nodes) {
            if (node.prop("application.process.binary") == binary.toStdString() && now.audioPorts(id, true).size() == 2)
                clientId = node.clientId;
        }
        return clientId != 0;
    }));

    Collector collector;
    collector.channels = 2;
    PipeWireCaptureStream stream("voxlane-test-tap", "Voxlane - ToneApp", {48000, {"FL", "FR"}},
                                 PipeWireCaptureSource::clientStreams({clientId}), collector.handlers());
    ASSERT_EQ(stream.start(), 0);
    EXPECT_EQ(stream.linkCount(), 2u);
    EXPECT_TRUE(waitUntil([&] { return collector.showsTone(0.5); })) << collector.rms(0, 4800) << ' ' << collector.rms(1, 4800);

    player.stop();
    EXPECT_TRUE(waitUntil([&] { return stream.linkCount() == 0; }));
    // Once the graph has let go of the unlinked stream (a few cycles later), nothing feeds it.
    EXPECT_TRUE(waitUntil([&] {
        const std::size_t before = collector.frames();
        QThread::msleep(100); // a few cycles of the graph
        return collector.frames() == before;
    }));
}

// A data thread woken late, as a loaded machine wakes it now and then, still takes every cycle of
// the graph: a follower is handed only its cycle's buffer, so a wake-up later than about two
// cycles loses audio, and the stream asks for cycles long enough (where nothing else in the
// graph asks for shorter ones) that a wake-up some tens of milliseconds late comes in time. The
// source is a device of this test's own, so that no other test's player sets its cycles' length.
TEST_F(PipeWireCaptureStreamTest, ADataThreadHeldForTensOfMillisecondsMissesNoCycle)
{
    test::VirtualNode source(QStringLiteral("voxlane-test-held-source"), QStringLiteral("Audio/Source/Virtual"));
    ASSERT_NE(source.id(), 0u);
    constexpr int kHolds = 3;
    constexpr int kCyclesBetweenHolds = 10;
    // Two and a half cycles of the graph's default 1,024 frames at 48 kHz (the stream loses one of
    // them); one and a third of 2,048 (it loses none; holds of 75 ms lose none, of 90 ms one).
    constexpr auto kHold = 55ms;
    std::atomic<int> cycles{0};
    std::atomic<std::uint64_t> framesSeen{0};
    std::mutex mutex;
    std::vector<std::pair<int, std::uint64_t>> misses; // (cycles taken before it, frames): guarded by mutex
    PipeWireCaptureStream::Handlers handlers;
    handlers.process = [&](const float *, std::uint32_t frames, std::uint64_t) {
        framesSeen += frames;
        const int cycle = ++cycles;
        if (cycle % kCyclesBetweenHolds == 0 && cycle <= kHolds * kCyclesBetweenHolds)
            std::this_thread::sleep_for(kHold); // the fault: a data thread that runs this late
    };
    handlers.missed = [&](std::uint64_t frames, std::uint64_t) {
        std::lock_guard lock(mutex);
        misses.emplace_back(cycles.load(), frames); // reported before the cycle it came with is taken
    };
    PipeWireCaptureStream stream("voxlane-test-held-capture", "Test capture", {48000, {"MONO"}},
                                 PipeWireCaptureSource::nodePorts(source.id()), std::move(handlers));
    ASSERT_EQ(stream.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return cycles >= (kHolds + 1) * kCyclesBetweenHolds; }, 20s)) << cycles.load();
    stream.stop();
    // A miss right after a hold is the hold's; others (the machine's own late wake-ups) are not
    // what this test makes, and are left out.
    std::lock_guard lock(mutex);
    for (const auto &[before, frames] : misses) {
        const bool afterAHold = before % kCyclesBetweenHolds == 0 && before <= kHolds * kCyclesBetweenHolds;
        EXPECT_FALSE(afterAHold) << frames << " frames missed after the hold at cycle " << before << " (cycles of "
                                 << framesSeen.load() / std::uint64_t(cycles.load()) << " frames)";
    }
}

TEST(StereoMix, SendsEachPositionToItsSide)
{
    EXPECT_EQ(stereoMixTargets("FL"), 1);
    EXPECT_EQ(stereoMixTargets("RL"), 1);
    EXPECT_EQ(stereoMixTargets("FR"), 2);
    EXPECT_EQ(stereoMixTargets("SR"), 2);
    EXPECT_EQ(stereoMixTargets("MONO"), 3);
    EXPECT_EQ(stereoMixTargets("FC"), 3);
    EXPECT_EQ(stereoMixTargets("LFE"), 3);
    EXPECT_EQ(stereoMixTargets("AUX3"), 3);
}

// The ring between an input's real-time callback and its worker, kept in a file for a recording:
// packets whole and in order across the two threads, and after a kill, the recovery's reading of
// what the worker had not handed on yet, added after what the recorder received (the newest mark
// it kept), each frame once, in its place, as the capture would have handed it on.

#include "audio/KeptCaptureRing.h"
#include "audio/UnwrittenAudio.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace voxlane;

namespace {

constexpr int kRingRate = 48000;
constexpr int kRingChannels = 2;
constexpr std::uint32_t kRingPacketFrames = 480;

const AudioFormat kCaptureFormat{SampleFormat::Float32, double(kRingRate), kRingChannels, true};

// Frame `frame` of the capture: left and right differ, every frame its own values.
float ringSampleAt(std::int64_t frame, int channel)
{
    return float(frame % 4096) / 8192.0f * (channel == 0 ? 1.0f : -1.0f);
}

std::vector<float> ringPacket(std::int64_t firstFrame, std::uint32_t frames)
{
    std::vector<float> samples;
    for (std::int64_t frame = firstFrame; frame < firstFrame + frames; ++frame)
        for (int channel = 0; channel < kRingChannels; ++channel)
            samples.push_back(ringSampleAt(frame, channel));
    return samples;
}

// A silent block as the heartbeat hands one to the recorder.
void keepSilence(UnwrittenAudio &kept, std::int64_t &position, std::int64_t frames)
{
    const std::vector<float> silence(std::size_t(frames) * kRingChannels, 0.0f);
    const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(silence.data())};
    kept.keep(position, planes, 1, silence.size() * sizeof(float), frames);
    position += frames;
}

// The input's worker handing packets on to the recorder, as NativeDeviceInput does: the packet's
// audio into the recorder's UnwrittenAudio with its mark, then let go. `letGo` false: killed in
// between.
void handOn(KeptCaptureRing &ring, UnwrittenAudio &kept, std::int64_t &position, int packets, bool letGoOfLast = true)
{
    for (int i = 0; i < packets; ++i) {
        KeptCaptureRing::Packet packet;
        ASSERT_TRUE(ring.front(packet));
        std::vector<float> samples(packet.sampleCount);
        ring.copy(packet, samples.data());
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
        const std::int64_t frames = packet.sampleCount / kRingChannels;
        kept.keep(position, planes, 1, samples.size() * sizeof(float), frames, ring.markAfter(packet));
        position += frames;
        if (i + 1 < packets || letGoOfLast)
            ring.release(packet);
    }
}

} // namespace

TEST(KeptCaptureRing, HandsOnPacketsWholeAndInOrderAcrossThreads)
{
    // One producer writes packets of varying sizes with running sample values; the consumer must
    // see the same packets, whole and in order, whatever the interleaving.
    auto made = KeptCaptureRing::create(1, kRingRate, 4096, 64);
    ASSERT_TRUE(made);
    KeptCaptureRing &ring = *made;
    EXPECT_FALSE(ring.isKept());
    constexpr int kPackets = 20000;
    std::thread producer([&] {
        float value = 0;
        std::vector<float> packet;
        for (int i = 0; i < kPackets;) {
            const std::uint32_t size = 1 + std::uint32_t(i * 37 % 700);
            packet.resize(size);
            for (auto &sample : packet)
                sample = value++;
            if (ring.push(packet.data(), size, std::uint64_t(i), false, 0)) {
                ++i;
            } else {
                value -= float(size);
                std::this_thread::yield();
            }
        }
    });
    float expected = 0;
    std::uint64_t frames = 0;
    std::vector<float> samples(1024);
    for (int i = 0; i < kPackets;) {
        KeptCaptureRing::Packet packet;
        if (!ring.front(packet)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(packet.timeNs, std::uint64_t(i));
        ASSERT_EQ(packet.sampleCount, 1 + std::uint32_t(i * 37 % 700));
        ASSERT_EQ(packet.firstFrame, frames);
        ring.copy(packet, samples.data());
        ring.release(packet);
        for (std::uint32_t k = 0; k < packet.sampleCount; ++k)
            ASSERT_EQ(samples[k], expected++);
        frames += packet.sampleCount;
        ++i;
    }
    producer.join();
    EXPECT_EQ(ring.markAfter(KeptCaptureRing::Packet{}), 0u) << "a ring in memory marks nothing";
}

// Where the input's worker was when the kill came, and what the recorder had of the capture.
struct KilledCapture
{
    const char *name;
    int silenceBefore;      // heartbeat blocks the recorder had before the capture's audio
    int earlierStartHanded; // packets of an earlier start of the input (restarted) handed on
    int pushed;             // packets the callback took
    int handed;             // of them, handed on to the recorder
    bool lastLetGo;         // the worker let go of the last one it handed on
};
void PrintTo(const KilledCapture &c, std::ostream *out) { *out << c.name; }

class KeptCaptureRecovery : public testing::TestWithParam<KilledCapture>
{
};

TEST_P(KeptCaptureRecovery, AddsEveryFrameTheRecorderLacksOnceInItsPlace)
{
    const KilledCapture c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recordingPath = dir.filePath(QStringLiteral("audio/run/input.m4a"));
    auto kept = UnwrittenAudio::create(recordingPath, kCaptureFormat, 8.0);
    ASSERT_TRUE(kept);
    std::int64_t position = 0;
    std::vector<float> expected; // what the recovered recording holds, in order

    for (int i = 0; i < c.silenceBefore; ++i)
        keepSilence(*kept, position, 1600);
    expected.resize(std::size_t(position) * kRingChannels, 0.0f);

    if (c.earlierStartHanded > 0) {
        // An earlier start of the input, its ring stopped (all handed on) and its file replaced.
        auto earlier = KeptCaptureRing::create(kRingChannels, kRingRate, 1 << 16, 64, recordingPath);
        ASSERT_TRUE(earlier && earlier->isKept());
        for (int i = 0; i < c.earlierStartHanded; ++i) {
            const std::vector<float> packet = ringPacket(std::int64_t(i) * kRingPacketFrames + 100000, kRingPacketFrames);
            ASSERT_TRUE(earlier->push(packet.data(), std::uint32_t(packet.size()), 0, false, 0));
            expected.insert(expected.end(), packet.begin(), packet.end());
        }
        handOn(*earlier, *kept, position, c.earlierStartHanded);
        earlier->remove();
    }

    auto ring = KeptCaptureRing::create(kRingChannels, kRingRate, 1 << 16, 64, recordingPath);
    ASSERT_TRUE(ring && ring->isKept());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(KeptCaptureRing::pathFor(recordingPath)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    for (int i = 0; i < c.pushed; ++i) {
        const std::vector<float> packet = ringPacket(std::int64_t(i) * kRingPacketFrames, kRingPacketFrames);
        ASSERT_TRUE(ring->push(packet.data(), std::uint32_t(packet.size()), 0, false, 0));
        expected.insert(expected.end(), packet.begin(), packet.end());
    }
    handOn(*ring, *kept, position, c.handed, c.lastLetGo);
    // The kill: both files stay as they are.
    ring.reset();
    kept.reset();

    const std::optional<UnwrittenAudio::Left> left = UnwrittenAudio::readLeft(recordingPath);
    ASSERT_TRUE(left);
    const std::vector<float> recovered = left->interleavedFrom(0);
    ASSERT_EQ(recovered.size(), expected.size())
        << "frames recovered " << recovered.size() / kRingChannels << ", captured " << expected.size() / kRingChannels;
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(recovered[i], expected[i]) << "frame " << i / kRingChannels << " channel " << i % kRingChannels;

    UnwrittenAudio::removeLeft(recordingPath);
    EXPECT_FALSE(QFileInfo::exists(KeptCaptureRing::pathFor(recordingPath)));
    EXPECT_FALSE(QFileInfo::exists(UnwrittenAudio::pathFor(recordingPath)));
}

INSTANTIATE_TEST_SUITE_P(
    Kills, KeptCaptureRecovery,
    testing::Values(KilledCapture{"WorkerHeldAfterSomePackets", 0, 0, 10, 3, true},
                    KilledCapture{"KilledAfterTheRecorderHadAPacketTheWorkerHadNotLetGo", 0, 0, 10, 4, false},
                    KilledCapture{"WorkerHandedNothingYet", 0, 0, 10, 0, true},
                    KilledCapture{"WorkerHandedEverything", 0, 0, 10, 10, true},
                    KilledCapture{"AfterHeartbeatSilence", 3, 0, 6, 2, true},
                    KilledCapture{"InputRestartedAndItsNewWorkerHeld", 0, 5, 8, 0, true},
                    KilledCapture{"InputRestartedAndItsNewWorkerBehind", 0, 5, 8, 3, false}),
    [](const testing::TestParamInfo<KilledCapture> &info) { return std::string(info.param.name); });

// What the input did to the audio the recorder would have received: muted is silence, a gain is
// applied, as the capture's pipeline does before the recorder.
TEST(KeptCaptureRecovery, GivesTheAudioTheMuteAndGainItWasTakenWith)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recordingPath = dir.filePath(QStringLiteral("audio/run/settings.m4a"));
    auto kept = UnwrittenAudio::create(recordingPath, kCaptureFormat, 8.0);
    auto ring = KeptCaptureRing::create(kRingChannels, kRingRate, 1 << 16, 64, recordingPath);
    ASSERT_TRUE(kept && ring);
    const std::vector<float> packet(std::size_t(kRingPacketFrames) * kRingChannels, 0.1f);
    ASSERT_TRUE(ring->push(packet.data(), std::uint32_t(packet.size()), 0, false, 0));
    ASSERT_TRUE(ring->push(packet.data(), std::uint32_t(packet.size()), 0, true, 0));
    ASSERT_TRUE(ring->push(packet.data(), std::uint32_t(packet.size()), 0, false, 6));
    ring.reset();
    kept.reset();

    const std::optional<UnwrittenAudio::Left> left = UnwrittenAudio::readLeft(recordingPath);
    ASSERT_TRUE(left);
    const std::vector<float> recovered = left->interleavedFrom(0);
    ASSERT_EQ(recovered.size(), packet.size() * 3);
    const std::size_t n = packet.size();
    EXPECT_FLOAT_EQ(recovered[0], 0.1f);
    EXPECT_FLOAT_EQ(recovered[n - 1], 0.1f);
    EXPECT_EQ(recovered[n], 0.0f);
    EXPECT_EQ(recovered[2 * n - 1], 0.0f);
    EXPECT_NEAR(recovered[2 * n], 0.1 * std::pow(10.0, 6.0 / 20), 1e-3);
    UnwrittenAudio::removeLeft(recordingPath);
}

/*
 * Captures from virtual PipeWire nodes and from an application tap, and checks the format, the
 * buffers and the format-change reports that NativeDeviceInput delivers. A test creates the input
 * from a node id or a tap, reads its format, then calls start() with one callback for format
 * changes and one for buffers, and stop() at the end. The callbacks run while the test thread
 * waits, so what they share with it is atomic or guarded by a mutex. The tests need the private
 * PipeWire daemon and are skipped without it.
 */
#include "audio/NativeDeviceInput.h"

#include "audio/EchoCancellationProcessor.h"
#include "audio/ProcessTapCapture.h"
#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace voxlane;
using test::waitUntil;

class NativeDeviceInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp keeps the test body from running, so no test reaches the user's own
        // audio graph.
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    }
};

TEST_F(NativeDeviceInputTest, ReadsTheDeviceFormatAndHandsOnBuffersOnItsWorker)
{
    test::VirtualNode source("input-mic", "Audio/Source/Virtual", "FL FR");
    ASSERT_NE(source.id(), 0u);
    // The tone lasts 30 s so that it outlives the capture; a quiet 0.1 amplitude is enough, as
    // this test looks at buffers and times, not at samples.
    test::ToneFile tone(440, 30, 48000, 2, 0.1);
    test::TonePlayer player;
    ASSERT_TRUE(player.startInto(tone.path(), source.name()));

    auto opened = NativeDeviceInput::create(source.id());
    ASSERT_TRUE(opened) << opened.error().description().toStdString();
    const auto input = std::move(opened).value();
    EXPECT_EQ(input->format(), (AudioFormat{SampleFormat::Float32, 48000, 2, true}));

    std::mutex mutex;
    std::vector<std::uint32_t> frames;
    std::vector<double> times;
    std::atomic<bool> wrongThread{false};
    std::atomic<int> formatChanges{0};
    ASSERT_TRUE(input->start([&] { ++formatChanges; },
                              [&](const PcmBuffer &buffer, double captureTime, std::uint64_t) {
                                  // Linux limits a thread name to 16 bytes with its terminator, so
                                  // this array holds any name. The check runs inside the callback
                                  // because only there is the current thread the one that hands on
                                  // buffers.
                                  char name[16] = {};
                                  pthread_getname_np(pthread_self(), name, sizeof name);
                                  if (std::string(name) != "capture-input")
                                      wrongThread = true;
                                  std::lock_guard lock(mutex);
                                  frames.push_back(buffer.frameLength());
                                  times.push_back(captureTime);
                              }));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return frames.size() >= 20;
    }));
    // After stop() no further buffer may arrive. The count is taken at once and compared again
    // after 100 ms, which gives a late one time to show.
    input->stop();
    const std::size_t handed = frames.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames.size(), handed);
    EXPECT_FALSE(wrongThread);
    EXPECT_EQ(formatChanges, 0);
    // Capture times follow the frames: each buffer starts where the one before ended (unless the
    // daemon, on a busy machine, skipped a cycle in between), and never earlier.
    std::size_t contiguous = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]);
        // The gap between two start times should equal the length of the earlier buffer, within 4
        // ms. A buffer of 1,024 frames, for example, puts the next start 21.3 ms later.
        contiguous += std::abs(times[i] - times[i - 1] - frames[i - 1] / 48000.0) < 0.004;
    }
    // At least four fifths of the gaps must be contiguous, written in integers to avoid a
    // division. With 20 buffers there are 19 gaps, so 16 must fit: 16 × 5 = 80 reaches 76, while
    // 15 × 5 = 75 does not.
    EXPECT_GE(contiguous * 5, (times.size() - 1) * 4);
    // Holds only if capture times use the same clock as systemUptimeSeconds(); times from another
    // epoch would miss by far more than a second.
    EXPECT_LT(systemUptimeSeconds() - times.back(), 1.0);
    const auto stats = input->stats();
    EXPECT_EQ(stats.droppedCycles, 0u);
    std::uint64_t total = 0;
    for (auto f : frames)
        total += f;
    // Each frame counted in the statistics must have reached the callback, so the two totals agree
    // exactly once the input has stopped.
    EXPECT_EQ(stats.framesHandedOn, total);
    EXPECT_GT(stats.longestCallbackNanoseconds, 0u);
}

TEST_F(NativeDeviceInputTest, ReportsARemovedDeviceOnceAsAFormatChange)
{
    // Held in an optional so that the node can be destroyed in the middle of the test, while the
    // input is still running.
    std::optional<test::VirtualNode> source;
    source.emplace("vanishing-mic", "Audio/Source/Virtual");
    auto opened = NativeDeviceInput::create(source->id());
    ASSERT_TRUE(opened) << opened.error().description().toStdString();
    const auto input = std::move(opened).value();
    std::atomic<int> formatChanges{0};
    ASSERT_TRUE(input->start([&] { ++formatChanges; }, [](const PcmBuffer &, double, std::uint64_t) {}));
    source.reset();
    EXPECT_TRUE(waitUntil([&] { return formatChanges > 0; }));
    // The wait gives a second report time to arrive; without it, a removal reported twice could
    // still pass the check for exactly one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(formatChanges, 1);
    input->stop();
}

TEST_F(NativeDeviceInputTest, TakesItsFormatFromAnApplicationTap)
{
    test::ToneFile tone(440, 30, 48000, 1, 0.1);
    test::TonePlayer player;
    ASSERT_TRUE(player.start(tone.path(), "test-sink", "application.name=MonoApp application.process.binary=monoapp-input-test"));
    std::uint32_t client = 0;
    ASSERT_TRUE(waitUntil([&] {
        // Each poll takes a fresh snapshot, because the player's node and its ports appear some
        // time after the process starts. A node without audio ports does not count yet.
        PipeWireGraph graph;
        PipeWireCore::shared().snapshot(graph);
        for (const auto &[id, node] : graph.nodes) {
            if (node.prop("application.process.binary") == "monoapp-input-test" && !graph.audioPorts(id, true).empty())
                client = node.clientId;
        }
        return client != 0;
    }));
    auto made = ProcessTapCapture::create({client}, "MonoApp");
    ASSERT_TRUE(made) << made.error().description().toStdString();
    const auto tap = std::move(made).value();
    EXPECT_TRUE(tap->uid().startsWith("com.voxlane.tap."));
    EXPECT_EQ(tap->tapName(), "Voxlane - MonoApp");
    auto opened = NativeDeviceInput::create(*tap);
    ASSERT_TRUE(opened) << opened.error().description().toStdString();
    const auto input = std::move(opened).value();
    // The application plays mono, yet the tap's format is stereo.
    EXPECT_EQ(input->format(), (AudioFormat{SampleFormat::Float32, 48000, 2, true}));

    // A mono application reaches both channels of the tap.
    std::mutex mutex;
    double left = 0, right = 0;
    ASSERT_TRUE(input->start([] {}, [&](const PcmBuffer &buffer, double, std::uint64_t) {
        // Interleaved samples share one plane, so channel 0 holds both sides: left at 2f, right at
        // 2f + 1.
        const float *samples = buffer.channel<float>(0);
        std::lock_guard lock(mutex);
        for (std::uint32_t f = 0; f < buffer.frameLength(); ++f) {
            left = std::max(left, double(std::abs(samples[2 * f])));
            right = std::max(right, double(std::abs(samples[2 * f + 1])));
        }
    }));
    // The tone peaks at 0.1, so both sides must carry it at nearly full level. Halving it between
    // the channels would peak at 0.05 and never reach 0.09.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return left > 0.09 && right > 0.09;
    }));
    input->stop();
    tap->destroy();
    EXPECT_TRUE(tap->isDestroyed());
    // A destroyed tap opens nothing.
    const auto reopened = NativeDeviceInput::create(*tap);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().kind, AudioCaptureError::Kind::InvalidFormat);
}

TEST_F(NativeDeviceInputTest, TakesTheFormatAWokenDeviceOpensWithAsItsReference)
{
    // Nothing plays into the source: it sleeps until the capture wakes it, and the format it then
    // reports is no change. Another client forcing its group to 44.1 kHz afterwards is one.
    test::VirtualNode source("sleeping-mic", "Audio/Source/Virtual");
    auto opened = NativeDeviceInput::create(source.id());
    ASSERT_TRUE(opened) << opened.error().description().toStdString();
    const auto input = std::move(opened).value();
    std::atomic<int> formatChanges{0};
    std::atomic<int> buffers{0};
    ASSERT_TRUE(input->start([&] { ++formatChanges; }, [&](const PcmBuffer &, double, std::uint64_t) { ++buffers; }));
    // More than ten buffers prove that the device is awake and delivering, so the zero checked
    // next is not just a report still to come.
    ASSERT_TRUE(waitUntil([&] { return buffers > 10; }));
    EXPECT_EQ(formatChanges, 0);

    QTemporaryDir dir;
    QProcess recorder;
    // The recorder targets the same source and forces its rate to 44,100 Hz, while the input keeps
    // running with its earlier format.
    recorder.start("pw-record", {"--target", source.name(), "-P", "{ node.force-rate=44100 }", dir.filePath("r.wav")});
    ASSERT_TRUE(recorder.waitForStarted());
    // The count is read only after the change has been reported, as buffers may still arrive until
    // then.
    EXPECT_TRUE(waitUntil([&] { return formatChanges == 1; }));
    // From then on no buffer is handed on.
    const int handed = buffers;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(buffers, handed);
    input->stop();
    recorder.terminate();
    recorder.waitForFinished();
}

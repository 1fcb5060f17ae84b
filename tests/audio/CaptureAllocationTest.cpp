// Counts heap allocations on the capture-input thread while a capture session runs: after start-up,
// a device buffer's way through the session (ring, echo cancellation, conversion, gain, level,
// chunk, monitor) allocates nothing.
#include "audio/AudioCaptureSession.h"

#include "audio/EchoCancellationProcessor.h"

#include "PipeWireTestAudio.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// The test executable's own allocation functions: they count the calls made on a thread named
// "capture-input" while counting is on, and hand every call to the C library's allocator. (Not in
// sanitizer builds, whose allocator must stay the sanitizer's.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VOXLANE_COUNTS_ALLOCATIONS 1

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::atomic<bool> countingOn{false};
std::atomic<long> captureInputAllocations{0};

void noteAllocation()
{
    if (!countingOn.load(std::memory_order_relaxed))
        return;
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    if (std::strcmp(name, "capture-input") == 0)
        captureInputAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {
void *malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void *memalign(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    noteAllocation();
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer && size != 0)
        return ENOMEM;
    *out = pointer;
    return 0;
}
}
#endif

using namespace voxlane;
using test::waitUntil;

namespace {

class CaptureAllocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef VOXLANE_COUNTS_ALLOCATIONS
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
#endif
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    }
};

} // namespace

TEST_F(CaptureAllocationTest, ADeviceBufferAllocatesNothingOnTheCaptureThreadAfterStartUp)
{
#ifdef VOXLANE_COUNTS_ALLOCATIONS
    // The counter sees what a thread of that name allocates (so that a zero below means something).
    captureInputAllocations = 0;
    countingOn = true;
    std::thread([] {
        prctl(PR_SET_NAME, "capture-input", 0, 0, 0);
        std::vector<int> grown;
        grown.resize(1000);
        QByteArray bytes(1000, 'x');
    }).join();
    countingOn = false;
    EXPECT_GE(captureInputAllocations.load(), 1);

    struct Case {
        const char *name;
        bool echoCancellation;
        bool monitor;
        bool muted;
    };
    const Case cases[] = {
        {"gain, level and a monitor", false, true, false},
        {"echo cancellation with a far end, muted", true, false, true},
    };
    // The worker logs lost audio (at most once a second), and a log line allocates. On a loaded
    // machine the graph may well skip a cycle of ours while this runs; what is measured here is
    // the worker's steady state, so that log is off.
    QLoggingCategory::setFilterRules(QStringLiteral("jp.fernhill-studios.voxlane.capture.warning=false"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualNode source("alloc-mic", "Audio/Source/Virtual", "FL FR");
        test::VirtualNode sink("alloc-sink", "Audio/Sink", "FL FR");
        ASSERT_NE(source.id(), 0u);
        ASSERT_NE(sink.id(), 0u);
        test::ToneFile tone(440, 30, 48000, 2, 0.1);
        test::TonePlayer player;
        ASSERT_TRUE(player.startInto(tone.path(), source.name()));

        std::shared_ptr<WebRTCEchoCancellationProcessor> canceller, farEnd;
        std::vector<std::shared_ptr<WebRTCEchoCancellationProcessor>> references;
        if (c.echoCancellation) {
            WebRTCEchoCancellationProcessor::Options options;
            options.outputLatencyOverrideMilliseconds = 20;
            canceller.reset(WebRTCEchoCancellationProcessor::create(options).release());
            // This input is also the far end of another input's canceller.
            farEnd.reset(WebRTCEchoCancellationProcessor::create(options).release());
            ASSERT_TRUE(canceller && farEnd);
            references.push_back(farEnd);
        }

        // The callback lets each chunk go at once, so its buffers go back to the pools.
        std::atomic<long> chunks{0};
        AudioCaptureSession session([&](CapturedAudioChunk &&chunk) {
            if (!chunk.isSyntheticSilence && chunk.pcm16kMono.frameLength() > 0)
                chunks.fetch_add(1, std::memory_order_relaxed);
        });
        session.setRecognitionGainDecibels(6);
        session.setInputMuted(c.muted);
        const auto error = session.start(CaptureSource::device(source.id()),
                                         c.monitor ? std::optional<std::uint32_t>(sink.id()) : std::nullopt, canceller,
                                         references, nullptr);
        ASSERT_TRUE(error) << error.error().description().toStdString();

        // Start-up: the first buffers may still size what grows once.
        ASSERT_TRUE(waitUntil([&] { return chunks.load() >= 20; }));
        captureInputAllocations = 0;
        countingOn = true;
        const long counted = chunks.load();
        const bool enough = waitUntil([&] { return chunks.load() >= counted + 50; });
        countingOn = false;
        session.stop();
        ASSERT_TRUE(enough);
        EXPECT_EQ(captureInputAllocations.load(), 0) << "over " << chunks.load() - counted << " chunks";
    }
#endif
}

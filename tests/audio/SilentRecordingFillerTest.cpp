#include "audio/SilentRecordingFiller.h"

#include "EventLoopWait.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

// What the filler appended, from its thread.
struct Appended {
    std::mutex mutex;
    qsizetype bytes = 0;
    int chunks = 0;
    int notified = 0;
    bool allZero = true;

    int chunkCount()
    {
        std::lock_guard lock(mutex);
        return chunks;
    }
};

TEST(SilentRecordingFiller, AppendsEveryChunkOwedByDeadline)
{
    test::ManualClock clock;
    Appended appended;
    SilentRecordingFiller filler(
        QByteArray(SilentRecordingFiller::kChunkBytes, '\0'),
        [&](QByteArrayView chunk) {
            std::lock_guard lock(appended.mutex);
            appended.bytes += chunk.size();
            ++appended.chunks;
            for (char byte : chunk)
                appended.allZero = appended.allZero && byte == 0;
        },
        [&](const QByteArray &) {
            std::lock_guard lock(appended.mutex);
            ++appended.notified;
        },
        clock);

    // The first chunk at once, then nothing until 100 ms have passed.
    ASSERT_TRUE(clock.waitForWaiters(1));
    EXPECT_EQ(appended.chunkCount(), 1);
    clock.advance(99ms);
    ASSERT_TRUE(clock.waitForWaiters(1));
    EXPECT_EQ(appended.chunkCount(), 1);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return appended.chunkCount() == 2; }));

    // A thread that wakes late (one jump of 10.05 s) catches up with every chunk owed, so the
    // audio written is the time passed, not the number of wake-ups.
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(10'050ms);
    ASSERT_TRUE(test::waitUntil([&] { return appended.chunkCount() == 102; }));
    ASSERT_TRUE(clock.waitForWaiters(1));
    EXPECT_EQ(appended.chunkCount(), 102); // 10.15 s: chunks at 0, 0.1, ..., 10.1 s

    filler.stop();
    clock.advance(1000ms);
    std::lock_guard lock(appended.mutex);
    EXPECT_EQ(appended.chunks, 102);
    EXPECT_EQ(appended.notified, 102);
    EXPECT_EQ(appended.bytes, 102 * 3200);
    EXPECT_TRUE(appended.allZero);
    EXPECT_EQ(filler.chunksWritten(), 102);
}

TEST(SilentRecordingFiller, StopsWhileWaitingWithoutAnotherChunk)
{
    test::ManualClock clock;
    std::atomic<int> chunks = 0;
    auto filler = std::make_unique<SilentRecordingFiller>(
        QByteArray(SilentRecordingFiller::kChunkBytes, '\0'), [&](QByteArrayView) { ++chunks; }, nullptr, clock);
    ASSERT_TRUE(clock.waitForWaiters(1));
    filler.reset(); // the destructor stops and joins
    EXPECT_EQ(chunks.load(), 1);
}

} // namespace

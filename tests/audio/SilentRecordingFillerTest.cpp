#include "audio/SilentRecordingFiller.h"

#include "EventLoopWait.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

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

// A clock that says when the thread stopping the filler reads the time: the stop's moment.
class StopNotingClock final : public Clock
{
public:
    explicit StopNotingClock(test::ManualClock &inner) : m_inner(inner) {}
    QDateTime now() const override { return m_inner.now(); }
    TimePoint monotonicNow() const override
    {
        if (std::this_thread::get_id() == stopper.load())
            stopRead = true;
        return m_inner.monotonicNow();
    }
    ClockTimer *createTimer(QObject *parent = nullptr) const override { return m_inner.createTimer(parent); }
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition, TimePoint deadline) const override
    {
        m_inner.waitUntil(lock, condition, deadline);
    }

    std::atomic<std::thread::id> stopper;
    mutable std::atomic<bool> stopRead = false;

private:
    test::ManualClock &m_inner;
};

TEST(SilentRecordingFiller, AThreadHeldUpWhenStoppedStillWritesEveryChunkOwedUntilTheStop)
{
    test::ManualClock manual;
    StopNotingClock clock(manual);
    std::atomic<bool> entered = false, released = false;
    std::atomic<int> chunks = 0;
    // The first append is held until the stop has taken its moment, a second on: the thread is
    // ten chunks behind when it is stopped (a loaded machine that did not run it).
    SilentRecordingFiller filler(
        QByteArray(SilentRecordingFiller::kChunkBytes, '\0'),
        [&](QByteArrayView) {
            entered = true;
            while (!released)
                std::this_thread::yield();
            ++chunks;
        },
        nullptr, clock);
    ASSERT_TRUE(test::waitUntil([&] { return entered.load(); }));
    manual.advance(1000ms);
    std::thread stopping([&] {
        clock.stopper = std::this_thread::get_id();
        filler.stop();
    });
    EXPECT_TRUE(test::waitUntil([&] { return clock.stopRead.load(); }));
    released = true;
    stopping.join();
    // Chunks at 0, 0.1, ..., 1.0 s: the silence is as long as the run.
    EXPECT_EQ(chunks.load(), 11);
    EXPECT_EQ(filler.chunksWritten(), 11);
}

} // namespace

#include "audio/SilenceHeartbeat.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

// The pieces in whole milliseconds, to compare tables readably.
std::vector<int> millis(const std::vector<double> &pieces)
{
    std::vector<int> result;
    for (double piece : pieces)
        result.push_back(int(std::lround(piece * 1000)));
    return result;
}

} // namespace

TEST(SilenceHeartbeat, FillsOnlyAfterTheGapAndThenTickByTick)
{
    SilenceHeartbeat heartbeat(100.0);
    heartbeat.noteRealAudio(100.0);

    EXPECT_TRUE(heartbeat.tick(100.10).empty()); // 100 ms without audio
    EXPECT_TRUE(heartbeat.tick(100.14).empty()); // 140 ms: still under the gap
    EXPECT_FALSE(heartbeat.isFillingSilence());

    // The first tick past the gap fills the whole time since the last real buffer, in pieces of
    // 100 ms; the 30 ms left over are dropped.
    EXPECT_EQ(millis(heartbeat.tick(100.23)), (std::vector<int>{100, 100}));
    EXPECT_TRUE(heartbeat.isFillingSilence());
    // Later ticks fill the time since the previous one.
    EXPECT_EQ(millis(heartbeat.tick(100.33)), (std::vector<int>{100}));
    EXPECT_EQ(millis(heartbeat.tick(100.48)), (std::vector<int>{100, 50}));
    EXPECT_TRUE(heartbeat.tick(100.50).empty()); // 20 ms after the last delivery

    // Real audio ends filling; the next tick does nothing until audio is missing again for 180 ms.
    heartbeat.noteRealAudio(100.55);
    EXPECT_FALSE(heartbeat.isFillingSilence());
    EXPECT_TRUE(heartbeat.tick(100.65).empty());
    EXPECT_TRUE(heartbeat.tick(100.72).empty());
    EXPECT_EQ(millis(heartbeat.tick(100.75)), (std::vector<int>{100, 100}));
}

TEST(SilenceHeartbeat, DropsRemaindersUnderFiftyMilliseconds)
{
    struct Case
    {
        double sinceRealAudio;
        std::vector<int> pieces;
    };
    for (const Case &c : {Case{0.185, {100, 85}}, Case{0.249, {100, 100}}, Case{0.25, {100, 100, 50}},
                          Case{0.30, {100, 100, 100}}, Case{1.0, std::vector<int>(10, 100)}}) {
        SilenceHeartbeat heartbeat(10.0);
        EXPECT_EQ(millis(heartbeat.tick(10.0 + c.sinceRealAudio)), c.pieces) << c.sinceRealAudio;
    }
}

TEST(SilenceHeartbeat, TicksOnADeadlineGridAndStopsCleanly)
{
    test::ManualClock clock;
    const double start = std::chrono::duration<double>(clock.monotonicNow().time_since_epoch()).count();
    SilenceHeartbeat heartbeat(start, clock);
    std::mutex mutex;
    std::vector<double> ticks;     // the clock's time at each tick, in ms from the start
    std::vector<double> deadlines; // the deadlines the ticks were given, in ms from the start
    const auto sinceStart = [&](double seconds) { return std::lround((seconds - start) * 1000); };
    heartbeat.start([&](double deadline) {
        std::lock_guard lock(mutex);
        ticks.push_back(sinceStart(std::chrono::duration<double>(clock.monotonicNow().time_since_epoch()).count()));
        deadlines.push_back(sinceStart(deadline));
        if (ticks.size() == 2)
            clock.advance(130ms); // a late tick, running to 330 ms: the grid skips the deadline it missed
    });
    // Each step waits until the timer thread sits in its wait, then moves to its next deadline.
    for (const auto step : {100ms, 100ms, 70ms, 100ms}) {
        ASSERT_TRUE(clock.waitForWaiters(1));
        EXPECT_EQ(clock.nextDeadlineIn(), step);
        clock.advance(step);
    }
    ASSERT_TRUE(clock.waitForWaiters(1));
    heartbeat.stop();
    EXPECT_EQ(clock.waitingThreads(), 0);
    clock.advance(1s); // nothing after stop
    std::lock_guard lock(mutex);
    EXPECT_EQ(deadlines, (std::vector<double>{100, 200, 400, 500}));
    EXPECT_EQ(ticks, (std::vector<double>{100, 200, 400, 500}));
}

TEST(SilenceHeartbeat, StopFromATickDoesNotWaitForItself)
{
    SilenceHeartbeat heartbeat(0);
    std::atomic<bool> stopped{false};
    heartbeat.start([&](double) {
        heartbeat.stop();
        stopped = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!stopped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stopped);
}

#include "audio/SilenceHeartbeat.h"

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
    SilenceHeartbeat heartbeat(0);
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> ticks;
    std::vector<double> deadlines;
    const auto started = std::chrono::steady_clock::now();
    heartbeat.start([&](double deadline) {
        std::lock_guard lock(mutex);
        ticks.push_back(std::chrono::steady_clock::now());
        deadlines.push_back(deadline);
        if (ticks.size() == 2)
            std::this_thread::sleep_for(130ms); // a late tick: the grid skips the missed deadline
    });
    std::this_thread::sleep_for(560ms);
    heartbeat.stop();
    const std::size_t count = ticks.size();
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ticks.size(), count); // nothing after stop
    // Deadlines at 100, 200, (300 skipped while the second tick ran to 330), 400, 500 ms.
    ASSERT_EQ(ticks.size(), 4u);
    const double expected[] = {100, 200, 400, 500};
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const double at = std::chrono::duration<double, std::milli>(ticks[i] - started).count();
        EXPECT_GE(at, expected[i] - 1);
        EXPECT_LT(at, expected[i] + 40);
    }
    // The deadlines themselves lie exactly on the grid.
    EXPECT_NEAR(deadlines[1] - deadlines[0], 0.1, 1e-6);
    EXPECT_NEAR(deadlines[3] - deadlines[2], 0.1, 1e-6);
    EXPECT_NEAR(deadlines[2] - deadlines[1], 0.2, 1e-6);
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

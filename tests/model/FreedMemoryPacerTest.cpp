// Freed heap pages go back to the system at most once per interval in the whole process, whichever
// threads ask: each hand-back walks every heap under its lock.

#include "model/FreedMemory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

TEST(FreedMemoryPacerTest, HandsBackFirstThenOncePerIntervalCountedFromTheLastHandBack)
{
    struct Call {
        std::chrono::milliseconds at;
        bool handsBack;
    };
    const std::vector<Call> calls{
        {0ms, true},       // the first call
        {1ms, false},      // right after
        {4'999ms, false},  // just short of the interval
        {5'000ms, true},   // the interval after the first
        {9'000ms, false},  // counted from the last hand-back, not from the first
        {10'000ms, true},  //
        {60'000ms, true},  // after a long quiet time
        {60'001ms, false}, //
    };
    FreedMemoryPacer pacer(5s);
    const FreedMemoryPacer::Clock::time_point start = FreedMemoryPacer::Clock::now();
    for (const Call &call : calls)
        EXPECT_EQ(pacer.claim(start + call.at), call.handsBack) << "at " << call.at.count() << " ms";
}

} // namespace

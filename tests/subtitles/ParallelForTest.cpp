#include "subtitles/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace voxlane;

TEST(ParallelFor, EveryIndexRunsExactlyOnceWhateverTheShares)
{
    struct Case {
        std::size_t count;
        std::size_t chunk;
        unsigned threads;
    };
    for (const Case c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{1000, 7, 4}, Case{1000, 1, 8}, Case{64, 64, 4},
                         Case{65, 64, 4}, Case{300, 0, 3}, Case{50, 5, 1}}) {
        std::vector<std::atomic<int>> runs(c.count);
        parallelFor(c.count, c.chunk, c.threads, "test-parallel", [&](std::size_t k) { ++runs[k]; });
        for (std::size_t k = 0; k < c.count; ++k)
            ASSERT_EQ(runs[k].load(), 1) << "index " << k << " of " << c.count << " in shares of " << c.chunk;
    }
}

TEST(ParallelFor, SharesTheWorkAmongThreadsAndNeverMoreThanAllowed)
{
    std::mutex mutex;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    // Where there are two cores, each call waits until a second thread has taken a share, so the
    // test sees the helpers however slowly they start; the limit only matters when none comes.
    const bool expectsHelpers = std::thread::hardware_concurrency() >= 2;
    parallelFor(400, 1, 3, "test-parallel", [&](std::size_t) {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        if (expectsHelpers)
            joined.wait_for(lock, std::chrono::seconds(20), [&] { return threads.size() >= 2; });
    });
    EXPECT_LE(threads.size(), 3u);
    if (expectsHelpers) {
        EXPECT_GE(threads.size(), 2u);
    }

    threads.clear();
    parallelFor(400, 1, 1, "test-parallel", [&](std::size_t) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelFor, AThrownErrorReachesTheCallerAfterEveryThreadStopped)
{
    std::atomic<int> running{0};
    const auto work = [&](std::size_t k) {
        ++running;
        if (k == 37)
            throw std::runtime_error("bad utterance");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --running;
    };
    EXPECT_THROW(parallelFor(2000, 4, 4, "test-parallel", work), std::runtime_error);
    // Only the call that threw is still counted: every other call had finished when the error
    // came back, and the helpers are joined before parallelFor returns, so none starts another.
    EXPECT_EQ(running.load(), 1);
}

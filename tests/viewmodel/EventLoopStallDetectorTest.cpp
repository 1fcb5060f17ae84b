// The stall tests' detector: a turn of the event loop counts what the thread did or waited on, not
// the time it waited for a processor on a loaded machine.

#include "EventLoopStallDetector.h"
#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace voxlane::test {
namespace {

double threadProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Keeps this thread on a processor for `seconds` of its own processor time.
void work(double seconds)
{
    const double until = threadProcessorSeconds() + seconds;
    while (threadProcessorSeconds() < until) {
    }
}

// Pins the calling thread to one processor until it goes; the previous set comes back.
class PinnedToOneProcessor
{
public:
    explicit PinnedToOneProcessor(int processor)
    {
        pthread_getaffinity_np(pthread_self(), sizeof m_before, &m_before);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~PinnedToOneProcessor() { pthread_setaffinity_np(pthread_self(), sizeof m_before, &m_before); }
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_before;
    bool m_pinned = false;
};

int firstAllowedProcessor()
{
    cpu_set_t allowed;
    pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed);
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        if (CPU_ISSET(processor, &allowed))
            return processor;
    return 0;
}

TEST(EventLoopStallDetectorTest, ATurnCountsItsWorkAndItsWaitsButNotItsWaitForAProcessor)
{
    struct Case {
        const char *name;
        std::function<void()> turn;
        bool competitor; // a busy thread shares the turn's one processor
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds atMost;
    };
    const QList<Case> cases = {
        {"blocked on a wait", [] { std::this_thread::sleep_for(300ms); }, false, 280ms, 10s},
        {"working", [] { work(0.3); }, false, 280ms, 10s},
        // The same work beside a thread that wants the same processor takes about twice as long on
        // the clock; the turn is still 300 ms of the thread's own.
        {"working beside a busy thread on its processor", [] { work(0.3); }, true, 280ms, 480ms},
    };
    coreApplication();
    const int processor = firstAllowedProcessor();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PinnedToOneProcessor pinned(processor);
        ASSERT_TRUE(pinned.pinned());
        std::atomic<bool> stop = false;
        std::thread competitor;
        if (c.competitor)
            competitor = std::thread([&] {
                const PinnedToOneProcessor alsoPinned(processor);
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        EventLoopStallDetector stalls;
        stalls.start();
        bool done = false;
        QTimer::singleShot(20ms, [&] {
            c.turn();
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }, 30s));
        stalls.stop();
        stop = true;
        if (competitor.joinable())
            competitor.join();
        EXPECT_GE(stalls.longestGap(), c.atLeast);
        EXPECT_LE(stalls.longestGap(), c.atMost) << "on the clock " << stalls.longestGapOnTheClock().count() << " ms";
        if (c.competitor)
            EXPECT_GE(stalls.longestGapOnTheClock(), 500ms) << "the competitor did not share the processor";
    }
}

} // namespace
} // namespace voxlane::test

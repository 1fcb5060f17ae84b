#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>

namespace voxlane::test {

// Measures how long the event loop of the thread it lives on (the GUI thread in the program)
// stays away: a precise timer ticks every few milliseconds and the longest gap between two ticks
// is kept. Work that blocks the thread (a call that waits on another process, the disk, a
// semaphore) shows as a gap of its length. Gaps count only while the detector runs and the
// thread is in its event loop or blocked; the test's own waits (waitUntil) run the loop.
//
// A gap leaves out the time the thread was ready to run but waited for a processor (the kernel's
// run-queue wait for the thread, /proc/thread-self/schedstat): on a loaded machine the thread
// shares the processors with every other process, which stretches each turn by the load and says
// nothing of the program. Working and waiting on something (a lock, the disk, another thread) both
// still count. Where the kernel keeps no such figure, the gap is counted whole.
class EventLoopStallDetector final : public QObject
{
public:
    explicit EventLoopStallDetector(std::chrono::milliseconds tick = std::chrono::milliseconds(5));
    ~EventLoopStallDetector() override;

    void start();
    void stop();
    // The longest gap between two ticks since start() (the tick's own interval included), less the
    // time the thread waited for a processor within it.
    std::chrono::milliseconds longestGap() const;
    // The longest gap as the clock saw it, the wait for a processor included.
    std::chrono::milliseconds longestGapOnTheClock() const { return std::chrono::milliseconds(m_longestOnTheClockMilliseconds); }
    // Prints "<what>: longest event-loop stall N ms (M ms on the clock)" to the test's output and
    // records N as the test's property "longest_stall_ms" (in the XML report).
    void report(const std::string &what) const;

private:
    void tick();
    // The thread's run-queue wait so far in nanoseconds; -1 where the kernel does not say.
    qint64 runQueueWaitNanoseconds() const;

    QTimer m_timer;
    QElapsedTimer m_sinceLastTick;
    int m_schedstat = -1; // this thread's /proc/thread-self/schedstat, opened by start()
    qint64 m_waitAtLastTick = -1;
    qint64 m_longestMilliseconds = 0;
    qint64 m_longestOnTheClockMilliseconds = 0;
};

// The bound a stall test asserts: far above what it reports on a quiet machine, so that load cannot
// make it fail, and the sanitizers' slowness (two to three times) on top in their build.
#ifdef VOXLANE_SANITIZED
inline constexpr std::chrono::milliseconds kStallBound(3000);
#else
inline constexpr std::chrono::milliseconds kStallBound(1000);
#endif

} // namespace voxlane::test

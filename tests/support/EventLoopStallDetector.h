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
class EventLoopStallDetector final : public QObject
{
public:
    explicit EventLoopStallDetector(std::chrono::milliseconds tick = std::chrono::milliseconds(5));

    void start();
    void stop();
    // The longest gap between two ticks since start() (the tick's own interval included).
    std::chrono::milliseconds longestGap() const;
    // Prints "<what>: longest event-loop stall N ms" to the test's output and records it as the
    // test's property "longest_stall_ms" (in the XML report).
    void report(const std::string &what) const;

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_sinceLastTick;
    qint64 m_longestMilliseconds = 0;
};

// The bound a stall test asserts: far above what it reports on a quiet machine, so that load cannot
// make it fail, and the sanitizers' slowness (two to three times) on top in their build.
#ifdef VOXLANE_SANITIZED
inline constexpr std::chrono::milliseconds kStallBound(3000);
#else
inline constexpr std::chrono::milliseconds kStallBound(1000);
#endif

} // namespace voxlane::test

#pragma once

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class QObject;

namespace voxlane {

class ClockTimer;

// Where every component takes time from: the date it stamps, the monotonic time it measures
// spans with, and every wait it makes (debounces, time-outs, heartbeats, polls). Event-loop
// components wait with timers made by the clock; worker threads wait with waitUntil(). Production
// code uses Clock::system(), whose timers are precise (they never fire early). Tests hand in a
// clock they move by hand (tests/support/ManualClock.h), so a 15 s time-out takes no time at all.
// Implementations are thread-safe.
class Clock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // The current date (UTC).
    virtual QDateTime now() const = 0;

    // Monotonic time: never jumps with the date; spans and deadlines are measured on it.
    virtual TimePoint monotonicNow() const = 0;

    // A stopped timer owned by `parent` (which may be null) that fires in the thread of the timer's
    // object, as a QTimer does. The caller owns it through `parent` or deletes it.
    virtual ClockTimer *createTimer(QObject *parent = nullptr) const = 0;

    // Calls `call` once on `context`'s thread after `delay`; dropped when `context` is destroyed
    // first.
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> call) const;

    // For worker threads: with `lock` held on `condition`'s mutex, releases it and blocks until the
    // condition is notified or `deadline` has come on this clock, then takes the lock again. May
    // also return early (as condition variables do): callers re-check their state in a loop.
    virtual void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition,
                           TimePoint deadline) const = 0;

    static const Clock &system();
};

} // namespace voxlane

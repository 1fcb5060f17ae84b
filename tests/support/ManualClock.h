#pragma once

#include "model/Clock.h"

#include <QDateTime>
#include <QList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace voxlane::test {

class ManualClockTimer;

// A clock the test moves by hand. Nothing waits in real time: a component's 15 s time-out fires
// when the test calls advance(15s), not before, and not a millisecond early.
//
// How to use it:
//   test::ManualClock clock;                       // 2025-03-14 09:26:53 UTC, monotonic time 0
//   SomeService service(..., clock);               // where the component takes `const Clock &`
//   service.start();
//   clock.advance(749ms);  EXPECT_FALSE(saved);    // the debounce has not run out
//   clock.advance(1ms);    EXPECT_TRUE(saved);     // ... and now it has, exactly
//
// advance(by) moves the date and the monotonic time together and fires every timer that comes
// due, in the order of their deadlines, each with the clock set to its deadline; timers that
// those callbacks start are fired in the same call when they come due within `by`.
//  - Timers whose object lives in the calling thread fire inside advance(), so their effects are
//    there when it returns.
//  - Timers whose object lives in another thread (a worker's QThread) are queued to that thread;
//    the test then waits for the effect (tests/support/EventLoopWait.h, an inotify count ...).
//  - Threads blocked in waitUntil() are woken when their deadline has come.
// advance(0ms) fires timers due now (a zero-delay clock timer).
//
// A worker thread must be waiting before an advance can release it: waitForWaiters(n) blocks
// (in real time, up to a limit) until n threads wait on the clock; advanceWhenWaiting(by) waits
// until something (a timer of any thread, a waiting thread) is due within `by` and then advances.
// A thread the clock has woken no longer counts as waiting.
//
// setNow() and shiftDate() set the date alone (a wall-clock jump: a changed system time, records
// a minute apart); the monotonic time and the timers are unaffected. End-to-end tests that need real time (real
// peers, real audio) use Clock::system() instead.
//
// Where a test waited for a time-out or a debounce, it advances the clock by the nominal span
// once the component has started its wait (activeTimers(), nextDeadlineIn(), waitForWaiters() or
// advanceWhenWaiting()); a test that needs records a while apart moves the date with shiftDate().
//
// The clock must outlive the components given it. Thread-safe.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC));
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    QDateTime now() const override;
    TimePoint monotonicNow() const override;
    ClockTimer *createTimer(QObject *parent = nullptr) const override;
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition,
                   TimePoint deadline) const override;

    // Moves time forward by `by` (not negative), firing what comes due; see above.
    void advance(std::chrono::milliseconds by);
    // Moves time forward to the next timer's or waiter's deadline (firing it); false when nothing
    // waits on the clock.
    bool advanceToNext();
    // Sets the date only.
    void setNow(const QDateTime &date);
    // Moves the date alone by `by`: records made afterwards carry a later date, and no timer or
    // waiting thread notices.
    void shiftDate(std::chrono::milliseconds by);

    // The active timers (of every thread).
    int activeTimers() const;
    // Time from now to the earliest active timer's or waiting thread's deadline, if any.
    std::optional<std::chrono::milliseconds> nextDeadlineIn() const;
    // Whether an active timer (of any thread) is due exactly `span` from now, whatever else waits.
    bool hasTimerDueIn(std::chrono::milliseconds span) const;
    // Threads blocked in waitUntil() now.
    int waitingThreads() const;
    // Blocks until at least `count` threads wait on the clock, or `limit` (real time) has passed.
    bool waitForWaiters(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // For a wait that a component starts later (from a queued call, on a worker thread): waits in
    // real time, running the calling thread's event loop, until a timer (of any thread) or a
    // waiting thread is due within `by`, then advances by `by`. False, without advancing, when
    // nothing came within `limit`.
    bool advanceWhenWaiting(std::chrono::milliseconds by, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Private to the clock's timers and waiters.
    struct TimerEntry;
    struct Waiter;

private:
    friend class ManualClockTimer;

    void attach(ManualClockTimer *timer);
    void release(ManualClockTimer *timer);
    void schedule(TimerEntry *timer, std::chrono::milliseconds interval);
    void unschedule(TimerEntry *timer);
    std::optional<TimePoint> nextDeadlineLocked() const;
    int waitingThreadsLocked() const;

    mutable std::mutex m_mutex; // guards every field below
    mutable std::condition_variable m_waitersChanged;
    TimePoint m_monotonic;
    QDateTime m_date;
    quint64 m_nextSequence = 1;
    QList<ManualClockTimer *> m_allTimers;       // every timer made by the clock and not yet destroyed
    QList<TimerEntry *> m_timers;                // armed timers
    mutable QList<std::shared_ptr<Waiter>> m_waiters; // threads in waitUntil()
};

} // namespace voxlane::test

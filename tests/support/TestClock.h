/*
 * Shortens waits while the test controls the date. The two are independent: the date moves only
 * when set or advanced, while monotonic time follows the steady clock multiplied by the divisor.
 * wait(), waitUntil() and the timers convert the other way, from nominal to real time.
 */
#pragma once

#include "model/Clock.h"
#include "model/ClockTimer.h"

#include <QDateTime>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace voxlane::test {

// Being replaced by ManualClock.h (which new tests use): a clock whose date the test sets and
// whose time runs faster by a factor (TestClock(1000) turns a 15 s time-out into 15 ms of real
// time).
class TestClock final : public Clock
{
public:
    explicit TestClock(int waitDivisor = 1000,
                       QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC))
        : m_divisor(waitDivisor), m_now(std::move(start)) {}

    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    std::chrono::milliseconds wait(std::chrono::milliseconds nominal) const override
    {
        // Integer division would turn 200 ms at divisor 1000 into 0, so at least 1 ms is kept.
        return std::max(std::chrono::milliseconds(1), nominal / m_divisor.load());
    }
    TimePoint monotonicNow() const override
    {
        std::lock_guard lock(m_mutex);
        return fastLocked(std::chrono::steady_clock::now());
    }
    // The timer keeps a reference to this clock, which must outlive it.
    ClockTimer *createTimer(QObject *parent) const override { return new Timer(*this, parent); }
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition,
                   TimePoint deadline) const override
    {
        // Inverts fastLocked(): at divisor 1000, a deadline 10 s past the fast base falls 10 ms
        // past the real one. The clock's mutex is released before blocking so that other threads
        // can use the clock meanwhile. A later divisor change does not move a wait already begun.
        TimePoint real;
        {
            std::lock_guard clockLock(m_mutex);
            real = m_realBase + (deadline - m_fastBase) / m_divisor.load();
        }
        condition.wait_until(lock, real);
    }

    void setNow(const QDateTime &now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    void advance(std::chrono::milliseconds by)
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addMSecs(by.count());
    }
    // The date alone, as ManualClock::shiftDate().
    void shiftDate(std::chrono::milliseconds by) { advance(by); }
    void setWaitDivisor(int divisor)
    {
        std::lock_guard lock(m_mutex);
        const auto real = std::chrono::steady_clock::now();
        // The elapsed time must be taken with the old divisor before the new one applies, or
        // monotonic time would jump. After 2 real seconds at 1000 it stands 2000 s on; going to 10
        // continues from there instead of falling back to 20 s.
        m_fastBase = fastLocked(real);
        m_realBase = real;
        m_divisor = divisor;
    }

private:
    class Timer final : public ClockTimer
    {
    public:
        Timer(const TestClock &clock, QObject *parent) : ClockTimer(parent), m_clock(clock)
        {
            m_timer.setTimerType(Qt::PreciseTimer);
            connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
        }

    protected:
        void arm(std::chrono::milliseconds interval) override
        {
            m_timer.setSingleShot(isSingleShot());
            // A zero interval bypasses wait(), which would raise it to 1 ms.
            m_timer.start(interval.count() == 0 ? interval : m_clock.wait(interval));
        }
        void disarm() override { m_timer.stop(); }

    private:
        const TestClock &m_clock;
        QTimer m_timer{this};
    };

    TimePoint fastLocked(TimePoint real) const { return m_fastBase + (real - m_realBase) * m_divisor.load(); }

    // Atomic because wait() reads it without the mutex.
    std::atomic<int> m_divisor;
    mutable std::mutex m_mutex; // guards every field below
    QDateTime m_now;
    TimePoint m_realBase = std::chrono::steady_clock::now();
    // Must be declared after m_realBase, which initializes it; monotonic time thus starts at the
    // steady clock's reading.
    TimePoint m_fastBase = m_realBase;
};

} // namespace voxlane::test

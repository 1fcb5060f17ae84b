/*
 * Keeps a date and a monotonic time that move only on request, and fires timers and wakes blocked
 * threads as the time reaches their deadlines. Timers register an entry embedded in themselves,
 * and advance() takes those entries in deadline order, firing directly on its own thread or
 * through a queued call on another. Blocked threads register a shared waiter record that advance()
 * marks and then notifies. One mutex guards both lists and the times, and it is released before a
 * callback runs or a waiter's own mutex is taken, because both can lead back into the clock.
 */
#include "ManualClock.h"

#include "EventLoopWait.h"
#include "model/ClockTimer.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace voxlane::test {

struct ManualClock::TimerEntry
{
    class ManualClockTimer *timer = nullptr;
    TimePoint deadline;
    std::chrono::milliseconds interval{0};
    bool repeating = false;
    quint64 sequence = 0;   // orders timers due at the same moment by when they were armed
    quint64 generation = 0; // changes with every arm and disarm: a queued firing of an older one is dropped
};

struct ManualClock::Waiter
{
    std::mutex *mutex = nullptr;
    std::condition_variable *condition = nullptr;
    TimePoint deadline;
    std::mutex guard; // held while waking, so the waiter does not return (and its mutex go away) meanwhile
    bool active = true;
    bool notified = false; // woken by the clock, not yet returned (guarded by the clock's mutex)
};

class ManualClockTimer final : public ClockTimer
{
public:
    ManualClockTimer(ManualClock *clock, QObject *parent) : ClockTimer(parent), m_clock(clock)
    {
        m_entry.timer = this;
        clock->attach(this);
    }
    ~ManualClockTimer() override
    {
        if (ManualClock *clock = attachedClock())
            clock->release(this);
    }

    void trigger() { fire(); }

    // Called by the clock, under its lock, when it goes away first.
    void detach() { m_clock = nullptr; }
    ManualClock *attachedClock()
    {
        return m_clock;
    }

    ManualClock::TimerEntry m_entry;

protected:
    void arm(std::chrono::milliseconds interval) override
    {
        m_entry.repeating = !isSingleShot();
        if (ManualClock *clock = attachedClock())
            clock->schedule(&m_entry, interval);
    }
    void disarm() override
    {
        if (ManualClock *clock = attachedClock())
            clock->unschedule(&m_entry);
    }

private:
    std::atomic<ManualClock *> m_clock;
};

ManualClock::ManualClock(QDateTime start) : m_monotonic(std::chrono::hours(1000)), m_date(std::move(start)) {}

ManualClock::~ManualClock()
{
    std::lock_guard lock(m_mutex);
    // Once detached, a timer that outlives the clock finds a null pointer, and its arm, disarm and
    // destructor no longer call into the clock.
    for (ManualClockTimer *timer : std::as_const(m_allTimers))
        timer->detach();
    m_timers.clear();
}

void ManualClock::attach(ManualClockTimer *timer)
{
    std::lock_guard lock(m_mutex);
    m_allTimers.append(timer);
}

void ManualClock::release(ManualClockTimer *timer)
{
    std::lock_guard lock(m_mutex);
    ++timer->m_entry.generation;
    // The entry is a member of the timer, so both lists must drop their pointers before the
    // timer's memory goes.
    m_timers.removeOne(&timer->m_entry);
    m_allTimers.removeOne(timer);
}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_date;
}

Clock::TimePoint ManualClock::monotonicNow() const
{
    std::lock_guard lock(m_mutex);
    return m_monotonic;
}

ClockTimer *ManualClock::createTimer(QObject *parent) const
{
    return new ManualClockTimer(const_cast<ManualClock *>(this), parent);
}

void ManualClock::schedule(TimerEntry *entry, std::chrono::milliseconds interval)
{
    std::lock_guard lock(m_mutex);
    entry->interval = std::max(interval, std::chrono::milliseconds(0));
    entry->deadline = m_monotonic + entry->interval;
    entry->sequence = m_nextSequence++;
    ++entry->generation;
    // Arming an armed timer replaces its deadline and keeps one list entry, so it fires once, not
    // twice.
    if (!m_timers.contains(entry))
        m_timers.append(entry);
}

void ManualClock::unschedule(TimerEntry *entry)
{
    std::lock_guard lock(m_mutex);
    ++entry->generation;
    m_timers.removeOne(entry);
}

// Waits once and returns with `lock` held again, whether the clock, another notifier or a spurious
// wake-up ended it, so the caller must recheck its own condition. `lock` must be held on entry.
void ManualClock::waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition,
                            TimePoint deadline) const
{
    auto waiter = std::make_shared<Waiter>();
    waiter->mutex = lock.mutex();
    waiter->condition = &condition;
    waiter->deadline = deadline;
    {
        std::lock_guard clockLock(m_mutex);
        if (m_monotonic >= deadline)
            return;
        // The caller's mutex is still held here. advance() needs it to notify, so a wake-up cannot
        // slip in before condition.wait() has released it.
        m_waiters.append(waiter);
        m_waitersChanged.notify_all();
    }
    condition.wait(lock);
    // advance() takes the guard first and this mutex second; holding the mutex while asking for
    // the guard could deadlock.
    lock.unlock();
    {
        std::lock_guard guard(waiter->guard);
        waiter->active = false;
    }
    {
        std::lock_guard clockLock(m_mutex);
        m_waiters.removeOne(waiter);
        m_waitersChanged.notify_all();
    }
    lock.lock();
}

std::optional<Clock::TimePoint> ManualClock::nextDeadlineLocked() const
{
    std::optional<TimePoint> next;
    for (const TimerEntry *entry : std::as_const(m_timers))
        if (!next || entry->deadline < *next)
            next = entry->deadline;
    // A notified waiter stays listed until its thread runs again; counting it would report a
    // deadline already served.
    for (const auto &waiter : std::as_const(m_waiters))
        if (!waiter->notified && (!next || waiter->deadline < *next))
            next = waiter->deadline;
    return next;
}

// Steps from deadline to deadline up to a target fixed at the start. For example, with `by` at 30
// ms and a timer due at 10 ms whose callback arms another for 15 ms, the passes stop at 10, 25 and
// 30.
void ManualClock::advance(std::chrono::milliseconds by)
{
    TimePoint target;
    {
        std::lock_guard lock(m_mutex);
        target = m_monotonic + std::max(by, std::chrono::milliseconds(0));
    }
    for (;;) {
        QList<std::shared_ptr<Waiter>> due;
        ManualClockTimer *fireHere = nullptr;
        bool done = false;
        {
            std::lock_guard lock(m_mutex);
            // The timer due first (by deadline, then by when it was armed), if within the target.
            TimerEntry *next = nullptr;
            for (TimerEntry *entry : std::as_const(m_timers))
                if (entry->deadline <= target
                    && (!next || entry->deadline < next->deadline
                        || (entry->deadline == next->deadline && entry->sequence < next->sequence)))
                    next = entry;
            // The max keeps a timer whose deadline has already passed from turning the time back.
            const TimePoint reached = next ? std::max(next->deadline, m_monotonic) : target;
            m_date = m_date.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(reached - m_monotonic).count());
            m_monotonic = reached;
            for (const auto &waiter : std::as_const(m_waiters))
                if (!waiter->notified && waiter->deadline <= m_monotonic) {
                    waiter->notified = true;
                    due.append(waiter);
                }
            if (next) {
                if (next->repeating) {
                    // The step is at least 1 ms, or a zero interval would stay due forever. Such a
                    // timer fires four times in advance(3ms), at 0, 1, 2 and 3.
                    next->deadline += std::max(next->interval, std::chrono::milliseconds(1));
                    next->sequence = m_nextSequence++;
                } else {
                    m_timers.removeOne(next);
                }
                ManualClockTimer *timer = next->timer;
                if (timer->thread() == QThread::currentThread()) {
                    fireHere = timer;
                } else {
                    // Repeating leaves the generation alone, so several queued firings of one
                    // repeating timer all stay valid, while a stop or a new arm drops them.
                    const quint64 generation = next->generation;
                    QMetaObject::invokeMethod(
                        timer,
                        [this, timer = QPointer<ManualClockTimer>(timer), entry = next, generation] {
                            {
                                std::lock_guard lock(m_mutex);
                                if (!timer || entry->generation != generation)
                                    return;
                            }
                            timer->trigger();
                        },
                        Qt::QueuedConnection);
                }
            } else {
                done = true;
            }
        }
        for (const auto &waiter : std::as_const(due)) {
            std::lock_guard guard(waiter->guard);
            // A waiter that has left its wait may already have destroyed its mutex and condition,
            // so neither is touched.
            if (!waiter->active)
                continue;
            // The thread calling advance() must not hold this mutex itself.
            std::lock_guard lock(*waiter->mutex);
            waiter->condition->notify_all();
        }
        if (fireHere)
            fireHere->trigger();
        if (done)
            return;
    }
}

bool ManualClock::advanceToNext()
{
    std::optional<TimePoint> next;
    TimePoint now;
    {
        std::lock_guard lock(m_mutex);
        next = nextDeadlineLocked();
        now = m_monotonic;
    }
    if (!next)
        return false;
    // Rounds up so that a deadline 2.4 ms away is reached by moving 3 ms; an overdue one gives 0.
    advance(std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - now, TimePoint::duration::zero())));
    return true;
}

void ManualClock::setNow(const QDateTime &date)
{
    std::lock_guard lock(m_mutex);
    m_date = date;
}

void ManualClock::shiftDate(std::chrono::milliseconds by)
{
    std::lock_guard lock(m_mutex);
    m_date = m_date.addMSecs(by.count());
}

int ManualClock::activeTimers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_timers.size());
}

std::optional<std::chrono::milliseconds> ManualClock::nextDeadlineIn() const
{
    std::lock_guard lock(m_mutex);
    const auto next = nextDeadlineLocked();
    if (!next)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - m_monotonic, TimePoint::duration::zero()));
}

bool ManualClock::hasTimerDueIn(std::chrono::milliseconds span) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_timers.cbegin(), m_timers.cend(), [&](const TimerEntry *entry) {
        // An overdue timer is not raised to zero here, unlike in nextDeadlineIn(): 5 ms late gives
        // -5 and does not match a span of 0.
        return std::chrono::ceil<std::chrono::milliseconds>(entry->deadline - m_monotonic) == span;
    });
}

int ManualClock::waitingThreadsLocked() const
{
    return int(std::count_if(m_waiters.cbegin(), m_waiters.cend(), [](const auto &waiter) { return !waiter->notified; }));
}

int ManualClock::waitingThreads() const
{
    std::lock_guard lock(m_mutex);
    return waitingThreadsLocked();
}

bool ManualClock::waitForWaiters(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_waitersChanged.wait_for(lock, limit, [&] { return waitingThreadsLocked() >= count; });
}

bool ManualClock::advanceWhenWaiting(std::chrono::milliseconds by, std::chrono::milliseconds limit)
{
    // Polls without keeping the clock locked, so other threads can arm timers meanwhile. The
    // namespace is spelled out because the member waitUntil() would hide the free function.
    const bool waiting = test::waitUntil(
        [&] {
            const auto next = nextDeadlineIn();
            return next && *next <= by;
        },
        limit);
    if (waiting)
        advance(by);
    return waiting;
}

} // namespace voxlane::test

/*
 * Implements the clock that runs on real time, with a QTimer behind each ClockTimer and the steady
 * clock behind deadlines. A QTimer time-out goes through ClockTimer::fire(), which decides whether
 * timeout() is emitted. singleShot() builds on createTimer() alone, so it works the same on any
 * other Clock.
 */
#include "Clock.h"

#include "ClockTimer.h"

#include <QTimer>

namespace voxlane {

namespace {

// Precise: a coarse Qt timer may fire up to 5 % early, which fails a peer that answers within
// the time its protocol allows.
class SystemClockTimer final : public ClockTimer
{
public:
    explicit SystemClockTimer(QObject *parent) : ClockTimer(parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
    }

protected:
    void arm(std::chrono::milliseconds interval) override
    {
        // The mode is copied when the timer is armed, so a later setSingleShot() reaches the
        // QTimer only at the next start().
        m_timer.setSingleShot(isSingleShot());
        m_timer.start(interval);
    }
    void disarm() override { m_timer.stop(); }

private:
    QTimer m_timer{this};
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    TimePoint monotonicNow() const override { return std::chrono::steady_clock::now(); }
    ClockTimer *createTimer(QObject *parent) const override { return new SystemClockTimer(parent); }
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition,
                   TimePoint deadline) const override
    {
        condition.wait_until(lock, deadline);
    }
};

} // namespace

void Clock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> call) const
{
    ClockTimer *timer = createTimer(context);
    QObject::connect(timer, &ClockTimer::timeout, context, [timer, call = std::move(call)] {
        // Deletion is queued before the call because the call may destroy the context, and the
        // timer with it. deleteLater() also lets the timer outlive the signal it is emitting.
        timer->deleteLater();
        call();
    });
    timer->start(delay);
}

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}

} // namespace voxlane

// The clock every component waits with: the system clock's timers never fire early; the manual
// clock of the tests fires timers and wakes waiting threads exactly when time is moved past them.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "model/Clock.h"
#include "model/ClockTimer.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

// Peers state their time-outs to the millisecond; a coarse timer may fire 5 % early and fail a
// peer that answered in time. Many timers at once, started at scattered moments, so a timer
// rounded to a coarser grid would show.
TEST(SystemClockTest, TimersNeverFireBeforeTheirInterval)
{
    test::coreApplication();
    const Clock &clock = Clock::system();
    struct Run {
        std::chrono::milliseconds interval;
        Clock::TimePoint startedAt;
        std::optional<Clock::TimePoint> firedAt;
    };
    std::vector<Run> runs;
    for (int n = 0; n < 24; ++n)
        runs.push_back({std::chrono::milliseconds(200 + 47 * n), {}, {}});
    QObject owner;
    for (Run &run : runs) {
        ClockTimer *timer = clock.createTimer(&owner);
        QObject::connect(timer, &ClockTimer::timeout, [&run, &clock] { run.firedAt = clock.monotonicNow(); });
        run.startedAt = clock.monotonicNow();
        timer->start(run.interval);
        std::this_thread::sleep_for(std::chrono::microseconds(1700 * (run.interval.count() % 7)));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(runs.begin(), runs.end(), [](const Run &run) { return run.firedAt.has_value(); });
    }));
    for (const Run &run : runs)
        EXPECT_GE(*run.firedAt - run.startedAt, run.interval) << run.interval.count() << " ms";
}

TEST(ManualClockTest, TimersFireInDeadlineOrderAtTheirDeadlineOnly)
{
    test::ManualClock clock;
    const QDateTime startDate = clock.now();
    const Clock::TimePoint start = clock.monotonicNow();
    QObject owner;
    QStringList fired;
    auto timerFor = [&](const QString &name, std::chrono::milliseconds interval) {
        ClockTimer *timer = clock.createTimer(&owner);
        QObject::connect(timer, &ClockTimer::timeout, [&, name, interval] {
            EXPECT_EQ(clock.monotonicNow() - start, interval) << qPrintable(name) << " fires at its deadline";
            fired << name;
        });
        timer->start(interval);
        return timer;
    };
    timerFor("c", 300ms);
    timerFor("a", 100ms);
    ClockTimer *b = timerFor("b", 200ms);
    timerFor("a2", 100ms); // due with "a": fires after it, in the order they were started
    ClockTimer *stopped = timerFor("stopped", 150ms);
    stopped->stop();

    clock.advance(99ms);
    EXPECT_TRUE(fired.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(fired, QStringList({"a", "a2"}));
    EXPECT_TRUE(b->isActive());
    clock.advance(250ms);
    EXPECT_EQ(fired, QStringList({"a", "a2", "b", "c"}));
    EXPECT_FALSE(b->isActive());
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_EQ(clock.monotonicNow() - start, 350ms);
    EXPECT_EQ(startDate.msecsTo(clock.now()), 350);
}

TEST(ManualClockTest, RestartsRepeatsAndChainedTimersWithinOneAdvance)
{
    test::ManualClock clock;
    QObject owner;
    // A debounce restarted by every call fires once, one interval after the last.
    ClockTimer *debounce = clock.createTimer(&owner);
    int debounced = 0;
    QObject::connect(debounce, &ClockTimer::timeout, [&] { ++debounced; });
    for (int n = 0; n < 5; ++n) {
        debounce->start(400ms);
        clock.advance(300ms);
    }
    EXPECT_EQ(debounced, 0);
    clock.advance(100ms);
    EXPECT_EQ(debounced, 1);

    // A repeating poll fires once per interval; a timer started by a callback fires in the same
    // advance when it comes due within it.
    ClockTimer *poll = clock.createTimer(&owner);
    poll->setSingleShot(false);
    int polls = 0;
    QList<qint64> chained;
    const auto base = clock.monotonicNow();
    QObject::connect(poll, &ClockTimer::timeout, [&] {
        if (++polls == 2)
            clock.singleShot(250ms, &owner, [&] {
                chained << std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - base).count();
            });
    });
    poll->start(500ms);
    clock.advance(1600ms);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(chained, QList<qint64>({1250}));
    poll->stop();
    clock.advance(10s);
    EXPECT_EQ(polls, 3);

    // setNow() moves the date alone.
    const auto before = clock.monotonicNow();
    clock.setNow(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(clock.now(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(clock.monotonicNow(), before);
}

TEST(ManualClockTest, WaitingThreadIsWokenWhenItsDeadlineIsReached)
{
    test::ManualClock clock;
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> released = false;
    const Clock::TimePoint deadline = clock.monotonicNow() + 2s;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        while (clock.monotonicNow() < deadline)
            clock.waitUntil(lock, condition, deadline);
        released = true;
    });
    ASSERT_TRUE(clock.waitForWaiters(1));
    EXPECT_EQ(clock.nextDeadlineIn(), std::optional(2000ms));
    clock.advance(1999ms);
    EXPECT_EQ(clock.waitingThreads(), 1) << "woken before its deadline";
    EXPECT_FALSE(released);
    clock.advance(1ms);
    worker.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(clock.waitingThreads(), 0);
}

TEST(ManualClockTest, TimerOfAnotherThreadFiresInThatThread)
{
    test::coreApplication();
    test::ManualClock clock;
    QThread thread;
    thread.start();
    auto *owner = new QObject;
    owner->moveToThread(&thread);
    ClockTimer *timer = nullptr;
    QMetaObject::invokeMethod(owner, [&] { timer = clock.createTimer(owner); timer->start(750ms); },
                              Qt::BlockingQueuedConnection);
    std::atomic<QThread *> firedOn = nullptr;
    QObject::connect(timer, &ClockTimer::timeout, timer, [&] { firedOn = QThread::currentThread(); });
    clock.advance(749ms);
    clock.advance(1ms);
    EXPECT_TRUE(test::waitUntil([&] { return firedOn.load() != nullptr; }));
    EXPECT_EQ(firedOn.load(), &thread);
    QMetaObject::invokeMethod(owner, [owner] { delete owner; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

} // namespace

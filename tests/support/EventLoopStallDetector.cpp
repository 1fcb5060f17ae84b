/*
 * Combines a precise timer, an elapsed-time clock and the kernel's run-queue wait to find the
 * longest time the event loop stayed away. start() sets the baselines, tick() folds the gap since
 * the last tick into two maxima, and stop() folds in the final one. longestGap() and report() only
 * read those maxima, so they cover the whole run once stop() has been called.
 */
#include "EventLoopStallDetector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace voxlane::test {

EventLoopStallDetector::EventLoopStallDetector(std::chrono::milliseconds tick)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, [this] { this->tick(); });
}

EventLoopStallDetector::~EventLoopStallDetector()
{
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

void EventLoopStallDetector::start()
{
    // The kernel resolves thread-self when the file is opened, so start() must run on the thread
    // to be measured; a later start() reuses the descriptor.
    if (m_schedstat < 0)
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    m_longestMilliseconds = 0;
    m_longestOnTheClockMilliseconds = 0;
    m_waitAtLastTick = runQueueWaitNanoseconds();
    m_sinceLastTick.start();
    m_timer.start();
}

void EventLoopStallDetector::stop()
{
    tick(); // a stall that is still going on counts up to now
    m_timer.stop();
}

void EventLoopStallDetector::tick()
{
    if (!m_sinceLastTick.isValid())
        return;
    const qint64 gap = m_sinceLastTick.restart();
    const qint64 wait = runQueueWaitNanoseconds();
    // When a 40 ms gap saw the wait grow by 30,000,000 ns, 30 ms come off and 10 ms count. If
    // either reading is -1, nothing comes off.
    const qint64 waitedForAProcessor = m_waitAtLastTick >= 0 && wait >= m_waitAtLastTick ? (wait - m_waitAtLastTick) / 1000000 : 0;
    m_waitAtLastTick = wait;
    m_longestOnTheClockMilliseconds = std::max(m_longestOnTheClockMilliseconds, gap);
    m_longestMilliseconds = std::max(m_longestMilliseconds, std::max<qint64>(gap - waitedForAProcessor, 0));
}

qint64 EventLoopStallDetector::runQueueWaitNanoseconds() const
{
    // "<time on a processor> <time waiting for one> <timeslices>", in nanoseconds.
    char text[96];
    // Reading at offset 0 gets fresh figures each time through the one open descriptor.
    const ssize_t length = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
    if (length <= 0)
        return -1;
    text[length] = '\0';
    char *end = nullptr;
    (void)std::strtoll(text, &end, 10);
    const char *waitText = end;
    const long long wait = std::strtoll(waitText, &end, 10);
    return end == waitText ? -1 : wait;
}

std::chrono::milliseconds EventLoopStallDetector::longestGap() const
{
    return std::chrono::milliseconds(m_longestMilliseconds);
}

void EventLoopStallDetector::report(const std::string &what) const
{
    std::cout << what << ": longest event-loop stall " << m_longestMilliseconds << " ms (" << m_longestOnTheClockMilliseconds
              << " ms on the clock)" << std::endl;
    ::testing::Test::RecordProperty("longest_stall_ms", std::to_string(m_longestMilliseconds));
}

} // namespace voxlane::test

#include "EventLoopStallDetector.h"

#include <gtest/gtest.h>

#include <iostream>

namespace voxlane::test {

EventLoopStallDetector::EventLoopStallDetector(std::chrono::milliseconds tick)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, [this] { this->tick(); });
}

void EventLoopStallDetector::start()
{
    m_longestMilliseconds = 0;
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
    m_longestMilliseconds = std::max(m_longestMilliseconds, m_sinceLastTick.restart());
}

std::chrono::milliseconds EventLoopStallDetector::longestGap() const
{
    return std::chrono::milliseconds(m_longestMilliseconds);
}

void EventLoopStallDetector::report(const std::string &what) const
{
    std::cout << what << ": longest event-loop stall " << m_longestMilliseconds << " ms" << std::endl;
    ::testing::Test::RecordProperty("longest_stall_ms", std::to_string(m_longestMilliseconds));
}

} // namespace voxlane::test

#pragma once

#include "model/Clock.h"

#include <QDateTime>

#include <atomic>
#include <mutex>

namespace voxlane::test {

// A clock whose date the test sets and whose waits are divided by a factor
// (TestClock(1000) turns a 15 s time-out into 15 ms).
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
        return std::max(std::chrono::milliseconds(1), nominal / m_divisor.load());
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
    void setWaitDivisor(int divisor) { m_divisor = divisor; }

private:
    std::atomic<int> m_divisor;
    mutable std::mutex m_mutex; // guards m_now
    QDateTime m_now;
};

} // namespace voxlane::test

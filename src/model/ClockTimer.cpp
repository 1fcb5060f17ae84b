/*
 * Keeps the active state for timers of any clock and passes starts and stops on to arm() and
 * disarm().
 */
#include "ClockTimer.h"

namespace voxlane {

void ClockTimer::start()
{
    m_active = true;
    arm(m_interval);
}

void ClockTimer::start(std::chrono::milliseconds interval)
{
    m_interval = interval;
    start();
}

void ClockTimer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    disarm();
}

void ClockTimer::fire()
{
    if (!m_active)
        return;
    // Cleared before the signal, so a slot sees an inactive timer and may start it again.
    if (m_singleShot)
        m_active = false;
    emit timeout();
}

} // namespace voxlane

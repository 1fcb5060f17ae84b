/*
 * Lets one thread per interval hand free heap pages back to the system.
 */
#include "FreedMemory.h"

#include <malloc.h>

namespace voxlane {

bool FreedMemoryPacer::claim(Clock::time_point now)
{
    const Clock::rep at = now.time_since_epoch().count();
    const Clock::rep interval = std::chrono::duration_cast<Clock::duration>(m_interval).count();
    Clock::rep last = m_last.load(std::memory_order_relaxed);
    do {
        // min() is tested first because at - last would overflow with it. A failed exchange
        // reloads last, so a thread that lost the race is refused here.
        if (last != std::numeric_limits<Clock::rep>::min() && at - last < interval)
            return false;
    } while (!m_last.compare_exchange_weak(last, at, std::memory_order_relaxed));
    return true;
}

void giveBackFreedMemory()
{
    static FreedMemoryPacer pacer(std::chrono::seconds(5));
    if (pacer.claim(FreedMemoryPacer::Clock::now()))
        malloc_trim(0);
}

} // namespace voxlane

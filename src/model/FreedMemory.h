#pragma once

#include <atomic>
#include <chrono>
#include <limits>

namespace voxlane {

// Paces the hand-back of freed heap pages to the system: whichever thread asks, at most one
// hand-back per interval in the whole process (one hand-back covers every thread's heap). Any
// thread.
class FreedMemoryPacer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FreedMemoryPacer(std::chrono::milliseconds interval) : m_interval(interval) {}

    // Whether the caller is the one to hand back now: true for the first call and then for the
    // first call at least the interval after the last one that was.
    bool claim(Clock::time_point now);

private:
    const std::chrono::milliseconds m_interval;
    // When the last hand-back was claimed (nanoseconds of the clock); min(): never.
    std::atomic<Clock::rep> m_last{std::numeric_limits<Clock::rep>::min()};
};

// Gives the pages the C library holds free back to the system (malloc_trim), at most once every
// 5 s in the process. Work that passes large buffers through the heap (a session's saves, the
// bridge's snapshots) leaves pages the library keeps for later use: at a meeting's pace they grew
// the process by several times what its utterances take. Call it on a worker thread after such
// work, never on the main thread: it walks every heap, each under its lock, which takes tens of
// milliseconds with a long session in memory (a thread that allocates meanwhile waits for the
// part spent on its heap).
void giveBackFreedMemory();

} // namespace voxlane

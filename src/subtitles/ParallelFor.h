#pragma once

#include <cstddef>
#include <functional>

namespace voxlane {

// Runs work(k) for every k in 0..<count, on the calling thread and on up to maximumThreads - 1
// short-lived helper threads named threadName, each taking `chunk` indexes at a time; returns when
// every call has returned. Fewer threads (down to the caller alone) when the process may run on
// fewer processors or there are too few chunks to share. The calls must be independent of each other; the
// first exception a call throws is rethrown here once all threads have stopped.
// The processors this process may run on (its affinity mask, e.g. under taskset), at least 1.
std::size_t usableProcessorCount();

void parallelFor(std::size_t count, std::size_t chunk, unsigned maximumThreads, const char *threadName,
                 const std::function<void(std::size_t)> &work);

} // namespace voxlane

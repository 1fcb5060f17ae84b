/*
 * Shares a range of indexes among the calling thread and some helpers through one atomic counter:
 * each thread takes the next chunk until the counter passes the end or a call has failed. The
 * helpers use the caller's local variables, so they are joined before the function returns or
 * throws.
 */
#include "subtitles/ParallelFor.h"

#include "model/ThreadName.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace voxlane {

std::size_t usableProcessorCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
        return std::size_t(std::max(1, CPU_COUNT(&allowed)));
    // hardware_concurrency() may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallelFor(std::size_t count, std::size_t chunk, unsigned maximumThreads, const char *threadName,
                 const std::function<void(std::size_t)> &work)
{
    chunk = std::max<std::size_t>(1, chunk);
    // Rounded up, so 10 indexes in chunks of 4 make 3 chunks, the last with 2.
    const std::size_t chunks = (count + chunk - 1) / chunk;
    // Helpers beyond the processors the process may use would only take turns with the caller.
    const std::size_t cores = usableProcessorCount();
    // The caller is included in this number. A count of 0 gives 0 threads, and the plain loop
    // below then does nothing.
    const std::size_t threads = std::min({chunks, cores, std::size_t(std::max(1u, maximumThreads))});
    if (threads <= 1) {
        for (std::size_t k = 0; k < count; ++k)
            work(k);
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex; // guards failure
    std::exception_ptr failure;
    const auto run = [&] {
        // An exception leaving a helper's function would end the process, so it is stored here;
        // other threads finish the chunk they are in and take no new one.
        try {
            while (!failed.load(std::memory_order_relaxed)) {
                const std::size_t from = next.fetch_add(chunk, std::memory_order_relaxed);
                if (from >= count)
                    break;
                const std::size_t to = std::min(count, from + chunk);
                for (std::size_t k = from; k < to; ++k)
                    work(k);
            }
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&] {
                setCurrentThreadName(threadName);
                run();
            });
        } catch (const std::system_error &) {
            // Leaving by exception here would destroy running threads unjoined, which ends the
            // process.
            break; // no more threads to be had: the ones started and this one share the work
        }
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    // Read without the mutex, as no helper is running after the joins.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace voxlane

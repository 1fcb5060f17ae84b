#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace voxlane {

bool raiseCurrentThreadPriority()
{
    // On Linux a nice level belongs to one thread: PRIO_PROCESS with a thread id changes that
    // thread alone.
    const id_t thread = id_t(::gettid());
    if (::setpriority(PRIO_PROCESS, thread, raisedThreadNiceLevel) == 0)
        return true;
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    return errno == 0 && now <= raisedThreadNiceLevel;
}

void lowerCurrentThreadToProcessPriority()
{
    // The process's level is its main thread's, which is never raised.
    errno = 0;
    const int ordinary = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), ordinary);
}

} // namespace voxlane

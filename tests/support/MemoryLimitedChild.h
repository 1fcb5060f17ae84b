#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>

namespace voxlane::test {

// Runs `body` in a forked child whose address space may grow by at most `extraBytes` beyond what
// the test process has mapped now. Returns the child's exit code (what `body` returned), 125 when
// `body` threw (std::bad_alloc included), or 128 + the signal that ended it (an abort is 134).
// The child only runs `body` and leaves with _exit: keep `body` to plain file and memory work.
inline int runWithMemoryLimit(std::uint64_t extraBytes, const std::function<int()> &body)
{
    std::uint64_t mappedPages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages = 0;
        if (std::fscanf(statm, "%llu", &pages) == 1)
            mappedPages = pages;
        std::fclose(statm);
    }
    const std::uint64_t limit = mappedPages * std::uint64_t(::sysconf(_SC_PAGESIZE)) + extraBytes;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        rlimit limited{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_AS, &limited) != 0)
            ::_exit(124);
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace voxlane::test

#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace voxlane::test {

// Stands in for a full disk: while it lives, no file of this process may grow past `bytes` (a
// write beyond fails with EFBIG, and SIGXFSZ, which would end the process, is ignored). The
// destructor puts back the limit and the signal's disposition it found.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(std::uint64_t bytes)
    {
        m_active = getrlimit(RLIMIT_FSIZE, &m_previousLimit) == 0;
        if (!m_active)
            return;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previousLimit;
        limited.rlim_cur = rlim_t(bytes);
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!m_active)
            std::signal(SIGXFSZ, m_previousHandler);
    }
    ~FileSizeLimit()
    {
        if (!m_active)
            return;
        setrlimit(RLIMIT_FSIZE, &m_previousLimit);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit is in force (tests ASSERT it).
    bool active() const { return m_active; }

private:
    rlimit m_previousLimit{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_active = false;
};

} // namespace voxlane::test

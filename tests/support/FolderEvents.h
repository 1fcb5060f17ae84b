/*
 * Blocks a test until a watched folder reports an event that the caller's predicate accepts.
 * watch() adds folders to one inotify descriptor, and waitFor() polls it and passes the mask and
 * name of each record to the predicate until one is accepted or the time is up. Call watch()
 * before the action of interest starts, since inotify does not report what happened earlier.
 */
#pragma once

#include <QFile>
#include <QString>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace voxlane::test {

// Watches folders for new names and renames, for killing the program at that moment.
class FolderEvents
{
public:
    FolderEvents() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FolderEvents()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void watch(const QString &folder, std::uint32_t mask) { inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask); }
    // Waits up to `limit` for an event whose name passes `accept`; true when one came.
    bool waitFor(const std::function<bool(std::uint32_t mask, const QString &name)> &accept, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        alignas(inotify_event) char buffer[8192];
        while (std::chrono::steady_clock::now() < end) {
            pollfd descriptor{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The remaining time is cut to whole milliseconds, so 0.4 ms becomes 0; raising it to
            // 1 lets poll() sleep instead of spinning.
            if (::poll(&descriptor, 1, int(std::max<std::int64_t>(1, left.count()))) <= 0)
                continue;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                // Events about the watched folder itself carry no name, so the predicate gets an
                // empty string.
                const QString name = event->len ? QString::fromUtf8(event->name) : QString();
                if (accept(event->mask, name))
                    return true;
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int m_fd;
};

} // namespace voxlane::test

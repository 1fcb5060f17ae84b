/*
 * Counts writes of one file name from the inotify events of its folder. count() and waitFor() both
 * empty the non-blocking descriptor through drain(), which stores one time per matching event.
 * Such a time is therefore when the event was read, which can be later than the write itself.
 */
#include "FileWriteCounter.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace voxlane::test {

FileWriteCounter::FileWriteCounter(const QString &folder, const QString &fileName)
    : m_name(QFile::encodeName(fileName))
{
    QDir().mkpath(folder);
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(m_fd, 0);
    EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE), 0);
    m_elapsed.start();
}

FileWriteCounter::~FileWriteCounter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileWriteCounter::count()
{
    drain();
    return int(m_times.size());
}

int FileWriteCounter::waitFor(int count, std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    // Events already queued are taken first, so a count reached earlier returns without polling.
    drain();
    while (int(m_times.size()) < count) {
        const qint64 left = limit.count() - waited.elapsed();
        if (left <= 0)
            break;
        pollfd descriptor{m_fd, POLLIN, 0};
        if (::poll(&descriptor, 1, int(left)) > 0)
            drain();
    }
    return int(m_times.size());
}

void FileWriteCounter::drain()
{
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    // An empty queue makes read() fail with EAGAIN, which ends the loop.
    while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if (event->len > 0 && m_name == event->name)
                m_times.append(m_elapsed.elapsed());
            // Records vary in length: len covers the name and its null padding.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

} // namespace voxlane::test

#include "platform/FileSyncWorker.h"

#include "model/ThreadName.h"
#include "platform/ThreadPriority.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace voxlane {

class SyncedFile
{
public:
    ~SyncedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    int fd = -1;
    QByteArray folder;              // synced with the first sync, then cleared (the worker's thread)
    bool waiting = false;           // in the worker's list (under the worker's lock)
    std::atomic<int> failed = 0;    // errno of the first failed sync
};

FileSyncWorker::FileSyncWorker(Hook hook) : m_hook(std::move(hook)) {}

FileSyncWorker::~FileSyncWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<SyncedFile> FileSyncWorker::add(int fd, const QString &folder, int *error)
{
    auto file = std::make_shared<SyncedFile>();
    file->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    file->folder = QFile::encodeName(folder);
    return file;
}

void FileSyncWorker::request(const std::shared_ptr<SyncedFile> &file)
{
    if (!file)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (file->waiting || m_stopping)
            return; // the sync that waits covers this request too
        file->waiting = true;
        m_waiting.push_back(file);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

int FileSyncWorker::failure(const SyncedFile &file)
{
    return file.failed.load(std::memory_order_acquire);
}

void FileSyncWorker::run()
{
    setCurrentThreadName("file-sync");
    lowerCurrentThreadToProcessPriority(); // may be started by a raised recorder thread
    for (;;) {
        std::shared_ptr<SyncedFile> file;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
            if (m_stopping)
                return;
            file = std::move(m_waiting.front());
            m_waiting.pop_front();
            // A request from now on asks for a sync after this one.
            file->waiting = false;
        }
        if (m_hook)
            m_hook();
        if (::fdatasync(file->fd) != 0 && errno != EINVAL && errno != EROFS) {
            int expected = 0;
            file->failed.compare_exchange_strong(expected, errno, std::memory_order_acq_rel);
        }
        if (!file->folder.isEmpty()) {
            if (const int directory = ::open(file->folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
                ::fsync(directory);
                ::close(directory);
            }
            file->folder.clear();
        }
    }
}

} // namespace voxlane

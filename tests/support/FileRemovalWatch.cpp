/*
 * Defines unlink in front of the C library's to record which thread removes files below a folder.
 * While the atomic flag is up, note() adds the path and thread to a global list under a mutex, and
 * then the real call runs. The watch's constructor sets the folder and empties the list before
 * raising the flag, and its query methods copy the list under the same mutex.
 */
#include "FileRemovalWatch.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct NotedRemoval {
    std::string path;
    std::string threadName;
    bool isMainThread;
};

std::atomic<bool> g_watching{false};
std::mutex g_lock;
std::string g_folder;                 // with a trailing '/'; guarded by g_lock
std::vector<NotedRemoval> g_removals; // guarded by g_lock

void note(const char *path)
{
    std::lock_guard lock(g_lock);
    // The flag is checked again under the lock, because the watch may have ended since unlink()
    // read it. The folder's trailing '/' keeps /tmp/ab out of a watch on /tmp/a.
    if (!g_watching.load(std::memory_order_relaxed) || std::string_view(path).rfind(g_folder, 0) != 0)
        return;
    // Linux limits a thread name to 15 bytes and a terminating null, so 16 always fit.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    g_removals.push_back({path, name, gettid() == getpid()});
}

} // namespace

extern "C" int unlink(const char *path)
{
    using Unlink = int (*)(const char *);
    // RTLD_NEXT skips this definition; a plain lookup could find this function again and recurse
    // without end.
    static const auto next = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
    if (g_watching.load(std::memory_order_acquire))
        note(path);
    return next(path);
}

namespace voxlane::test {

FileRemovalWatch::FileRemovalWatch(const QString &folder)
{
    std::lock_guard lock(g_lock);
    g_folder = QFile::encodeName(QDir::cleanPath(QDir(folder).absolutePath())).toStdString() + '/';
    g_removals.clear();
    g_watching.store(true, std::memory_order_release);
}

FileRemovalWatch::~FileRemovalWatch()
{
    std::lock_guard lock(g_lock);
    g_watching.store(false, std::memory_order_release);
    g_removals.clear();
}

QList<FileRemovalWatch::Removal> FileRemovalWatch::removals() const
{
    std::lock_guard lock(g_lock);
    QList<Removal> removals;
    for (const NotedRemoval &noted : g_removals)
        removals.append({QFile::decodeName(noted.path.c_str()), QString::fromUtf8(noted.threadName.c_str()),
                         noted.isMainThread});
    return removals;
}

QList<FileRemovalWatch::Removal> FileRemovalWatch::removalsOf(const QString &path) const
{
    QList<Removal> of;
    for (const Removal &removal : removals()) {
        if (QDir::cleanPath(removal.path) == QDir::cleanPath(path))
            of.append(removal);
    }
    return of;
}

} // namespace voxlane::test

#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace voxlane {

// One file a FileSyncWorker syncs (defined beside the worker).
class SyncedFile;

// Makes files durable (fdatasync) on a thread of its own ("file-sync"), so that the thread writing
// them never waits for the disk to hold what it wrote. A kill of the program keeps whatever reached
// write(); only a power cut needs the sync, and a disk under load can take most of a second or more
// for one, while the audio behind the writer waits in memory.
//
// Requests for one file coalesce: at most one sync of it runs and at most one more waits, which
// covers everything written before it was asked for. Files are synced in the order asked for. The
// thread starts with the first request.
//
// Threads: add and request on the writing thread (a short lock, never the disk); the hook and the
// syncs on the worker's thread.
class FileSyncWorker
{
public:
    // Runs before each sync, on the worker's thread (tests hold a sync up with it).
    using Hook = std::function<void()>;

    explicit FileSyncWorker(Hook hook = {});
    // Syncs still waiting are dropped; a sync running is waited for.
    ~FileSyncWorker();
    FileSyncWorker(const FileSyncWorker &) = delete;
    FileSyncWorker &operator=(const FileSyncWorker &) = delete;

    // The file open as `fd`, through a descriptor of its own (the writer closes its own when it
    // likes). Its folder is synced with its first sync, so that the file's name outlives a power cut
    // too. Null with the errno in *error when the descriptor cannot be duplicated.
    std::shared_ptr<SyncedFile> add(int fd, const QString &folder, int *error);
    // Asks for the file to be made to hold what was written to it so far.
    void request(const std::shared_ptr<SyncedFile> &file);
    // The errno of the file's first failed sync; 0 while none failed.
    static int failure(const SyncedFile &file);

private:
    void run();

    Hook m_hook;
    std::mutex m_mutex; // guards the fields below and each SyncedFile's `waiting`
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<SyncedFile>> m_waiting;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace voxlane

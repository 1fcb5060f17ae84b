#pragma once

#include <QSet>
#include <QString>

class QThread;

namespace voxlane {

class SessionStore;

// Proves that a thread never calls a session store: once a store is watched for a thread, every
// call of that store that takes its lock (every call that reads or writes a file, or may wait for
// one that does; and the look-up of archive markers, which reads file statuses without the lock)
// ends the program with a message when it comes from that thread, outside an
// `Allowed` scope. The view model watches its own thread (the application's main thread, which
// must never wait for the disk) where VOXLANE_STORE_THREAD_CHECK=1, which every test run sets.
// The calls that never wait (rootDirectory, accountID, isDeleted, isAccessible and the pure ones)
// stay allowed.
//
// Threads: watch, unwatch and record from the watched thread; check() from any thread.
class StoreThreadCheck
{
public:
    static void watch(const SessionStore *store, QThread *thread);
    static void unwatch(const SessionStore *store);

    // Called by the store before it takes its lock (or reads a file status without it).
    static void check(const SessionStore *store);

    // From now on the name of every thread that calls `store` (one that takes its lock, allowed
    // or not) is kept, until unwatch(): what callingThreads() gives, for the tests that show which
    // threads use the store.
    static void recordCallingThreads(const SessionStore *store);
    static QSet<QString> callingThreads(const SessionStore *store);

    // The store's lock, once check() let the calling thread through.
    template <class Mutex>
    static Mutex &checked(const SessionStore *store, Mutex &mutex)
    {
        check(store);
        return mutex;
    }

    // While one lives, the watched thread's store calls are allowed after all: the few places that
    // must reach the disk before they return, each saying why.
    class Allowed
    {
    public:
        Allowed();
        ~Allowed();
        Allowed(const Allowed &) = delete;
        Allowed &operator=(const Allowed &) = delete;
    };
};

} // namespace voxlane

/*
 * Keeps process-wide tables of which thread must not call which store and whose callers are
 * recorded, and ends the program when check() finds a forbidden pair. One mutex guards both
 * tables; an atomic flag, recomputed under it after each change, lets check() return early while
 * both are empty. Allowed scopes are counted per thread, so they can nest and lift the ban only
 * where they were opened.
 */
#include "StoreThreadCheck.h"

#include <QHash>
#include <QThread>
#include <QtGlobal>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace voxlane {

namespace {

thread_local int t_allowedScopes = 0; // Allowed scopes open on this thread

std::mutex g_watchLock;
std::vector<std::pair<const SessionStore *, QThread *>> g_watched; // guarded by g_watchLock
QHash<const SessionStore *, QSet<QString>> g_recorded; // guarded by g_watchLock
std::atomic<bool> g_anyWatched{false}; // spares the lock of every store call when nothing is watched

void updateAnyWatchedLocked()
{
    g_anyWatched = !g_watched.empty() || !g_recorded.isEmpty();
}

QString currentThreadName()
{
    // Linux thread names take at most 15 bytes and a terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromUtf8(name);
}

} // namespace

void StoreThreadCheck::watch(const SessionStore *store, QThread *thread)
{
    std::lock_guard lock(g_watchLock);
    std::erase_if(g_watched, [store](const auto &entry) { return entry.first == store; });
    g_watched.emplace_back(store, thread);
    updateAnyWatchedLocked();
}

void StoreThreadCheck::unwatch(const SessionStore *store)
{
    std::lock_guard lock(g_watchLock);
    std::erase_if(g_watched, [store](const auto &entry) { return entry.first == store; });
    g_recorded.remove(store);
    updateAnyWatchedLocked();
}

void StoreThreadCheck::recordCallingThreads(const SessionStore *store)
{
    std::lock_guard lock(g_watchLock);
    // Replaces any earlier set, so recording again starts without names; the empty entry itself is
    // what makes check() record.
    g_recorded.insert(store, {});
    updateAnyWatchedLocked();
}

QSet<QString> StoreThreadCheck::callingThreads(const SessionStore *store)
{
    std::lock_guard lock(g_watchLock);
    return g_recorded.value(store);
}

void StoreThreadCheck::check(const SessionStore *store)
{
    if (!g_anyWatched.load(std::memory_order_relaxed))
        return;
    QThread *const current = QThread::currentThread();
    std::lock_guard lock(g_watchLock);
    // Done before the scope test, so that calls inside an Allowed scope are recorded too.
    if (const auto recorded = g_recorded.find(store); recorded != g_recorded.end())
        recorded->insert(currentThreadName());
    if (t_allowedScopes > 0)
        return;
    for (const auto &[watched, thread] : g_watched) {
        if (watched == store && thread == current)
            qFatal("SessionStore called from the main thread, which must never wait for the disk "
                   "(see StoreThreadCheck)");
    }
}

StoreThreadCheck::Allowed::Allowed() { ++t_allowedScopes; }

StoreThreadCheck::Allowed::~Allowed() { --t_allowedScopes; }

} // namespace voxlane

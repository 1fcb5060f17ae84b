#include "StoreThreadCheck.h"

#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace voxlane {

namespace {

thread_local int t_allowedScopes = 0; // Allowed scopes open on this thread

std::mutex g_watchLock;
std::vector<std::pair<const SessionStore *, QThread *>> g_watched; // guarded by g_watchLock
std::atomic<bool> g_anyWatched{false}; // spares the lock of every store call when nothing is watched

} // namespace

void StoreThreadCheck::watch(const SessionStore *store, QThread *thread)
{
    std::lock_guard lock(g_watchLock);
    std::erase_if(g_watched, [store](const auto &entry) { return entry.first == store; });
    g_watched.emplace_back(store, thread);
    g_anyWatched = true;
}

void StoreThreadCheck::unwatch(const SessionStore *store)
{
    std::lock_guard lock(g_watchLock);
    std::erase_if(g_watched, [store](const auto &entry) { return entry.first == store; });
    g_anyWatched = !g_watched.empty();
}

void StoreThreadCheck::check(const SessionStore *store)
{
    if (!g_anyWatched.load(std::memory_order_relaxed) || t_allowedScopes > 0)
        return;
    QThread *const current = QThread::currentThread();
    std::lock_guard lock(g_watchLock);
    for (const auto &[watched, thread] : g_watched) {
        if (watched == store && thread == current)
            qFatal("SessionStore called from the main thread, which must never wait for the disk "
                   "(see StoreThreadCheck)");
    }
}

StoreThreadCheck::Allowed::Allowed() { ++t_allowedScopes; }

StoreThreadCheck::Allowed::~Allowed() { --t_allowedScopes; }

} // namespace voxlane

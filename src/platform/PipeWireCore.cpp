/*
 * Runs the connection to the PipeWire daemon on a thread loop: makes it, rebuilds it after a loss
 * and hands out copies of the mirrored graph. A caller takes the loop lock, connects if needed,
 * waits for two answered syncs and then reads the mirror that the registry events fill. Callers
 * and loop callbacks share the state in Impl under that lock, and a signal from a callback wakes a
 * waiting caller. A lost connection is only marked as broken in the error callback; the reconnect
 * timer or the next ensureConnected() takes it down, whichever comes first.
 */
#include "platform/PipeWireCoreImpl.h"

#include <cerrno>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(lcPipeWire, "jp.fernhill-studios.voxlane.pipewire", QtInfoMsg)

namespace voxlane {

namespace {

// How often the calling thread holds the loop lock: waiting releases it only once, so a round
// trip with the lock held twice would keep the loop from ever answering.
thread_local int t_lockDepth = 0;

constexpr std::int64_t kRoundtripTimeoutNs = 5'000'000'000; // the daemon answers in milliseconds
constexpr std::int64_t kReconnectIntervalNs = 1'000'000'000;

void onCoreDone(void *data, uint32_t id, int seq)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
    if (id != PW_ID_CORE)
        return;
    // The answer to a sync whose wait has already timed out finds no entry here and is dropped.
    const auto it = impl->pendingSyncs.find(seq);
    if (it != impl->pendingSyncs.end()) {
        it->second = true;
        pw_thread_loop_signal(impl->loop, false);
    }
}

void onCoreError(void *data, uint32_t id, int, int res, const char *message)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
    if (id != PW_ID_CORE || res != -EPIPE) {
        // Errors of single objects reach their own proxies; the rest are races such as
        // releasing an object the daemon had just dropped.
        qCDebug(lcPipeWire) << "PipeWire error" << id << res << message;
        return;
    }
    qCWarning(lcPipeWire) << "lost the connection to PipeWire:" << message;
    // The core stays allocated, since this runs inside its own event. From here on core() returns
    // null and ensureConnected() knows it must reconnect.
    impl->broken = true;
    // Emptied before the announcement, because announce() passes this graph to the listeners.
    impl->graph = PipeWireGraph{};
    impl->announce({PipeWireChangeKind::Disconnected, 0, {}});
    impl->armReconnect();
    // Wakes waitForSync(), which then returns -EPIPE instead of sitting out its timeout.
    pw_thread_loop_signal(impl->loop, false);
}

void onReconnectTimer(void *data, uint64_t)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
    // A caller's ensureConnected() may have reconnected before the timer fired; the timer then
    // stays unarmed.
    if (!impl->broken && impl->core)
        return;
    if (impl->reconnect() < 0)
        impl->armReconnect();
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}();

} // namespace

void PipeWireCore::Impl::announce(const PipeWireChange &change)
{
    // Listeners may add or remove listeners while they run, so the loop goes over copied tokens
    // and not over the map. One added during this round does not hear of this change.
    std::vector<int> tokens;
    tokens.reserve(listeners.size());
    for (const auto &[token, listener] : listeners)
        tokens.push_back(token);
    for (int token : tokens) {
        const auto it = listeners.find(token);
        if (it == listeners.end())
            continue; // removed by an earlier listener
        // The copy keeps the callable alive when a listener removes its own token while running.
        const Listener listener = it->second;
        listener(graph, change);
    }
}

int PipeWireCore::Impl::connect()
{
    // The context survives disconnect() and serves later connections; only the core and registry
    // are made anew. It takes ownership of the properties.
    if (!context) {
        pw_properties *props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), props, 0);
        if (!context)
            return -errno;
    }
    core = pw_context_connect(context, nullptr, 0);
    // With errno at 0 a plain -errno would be 0, which callers read as success.
    if (!core)
        return errno ? -errno : -ECONNREFUSED;
    broken = false;
    ++generation;
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kPipeWireRegistryEvents, this);
    return 0;
}

int PipeWireCore::Impl::reconnect()
{
    if (core)
        disconnect();
    const int result = connect();
    if (result < 0) {
        qCDebug(lcPipeWire) << "cannot connect to PipeWire:" << std::strerror(-result);
        disconnect();
    }
    return result;
}

void PipeWireCore::Impl::armReconnect()
{
    pw_loop *mainLoop = pw_thread_loop_get_loop(loop);
    // The timer source is created once and armed again for each attempt.
    if (!reconnectTimer)
        reconnectTimer = pw_loop_add_timer(mainLoop, onReconnectTimer, this);
    // Splits into 1 s and 0 ns. The zero interval makes the timer fire once, so each failed
    // attempt has to arm it again.
    timespec value{kReconnectIntervalNs / 1'000'000'000, kReconnectIntervalNs % 1'000'000'000};
    timespec interval{0, 0};
    pw_loop_update_timer(mainLoop, reconnectTimer, &value, &interval, false);
}

void PipeWireCore::Impl::disconnect()
{
    // Ends only because forget() has to take its object out of `bound`. The objects go first,
    // while the registry and core they came from still exist.
    while (!bound.empty())
        forget(bound.begin()->second.get());
    graph = PipeWireGraph{};
    if (registry) {
        // connect() links the same two hook members again, so each is unhooked before its proxy
        // goes.
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

int PipeWireCore::Impl::waitForSync()
{
    const int seq = pw_core_sync(core, PW_ID_CORE, 0);
    if (seq < 0)
        return seq;
    // The loop lock is held since before the sync was sent, so the loop cannot dispatch the answer
    // before this entry exists.
    pendingSyncs[seq] = false;
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, kRoundtripTimeoutNs);
    int result = 0;
    // The wait releases the lock so that the loop can run, and any signal ends it, also one meant
    // for a stream; hence the recheck. The deadline is absolute, so such wakeups do not extend it.
    // An answer that came just before the connection broke still counts as success.
    while (!pendingSyncs[seq]) {
        if (broken) {
            result = -EPIPE;
            break;
        }
        if (pw_thread_loop_timed_wait_full(loop, &deadline) == -ETIMEDOUT) {
            result = -ETIMEDOUT;
            break;
        }
    }
    pendingSyncs.erase(seq);
    return result;
}

PipeWireCore &PipeWireCore::shared()
{
    // Never destroyed: streams and listeners may still be torn down while the process exits.
    static PipeWireCore *instance = new PipeWireCore;
    return *instance;
}

PipeWireCore::PipeWireCore() : d(std::make_unique<Impl>())
{
    pw_init(nullptr, nullptr);
    d->owner = this;
    d->loop = pw_thread_loop_new("pipewire", nullptr);
    pw_thread_loop_start(d->loop);
}

PipeWireCore::~PipeWireCore()
{
    pw_thread_loop_lock(d->loop);
    d->disconnect();
    if (d->reconnectTimer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(d->loop), d->reconnectTimer);
    if (d->context)
        pw_context_destroy(d->context);
    pw_thread_loop_unlock(d->loop);
    pw_thread_loop_stop(d->loop);
    pw_thread_loop_destroy(d->loop);
}

PipeWireCore::Lock::Lock(PipeWireCore &core) : m_core(core)
{
    pw_thread_loop_lock(m_core.d->loop);
    ++t_lockDepth;
}

PipeWireCore::Lock::~Lock()
{
    --t_lockDepth;
    pw_thread_loop_unlock(m_core.d->loop);
}

int PipeWireCore::ensureConnected()
{
    if (d->core && !d->broken)
        return 0;
    const int result = d->reconnect();
    if (result < 0)
        d->armReconnect(); // keep trying, so that listeners hear of the daemon once it is there
    return result;
}

int PipeWireCore::roundtrip()
{
    if (inLoopThread())
        return 0; // the loop cannot wait for itself; its mirror is as fresh as it gets
    // A snapshot() called by a thread that already holds a Lock raises the depth to 2 and is
    // refused. Depth 0 is refused too, as the wait would release a lock the thread does not hold.
    if (t_lockDepth != 1) {
        qCWarning(lcPipeWire) << "a PipeWire round trip needs the loop lock held exactly once";
        return -EDEADLK;
    }
    // The first answer comes after every announcement sent so far; the objects those
    // announcements made us bind describe themselves before the second answer.
    for (int pass = 0; pass < 2; ++pass) {
        if (!d->core || d->broken)
            return -EPIPE;
        if (const int result = d->waitForSync(); result < 0)
            return result;
    }
    return 0;
}

int PipeWireCore::snapshot(PipeWireGraph &out, bool *connectionFailed)
{
    Lock lock(*this);
    if (connectionFailed)
        *connectionFailed = false;
    if (const int result = ensureConnected(); result < 0) {
        if (connectionFailed)
            *connectionFailed = true;
        return result;
    }
    if (const int result = roundtrip(); result < 0)
        return result;
    // Copied under the lock, so the caller can read `out` without it. On the error paths above
    // `out` keeps its old content.
    out = d->graph;
    return 0;
}

int PipeWireCore::addListener(Listener listener)
{
    Lock lock(*this);
    // Not on the loop thread: during the Disconnected announcement a reconnect would destroy the
    // core whose error event is still running.
    if (!inLoopThread())
        ensureConnected(); // a listener added first still hears of what comes later
    // Tokens count up and are not handed out again, so erasing a stale one cannot hit a newer
    // listener.
    const int token = d->nextListenerToken++;
    d->listeners.emplace(token, std::move(listener));
    return token;
}

void PipeWireCore::removeListener(int token)
{
    // Listeners run with the loop locked, so another thread waits here until a running one has
    // returned. Inside a listener the recursive lock lets the call through, and announce() skips
    // the erased token.
    Lock lock(*this);
    d->listeners.erase(token);
}

pw_thread_loop *PipeWireCore::threadLoop() const
{
    return d->loop;
}

pw_core *PipeWireCore::core() const
{
    return d->broken ? nullptr : d->core;
}

const PipeWireGraph &PipeWireCore::graph() const
{
    return d->graph;
}

bool PipeWireCore::inLoopThread() const
{
    return pw_thread_loop_in_thread(d->loop);
}

std::uint64_t PipeWireCore::connectionGeneration() const
{
    return d->generation;
}

} // namespace voxlane

#include "platform/PipeWireCaptureStream.h"

#include "platform/PipeWireCore.h"
#include "platform/PipeWireStreamFormat.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/raw-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <set>

namespace voxlane {

namespace {

constexpr std::int64_t kStartTimeoutNs = 5'000'000'000;
constexpr std::int64_t kPollNs = 10'000'000;

const std::set<std::string> kLeftPositions = {"FL", "SL", "RL", "FLC", "RLC", "TFL", "TRL", "TSL", "FLW", "FLH", "BLC", "TFLC", "LLFE"};
const std::set<std::string> kRightPositions = {"FR", "SR", "RR", "FRC", "RRC", "TFR", "TRR", "TSR", "FRW", "FRH", "BRC", "TFRC", "RLFE"};

std::uint64_t monotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

} // namespace

int stereoMixTargets(const std::string &position)
{
    if (kLeftPositions.count(position))
        return 1;
    if (kRightPositions.count(position))
        return 2;
    return 3;
}

struct LinkRecord;

struct PipeWireCaptureStream::Impl
{
    PipeWireCaptureStream *owner = nullptr;
    PipeWireCore &core = PipeWireCore::shared();
    PipeWireStreamFormat format;
    PipeWireCaptureSource source;
    Handlers handlers;

    // Loop-locked state.
    pw_stream *stream = nullptr;
    spa_hook streamListener{};
    std::uint64_t generation = 0;
    int listenerToken = 0;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<LinkRecord>> links; // (out, in)
    int linkError = 0;

    // Read by the data thread.
    std::atomic<bool> formatMatches{true};
    std::uint32_t frameBytes = 0;
    // The data thread's own: the graph's clock at our last cycle with audio, and that audio's frames.
    std::uint64_t lastTicks = 0;
    std::uint64_t lastFrames = 0;
    bool haveLastCycle = false;
    // The capture time handed with the last buffer and its length, so that a buffer is never
    // stamped at or before the one it follows.
    std::uint64_t lastFirstFrameNs = 0;
    std::uint64_t lastSpanNs = 0;

    std::uint32_t ourNodeId() const { return stream ? pw_stream_get_node_id(stream) : SPA_ID_INVALID; }
    bool hasOurPorts() const;
    void reconcileLinks();
    void destroyLinks();
    void teardown();
};

struct LinkRecord
{
    PipeWireCaptureStream::Impl *impl = nullptr;
    pw_proxy *proxy = nullptr;
    spa_hook listener{};
    bool failed = false;
};

namespace {

void onLinkError(void *data, int, int res, const char *)
{
    auto *link = static_cast<LinkRecord *>(data);
    link->failed = true;
    link->impl->linkError = res;
    pw_thread_loop_signal(link->impl->core.threadLoop(), false);
}

void onLinkDestroy(void *data)
{
    auto *link = static_cast<LinkRecord *>(data);
    spa_hook_remove(&link->listener);
    link->proxy = nullptr;
}

void onLinkRemoved(void *data)
{
    // One of the ports went away, and the daemon took the link with it.
    auto *link = static_cast<LinkRecord *>(data);
    if (link->proxy)
        pw_proxy_destroy(link->proxy);
}

const pw_proxy_events kLinkEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.error = onLinkError;
    events.destroy = onLinkDestroy;
    events.removed = onLinkRemoved;
    return events;
}();

void onStreamStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *)
{
    auto *impl = static_cast<PipeWireCaptureStream::Impl *>(data);
    impl->state = state;
    pw_thread_loop_signal(impl->core.threadLoop(), false);
}

void onStreamParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *impl = static_cast<PipeWireCaptureStream::Impl *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_audio_info_raw raw{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    const bool matches = spa_format_parse(param, &mediaType, &mediaSubtype) >= 0
                         && mediaSubtype == SPA_MEDIA_SUBTYPE_raw && spa_format_audio_raw_parse(param, &raw) >= 0
                         && raw.format == SPA_AUDIO_FORMAT_F32 && raw.rate == impl->format.rate
                         && raw.channels == impl->format.channels();
    impl->formatMatches.store(matches, std::memory_order_release);
}

// Between two cycles with audio the graph's clock advances by the frames of the first; further,
// and the cycles in between ran without us (a wake-up too late for the graph): those frames are
// gone, and reported. The clock counts in its own rate, converted to the stream's.
void noteGraphClock(PipeWireCaptureStream::Impl &impl, const pw_time *time, std::uint32_t frames, std::uint64_t wokeNs)
{
    if (!time || time->rate.denom == 0 || time->rate.num == 0) {
        impl.haveLastCycle = false;
        return;
    }
    const std::uint64_t ticks = std::uint64_t(time->ticks);
    if (impl.haveLastCycle && ticks > impl.lastTicks && impl.handlers.missed) {
        const std::uint64_t elapsed =
            (ticks - impl.lastTicks) * std::uint64_t(time->rate.num) * impl.format.rate / std::uint64_t(time->rate.denom);
        // Half a cycle of slack for a resampled stream's uneven cycles; a gap of over a second is a
        // graph that stood still.
        if (elapsed > impl.lastFrames + impl.lastFrames / 2 && elapsed - impl.lastFrames <= impl.format.rate) {
            // How long after the first cycle it missed had begun the data thread woke.
            const std::uint64_t missedNs = (elapsed - impl.lastFrames) * 1'000'000'000u / impl.format.rate;
            const std::uint64_t intoThisNs =
                time->now > 0 && wokeNs > std::uint64_t(time->now) ? wokeNs - std::uint64_t(time->now) : 0;
            impl.handlers.missed(elapsed - impl.lastFrames, missedNs + intoThisNs);
        }
    }
    impl.lastTicks = ticks;
    impl.lastFrames = frames;
    impl.haveLastCycle = true;
}

void onStreamProcess(void *data)
{
    // PipeWire's real-time data thread: no locks, no allocation.
    auto *impl = static_cast<PipeWireCaptureStream::Impl *>(data);
    const std::uint64_t wokeNs = monotonicNowNs();
    pw_buffer *buffer = pw_stream_dequeue_buffer(impl->stream);
    if (!buffer)
        return;
    spa_buffer *spaBuffer = buffer->buffer;
    if (spaBuffer->n_datas > 0 && spaBuffer->datas[0].data && spaBuffer->datas[0].chunk) {
        const spa_data &plane = spaBuffer->datas[0];
        const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
        const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
        if (size == 0)
            impl->haveLastCycle = false; // an empty cycle is no news, and no measure of the next
        if (size > 0) {
            if (!impl->formatMatches.load(std::memory_order_acquire) || size % impl->frameBytes != 0) {
                if (impl->handlers.mismatch)
                    impl->handlers.mismatch();
            } else {
                const std::uint32_t frames = size / impl->frameBytes;
                pw_time time{};
                std::uint64_t cycleNs = 0;
                const bool timed = pw_stream_get_time_n(impl->stream, &time, sizeof time) == 0;
                if (timed && time.now > 0)
                    cycleNs = std::uint64_t(time.now);
                else
                    cycleNs = monotonicNowNs();
                noteGraphClock(*impl, timed ? &time : nullptr, frames, wokeNs);
                const std::uint64_t spanNs = std::uint64_t(frames) * 1'000'000'000u / impl->format.rate;
                std::uint64_t firstFrameNs = cycleNs > spanNs ? cycleNs - spanNs : 0;
                // A data thread woken late may be handed two buffers against one reading of the
                // graph's clock: the later one's frames follow the earlier one's, so its time does.
                if (impl->lastSpanNs > 0 && firstFrameNs <= impl->lastFirstFrameNs)
                    firstFrameNs = impl->lastFirstFrameNs + impl->lastSpanNs;
                impl->lastFirstFrameNs = firstFrameNs;
                impl->lastSpanNs = spanNs;
                impl->handlers.process(reinterpret_cast<const float *>(static_cast<const std::uint8_t *>(plane.data) + offset),
                                       frames, firstFrameNs);
            }
        }
    }
    pw_stream_queue_buffer(impl->stream, buffer);
}

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStreamStateChanged;
    events.param_changed = onStreamParamChanged;
    events.process = onStreamProcess;
    return events;
}();

} // namespace

bool PipeWireCaptureStream::Impl::hasOurPorts() const
{
    const std::uint32_t id = ourNodeId();
    if (id == SPA_ID_INVALID)
        return false;
    return core.graph().audioPorts(id, false).size() >= format.channels();
}

void PipeWireCaptureStream::Impl::reconcileLinks()
{
    if (!stream || core.connectionGeneration() != generation || !core.core())
        return;
    const PipeWireGraph &graph = core.graph();
    const std::uint32_t ourId = ourNodeId();
    if (ourId == SPA_ID_INVALID)
        return;
    std::map<std::string, std::uint32_t> ourPorts; // channel -> port
    for (const PipeWirePort *port : graph.audioPorts(ourId, false))
        ourPorts[port->channel] = port->id;
    if (ourPorts.empty())
        return;

    // (output port, output node, input port)
    struct Wanted { std::uint32_t outPort, outNode, inPort; };
    std::vector<Wanted> wanted;
    if (source.kind == PipeWireCaptureSource::Kind::NodePorts) {
        const auto sourceNode = graph.nodes.find(source.nodeId);
        const bool sameNode = sourceNode != graph.nodes.end()
                              && (source.nodeSerial == 0 || sourceNode->second.serial == source.nodeSerial);
        const auto sourcePorts = sameNode ? graph.audioPorts(source.nodeId, true) : std::vector<const PipeWirePort *>{};
        std::vector<std::uint32_t> ourInOrder;
        for (const PipeWirePort *port : graph.audioPorts(ourId, false))
            ourInOrder.push_back(port->id);
        for (std::size_t i = 0; i < sourcePorts.size(); ++i) {
            const auto byName = ourPorts.find(sourcePorts[i]->channel);
            if (byName != ourPorts.end())
                wanted.push_back({sourcePorts[i]->id, source.nodeId, byName->second});
            else if (i < ourInOrder.size())
                wanted.push_back({sourcePorts[i]->id, source.nodeId, ourInOrder[i]});
        }
    } else {
        std::set<std::uint32_t> clients;
        for (std::size_t i = 0; i < source.clientIds.size(); ++i) {
            const auto client = graph.clients.find(source.clientIds[i]);
            const std::uint64_t serial = i < source.clientSerials.size() ? source.clientSerials[i] : 0;
            if (client != graph.clients.end() && (serial == 0 || client->second.serial == serial))
                clients.insert(source.clientIds[i]);
        }
        const bool stereo = ourPorts.count("FL") && ourPorts.count("FR");
        for (const auto &[nodeId, node] : graph.nodes) {
            if (nodeId == ourId || node.mediaClass != "Stream/Output/Audio" || !clients.count(node.clientId))
                continue;
            for (const PipeWirePort *port : graph.audioPorts(nodeId, true)) {
                if (port->isMonitor)
                    continue;
                if (!stereo) {
                    for (const auto &[channel, inPort] : ourPorts)
                        wanted.push_back({port->id, nodeId, inPort});
                    continue;
                }
                const int targets = stereoMixTargets(port->channel);
                if (targets & 1)
                    wanted.push_back({port->id, nodeId, ourPorts["FL"]});
                if (targets & 2)
                    wanted.push_back({port->id, nodeId, ourPorts["FR"]});
            }
        }
    }

    std::set<std::pair<std::uint32_t, std::uint32_t>> wantedKeys;
    for (const Wanted &w : wanted)
        wantedKeys.insert({w.outPort, w.inPort});

    // Drop links that are gone or no longer wanted.
    for (auto it = links.begin(); it != links.end();) {
        if (!it->second->proxy || !wantedKeys.count(it->first)) {
            if (it->second->proxy)
                pw_proxy_destroy(it->second->proxy); // the link is ours: this removes it
            it = links.erase(it);
        } else {
            ++it;
        }
    }
    for (const Wanted &w : wanted) {
        const auto key = std::make_pair(w.outPort, w.inPort);
        if (links.count(key))
            continue;
        pw_properties *props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", w.outNode);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", w.outPort);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ourId);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", w.inPort);
        auto *proxy = static_cast<pw_proxy *>(pw_core_create_object(core.core(), "link-factory", PW_TYPE_INTERFACE_Link,
                                                                    PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (!proxy) {
            linkError = -errno;
            continue;
        }
        auto record = std::make_unique<LinkRecord>();
        record->impl = this;
        record->proxy = proxy;
        pw_proxy_add_listener(proxy, &record->listener, &kLinkEvents, record.get());
        links.emplace(key, std::move(record));
    }
}

void PipeWireCaptureStream::Impl::destroyLinks()
{
    for (auto &[key, link] : links) {
        if (link->proxy)
            pw_proxy_destroy(link->proxy);
    }
    links.clear();
}

void PipeWireCaptureStream::Impl::teardown()
{
    if (listenerToken) {
        core.removeListener(listenerToken);
        listenerToken = 0;
    }
    const bool sameConnection = core.connectionGeneration() == generation && core.core();
    if (sameConnection)
        destroyLinks();
    else
        links.clear(); // their proxies went with the old connection
    if (stream) {
        // Disconnecting waits for the data thread to leave the process callback.
        pw_stream_disconnect(stream);
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);
        stream = nullptr;
    }
    state = PW_STREAM_STATE_UNCONNECTED;
}

PipeWireCaptureStream::PipeWireCaptureStream(std::string nodeName, std::string description, PipeWireStreamFormat format,
                                             PipeWireCaptureSource source, Handlers handlers)
    : m_nodeName(std::move(nodeName)), m_description(std::move(description)), d(std::make_unique<Impl>())
{
    d->owner = this;
    d->format = std::move(format);
    d->source = std::move(source);
    d->handlers = std::move(handlers);
    d->frameBytes = std::max<std::uint32_t>(1, d->format.channels()) * sizeof(float);
}

PipeWireCaptureStream::~PipeWireCaptureStream()
{
    stop();
}

int PipeWireCaptureStream::start()
{
    if (d->format.rate == 0 || d->format.channels() == 0 || d->format.channels() > SPA_AUDIO_MAX_CHANNELS
        || !d->handlers.process)
        return -EINVAL;
    PipeWireCore::Lock lock(d->core);
    if (d->stream)
        return -EALREADY;
    if (const int result = d->core.ensureConnected(); result < 0)
        return result;
    d->generation = d->core.connectionGeneration();

    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, m_nodeName.c_str(),
        PW_KEY_NODE_DESCRIPTION, m_description.c_str(), PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT,
        "true", nullptr);
    // A follower is handed only the buffer of its cycle: a data thread woken more than about two
    // cycles late (a loaded machine does that now and then) loses the cycles in between. Ask
    // for cycles of a tenth of a second, as a plain recorder does; the daemon gives at most its
    // largest (2,048 frames by default), and shorter ones when another node of the graph asks so.
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", std::max(1u, d->format.rate / 10), d->format.rate);
    d->stream = pw_stream_new(d->core.core(), m_nodeName.c_str(), props);
    if (!d->stream)
        return errno ? -errno : -ENOMEM;
    pw_stream_add_listener(d->stream, &d->streamListener, &kStreamEvents, d.get());

    d->formatMatches = true;
    d->haveLastCycle = false;
    d->linkError = 0;
    int result = connectFloatAudioStream(d->stream, PW_DIRECTION_INPUT, d->format.rate, d->format.positions,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS));
    if (result < 0) {
        d->teardown();
        return result;
    }

    // Wait for our ports: the stream configures them as soon as the daemon has accepted it.
    timespec deadline{};
    pw_thread_loop_get_time(d->core.threadLoop(), &deadline, kStartTimeoutNs);
    for (;;) {
        if (d->state == PW_STREAM_STATE_ERROR) {
            result = -EIO;
            break;
        }
        if (const int sync = d->core.roundtrip(); sync < 0) {
            result = sync;
            break;
        }
        if (d->hasOurPorts())
            break;
        timespec pause{};
        pw_thread_loop_get_time(d->core.threadLoop(), &pause, kPollNs);
        pw_thread_loop_timed_wait_full(d->core.threadLoop(), &pause);
        timespec now{};
        pw_thread_loop_get_time(d->core.threadLoop(), &now, 0);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            result = -ETIMEDOUT;
            break;
        }
    }
    if (result < 0) {
        d->teardown();
        return result;
    }

    d->listenerToken = d->core.addListener([impl = d.get()](const PipeWireGraph &, const PipeWireChange &change) {
        switch (change.kind) {
        case PipeWireChangeKind::NodeAdded:
        case PipeWireChangeKind::NodeRemoved:
        case PipeWireChangeKind::PortAdded:
        case PipeWireChangeKind::PortRemoved:
            impl->reconcileLinks();
            break;
        default:
            break;
        }
    });
    d->reconcileLinks();
    // Let the daemon make the links (or refuse them) before we report success.
    result = d->core.roundtrip();
    if (result == 0 && d->linkError < 0)
        result = d->linkError;
    if (result < 0) {
        d->teardown();
        return result;
    }
    return 0;
}

void PipeWireCaptureStream::stop()
{
    PipeWireCore::Lock lock(d->core);
    d->teardown();
}

std::uint32_t PipeWireCaptureStream::nodeId() const
{
    PipeWireCore::Lock lock(d->core);
    return d->ourNodeId();
}

std::size_t PipeWireCaptureStream::linkCount() const
{
    PipeWireCore::Lock lock(d->core);
    std::size_t count = 0;
    for (const auto &[key, link] : d->links) {
        if (link->proxy && !link->failed)
            ++count;
    }
    return count;
}

} // namespace voxlane

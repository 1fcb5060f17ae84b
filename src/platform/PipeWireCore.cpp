#include "platform/PipeWireCore.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/raw-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/param/param.h>
#include <spa/utils/json.h>

#include <QLoggingCategory>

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

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Nodes whose ports and format we follow: devices and audio streams.
bool isAudioNodeClass(const std::string &mediaClass)
{
    return startsWith(mediaClass, "Audio/") || mediaClass == "Stream/Output/Audio"
           || mediaClass == "Stream/Input/Audio";
}

std::uint64_t parseSerial(const std::string &text)
{
    if (text.empty())
        return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return errno != 0 || end == text.c_str() ? 0 : value;
}

std::uint32_t parseUnsigned(const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || value > UINT32_MAX)
        return 0;
    return static_cast<std::uint32_t>(value);
}

void mergeProps(PipeWireProperties &into, const spa_dict *dict)
{
    if (!dict)
        return;
    into.clear();
    const spa_dict_item *item;
    spa_dict_for_each(item, dict)
    {
        if (item->key && item->value)
            into[item->key] = item->value;
    }
}

// The value of "default.audio.sink" and friends: {"name": "node-name"}.
std::optional<std::string> parseDefaultNodeName(const char *value)
{
    if (!value)
        return std::nullopt;
    spa_json it[2];
    spa_json_init(&it[0], value, std::strlen(value));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0)
        return std::nullopt;
    char key[64];
    while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
        if (std::strcmp(key, "name") == 0) {
            char name[1024];
            if (spa_json_get_string(&it[1], name, sizeof name) > 0)
                return std::string(name);
            return std::nullopt;
        }
        const char *skipped;
        if (spa_json_next(&it[1], &skipped) <= 0)
            break;
    }
    return std::nullopt;
}

} // namespace

std::string PipeWireNode::prop(const std::string &key) const
{
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

std::string PipeWireClient::prop(const std::string &key) const
{
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

std::uint32_t PipeWireGraph::graphRate() const
{
    return clockForceRate != 0 ? clockForceRate : clockRate;
}

std::uint32_t PipeWireGraph::graphQuantum() const
{
    return clockForceQuantum != 0 ? clockForceQuantum : clockQuantum;
}

std::vector<const PipeWirePort *> PipeWireGraph::audioPorts(std::uint32_t nodeId, bool output) const
{
    std::vector<const PipeWirePort *> result;
    for (const auto &[id, port] : ports) {
        if (port.nodeId == nodeId && port.isOutput == output && !port.isControl)
            result.push_back(&port);
    }
    return result;
}

const PipeWireNode *PipeWireGraph::nodeNamed(const std::string &name) const
{
    for (const auto &[id, node] : nodes) {
        if (node.prop(PW_KEY_NODE_NAME) == name)
            return &node;
    }
    return nullptr;
}

// One bound registry object and its listeners.
struct BoundObject
{
    enum class Kind { Node, Port, Client, Metadata };

    PipeWireCore::Impl *impl = nullptr;
    Kind kind = Kind::Node;
    std::uint32_t id = 0;
    std::string metadataName;
    pw_proxy *proxy = nullptr;
    spa_hook proxyListener{};
    spa_hook objectListener{};
    bool described = false; // its first info has arrived
    bool watchesParams = false;
};

struct PipeWireCore::Impl
{
    PipeWireCore *owner = nullptr;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    bool broken = false;
    std::uint64_t generation = 0;

    PipeWireGraph graph;
    std::map<std::uint32_t, std::unique_ptr<BoundObject>> bound;
    std::map<int, PipeWireCore::Listener> listeners;
    int nextListenerToken = 1;
    std::map<int, bool> pendingSyncs; // seq -> answered
    spa_source *reconnectTimer = nullptr;

    int connect();
    void disconnect();
    int reconnect();
    void armReconnect();
    void announce(const PipeWireChange &change);
    void bind(std::uint32_t id, BoundObject::Kind kind, const char *type, std::uint32_t version,
              std::string metadataName = {});
    void forget(BoundObject *object);
    int waitForSync();
};

namespace {

// ---- nodes -------------------------------------------------------------------------------------

void onNodeInfo(void *data, const pw_node_info *info)
{
    auto *object = static_cast<BoundObject *>(data);
    auto *impl = object->impl;
    PipeWireNode &node = impl->graph.nodes[object->id];
    node.id = object->id;
    if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
        mergeProps(node.props, info->props);
        node.mediaClass = node.prop(PW_KEY_MEDIA_CLASS);
        node.clientId = parseUnsigned(node.prop(PW_KEY_CLIENT_ID).c_str());
        node.serial = parseSerial(node.prop(PW_KEY_OBJECT_SERIAL));
    }
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE)
        node.state = pw_node_state_as_string(info->state);
    if (!object->watchesParams && startsWith(node.mediaClass, "Audio/")) {
        // The daemon sends the current format now and again whenever it is renegotiated.
        uint32_t ids[] = {SPA_PARAM_Format};
        pw_node_subscribe_params(reinterpret_cast<pw_node *>(object->proxy), ids, 1);
        object->watchesParams = true;
    }
    if (!object->described) {
        object->described = true;
        impl->announce({PipeWireChangeKind::NodeAdded, node.id, node.mediaClass});
    }
}

void onNodeParam(void *data, int, uint32_t id, uint32_t, uint32_t, const spa_pod *param)
{
    auto *object = static_cast<BoundObject *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_audio_info_raw raw{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_audio_raw_parse(param, &raw) < 0)
        return;
    auto it = object->impl->graph.nodes.find(object->id);
    if (it == object->impl->graph.nodes.end())
        return;
    const PipeWireRawFormat format{raw.rate, raw.channels};
    if (it->second.format == format)
        return;
    it->second.format = format;
    if (object->described)
        object->impl->announce({PipeWireChangeKind::NodeFormatChanged, object->id, it->second.mediaClass});
}

const pw_node_events kNodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = onNodeInfo;
    events.param = onNodeParam;
    return events;
}();

// ---- ports -------------------------------------------------------------------------------------

void onPortInfo(void *data, const pw_port_info *info)
{
    auto *object = static_cast<BoundObject *>(data);
    auto *impl = object->impl;
    PipeWirePort &port = impl->graph.ports[object->id];
    port.id = object->id;
    port.isOutput = info->direction == SPA_DIRECTION_OUTPUT;
    if (info->change_mask & PW_PORT_CHANGE_MASK_PROPS) {
        PipeWireProperties props;
        mergeProps(props, info->props);
        auto value = [&](const char *key) {
            const auto it = props.find(key);
            return it == props.end() ? std::string() : it->second;
        };
        port.nodeId = parseUnsigned(value(PW_KEY_NODE_ID).c_str());
        port.name = value(PW_KEY_PORT_NAME);
        port.channel = value(PW_KEY_AUDIO_CHANNEL);
        port.isMonitor = value(PW_KEY_PORT_MONITOR) == "true";
        port.isControl = value(PW_KEY_PORT_CONTROL) == "true"
                         || value(PW_KEY_FORMAT_DSP).find("midi") != std::string::npos;
    }
    if (!object->watchesParams && !port.isOutput) {
        const auto node = impl->graph.nodes.find(port.nodeId);
        if (node != impl->graph.nodes.end() && startsWith(node->second.mediaClass, "Audio/Sink")) {
            uint32_t ids[] = {SPA_PARAM_Latency};
            pw_port_subscribe_params(reinterpret_cast<pw_port *>(object->proxy), ids, 1);
            object->watchesParams = true;
        }
    }
    if (!object->described) {
        object->described = true;
        impl->announce({PipeWireChangeKind::PortAdded, port.id, {}});
    }
}

void onPortParam(void *data, int, uint32_t id, uint32_t, uint32_t, const spa_pod *param)
{
    auto *object = static_cast<BoundObject *>(data);
    if (id != SPA_PARAM_Latency || !param)
        return;
    spa_latency_info latency{};
    if (spa_latency_parse(param, &latency) < 0 || latency.direction != SPA_DIRECTION_INPUT)
        return;
    auto it = object->impl->graph.ports.find(object->id);
    if (it != object->impl->graph.ports.end())
        it->second.playbackLatency = PipeWirePortLatency{latency.max_quantum, latency.max_rate, latency.max_ns};
}

const pw_port_events kPortEvents = [] {
    pw_port_events events{};
    events.version = PW_VERSION_PORT_EVENTS;
    events.info = onPortInfo;
    events.param = onPortParam;
    return events;
}();

// ---- clients -----------------------------------------------------------------------------------

void onClientInfo(void *data, const pw_client_info *info)
{
    auto *object = static_cast<BoundObject *>(data);
    PipeWireClient &client = object->impl->graph.clients[object->id];
    client.id = object->id;
    if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) {
        mergeProps(client.props, info->props);
        client.serial = parseSerial(client.prop(PW_KEY_OBJECT_SERIAL));
    }
    if (!object->described) {
        object->described = true;
        object->impl->announce({PipeWireChangeKind::ClientAdded, client.id, {}});
    }
}

const pw_client_events kClientEvents = [] {
    pw_client_events events{};
    events.version = PW_VERSION_CLIENT_EVENTS;
    events.info = onClientInfo;
    return events;
}();

// ---- metadata ----------------------------------------------------------------------------------

int onMetadataProperty(void *data, uint32_t subject, const char *key, const char *, const char *value)
{
    auto *object = static_cast<BoundObject *>(data);
    auto &graph = object->impl->graph;
    if (subject != PW_ID_CORE)
        return 0;
    if (object->metadataName == "default") {
        const bool all = key == nullptr;
        bool changed = false;
        if (all || std::strcmp(key, "default.audio.sink") == 0) {
            auto name = all ? std::nullopt : parseDefaultNodeName(value);
            changed |= graph.defaultSinkName != name;
            graph.defaultSinkName = std::move(name);
        }
        if (all || std::strcmp(key, "default.audio.source") == 0) {
            auto name = all ? std::nullopt : parseDefaultNodeName(value);
            changed |= graph.defaultSourceName != name;
            graph.defaultSourceName = std::move(name);
        }
        if (changed)
            object->impl->announce({PipeWireChangeKind::DefaultsChanged, 0, {}});
    } else if (object->metadataName == "settings") {
        const std::uint32_t number = parseUnsigned(value);
        std::uint32_t *field = nullptr;
        if (key == nullptr) {
            graph.clockRate = graph.clockForceRate = graph.clockQuantum = graph.clockForceQuantum = 0;
        } else if (std::strcmp(key, "clock.rate") == 0) {
            field = &graph.clockRate;
        } else if (std::strcmp(key, "clock.force-rate") == 0) {
            field = &graph.clockForceRate;
        } else if (std::strcmp(key, "clock.quantum") == 0) {
            field = &graph.clockQuantum;
        } else if (std::strcmp(key, "clock.force-quantum") == 0) {
            field = &graph.clockForceQuantum;
        } else {
            return 0;
        }
        if (field) {
            if (*field == number)
                return 0;
            *field = number;
        }
        object->impl->announce({PipeWireChangeKind::SettingsChanged, 0, {}});
    }
    return 0;
}

const pw_metadata_events kMetadataEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = onMetadataProperty;
    return events;
}();

// ---- proxies, registry, core -------------------------------------------------------------------

void onProxyRemoved(void *data)
{
    // The daemon dropped the object; its registry removal follows.
    auto *object = static_cast<BoundObject *>(data);
    pw_proxy_destroy(object->proxy);
}

void onProxyDestroy(void *data)
{
    auto *object = static_cast<BoundObject *>(data);
    spa_hook_remove(&object->objectListener);
    spa_hook_remove(&object->proxyListener);
    object->proxy = nullptr;
}

const pw_proxy_events kProxyEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.removed = onProxyRemoved;
    events.destroy = onProxyDestroy;
    return events;
}();

void onRegistryGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char *mediaClass = props ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
        if (mediaClass && isAudioNodeClass(mediaClass))
            impl->bind(id, BoundObject::Kind::Node, type, PW_VERSION_NODE);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const char *nodeId = props ? spa_dict_lookup(props, PW_KEY_NODE_ID) : nullptr;
        const auto node = impl->bound.find(parseUnsigned(nodeId));
        if (node != impl->bound.end() && node->second->kind == BoundObject::Kind::Node)
            impl->bind(id, BoundObject::Kind::Port, type, PW_VERSION_PORT);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        impl->bind(id, BoundObject::Kind::Client, type, PW_VERSION_CLIENT);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        const char *name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
        if (name && (std::strcmp(name, "default") == 0 || std::strcmp(name, "settings") == 0))
            impl->bind(id, BoundObject::Kind::Metadata, type, PW_VERSION_METADATA, name);
    }
}

void onRegistryGlobalRemove(void *data, uint32_t id)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
    const auto it = impl->bound.find(id);
    if (it == impl->bound.end())
        return;
    BoundObject *object = it->second.get();
    PipeWireChange change{PipeWireChangeKind::NodeRemoved, id, {}};
    bool announce = object->described;
    switch (object->kind) {
    case BoundObject::Kind::Node: {
        const auto node = impl->graph.nodes.find(id);
        if (node != impl->graph.nodes.end()) {
            change.mediaClass = node->second.mediaClass;
            impl->graph.nodes.erase(node);
        }
        break;
    }
    case BoundObject::Kind::Port:
        change.kind = PipeWireChangeKind::PortRemoved;
        impl->graph.ports.erase(id);
        break;
    case BoundObject::Kind::Client:
        change.kind = PipeWireChangeKind::ClientRemoved;
        impl->graph.clients.erase(id);
        break;
    case BoundObject::Kind::Metadata:
        change.kind = object->metadataName == "default" ? PipeWireChangeKind::DefaultsChanged
                                                        : PipeWireChangeKind::SettingsChanged;
        if (object->metadataName == "default")
            impl->graph.defaultSinkName = impl->graph.defaultSourceName = std::nullopt;
        announce = true;
        break;
    }
    impl->forget(object);
    if (announce)
        impl->announce(change);
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onRegistryGlobal;
    events.global_remove = onRegistryGlobalRemove;
    return events;
}();

void onCoreDone(void *data, uint32_t id, int seq)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
    if (id != PW_ID_CORE)
        return;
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
    impl->broken = true;
    impl->graph = PipeWireGraph{};
    impl->announce({PipeWireChangeKind::Disconnected, 0, {}});
    impl->armReconnect();
    pw_thread_loop_signal(impl->loop, false);
}

void onReconnectTimer(void *data, uint64_t)
{
    auto *impl = static_cast<PipeWireCore::Impl *>(data);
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

void PipeWireCore::Impl::bind(std::uint32_t id, BoundObject::Kind kind, const char *type,
                              std::uint32_t version, std::string metadataName)
{
    auto *proxy = static_cast<pw_proxy *>(pw_registry_bind(registry, id, type, version, 0));
    if (!proxy)
        return;
    auto object = std::make_unique<BoundObject>();
    object->impl = this;
    object->kind = kind;
    object->id = id;
    object->metadataName = std::move(metadataName);
    object->proxy = proxy;
    pw_proxy_add_listener(proxy, &object->proxyListener, &kProxyEvents, object.get());
    switch (kind) {
    case BoundObject::Kind::Node:
        pw_node_add_listener(reinterpret_cast<pw_node *>(proxy), &object->objectListener, &kNodeEvents, object.get());
        break;
    case BoundObject::Kind::Port:
        pw_port_add_listener(reinterpret_cast<pw_port *>(proxy), &object->objectListener, &kPortEvents, object.get());
        break;
    case BoundObject::Kind::Client:
        pw_client_add_listener(reinterpret_cast<pw_client *>(proxy), &object->objectListener, &kClientEvents, object.get());
        break;
    case BoundObject::Kind::Metadata:
        pw_metadata_add_listener(reinterpret_cast<pw_metadata *>(proxy), &object->objectListener, &kMetadataEvents, object.get());
        break;
    }
    bound[id] = std::move(object);
}

void PipeWireCore::Impl::forget(BoundObject *object)
{
    if (object->proxy)
        pw_proxy_destroy(object->proxy); // runs onProxyDestroy
    bound.erase(object->id);
}

void PipeWireCore::Impl::announce(const PipeWireChange &change)
{
    std::vector<int> tokens;
    tokens.reserve(listeners.size());
    for (const auto &[token, listener] : listeners)
        tokens.push_back(token);
    for (int token : tokens) {
        const auto it = listeners.find(token);
        if (it == listeners.end())
            continue; // removed by an earlier listener
        const Listener listener = it->second;
        listener(graph, change);
    }
}

int PipeWireCore::Impl::connect()
{
    if (!context) {
        pw_properties *props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), props, 0);
        if (!context)
            return -errno;
    }
    core = pw_context_connect(context, nullptr, 0);
    if (!core)
        return errno ? -errno : -ECONNREFUSED;
    broken = false;
    ++generation;
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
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
    if (!reconnectTimer)
        reconnectTimer = pw_loop_add_timer(mainLoop, onReconnectTimer, this);
    timespec value{kReconnectIntervalNs / 1'000'000'000, kReconnectIntervalNs % 1'000'000'000};
    timespec interval{0, 0};
    pw_loop_update_timer(mainLoop, reconnectTimer, &value, &interval, false);
}

void PipeWireCore::Impl::disconnect()
{
    while (!bound.empty())
        forget(bound.begin()->second.get());
    graph = PipeWireGraph{};
    if (registry) {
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
    pendingSyncs[seq] = false;
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, kRoundtripTimeoutNs);
    int result = 0;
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

int PipeWireCore::snapshot(PipeWireGraph &out)
{
    Lock lock(*this);
    if (const int result = ensureConnected(); result < 0)
        return result;
    if (const int result = roundtrip(); result < 0)
        return result;
    out = d->graph;
    return 0;
}

int PipeWireCore::addListener(Listener listener)
{
    Lock lock(*this);
    if (!inLoopThread())
        ensureConnected(); // a listener added first still hears of what comes later
    const int token = d->nextListenerToken++;
    d->listeners.emplace(token, std::move(listener));
    return token;
}

void PipeWireCore::removeListener(int token)
{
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

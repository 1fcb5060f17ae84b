/*
 * Turns daemon events into the state of impl->graph. A global that passes the filter in
 * onRegistryGlobal is bound to a proxy, and the proxy's info, param and property callbacks fill
 * the graph, then announce what changed. Every callback on a proxy receives the same BoundObject,
 * which `bound` owns and whose flags record whether the object was announced and whether its
 * params are subscribed. A port is bound only if its node already is, and the graph is updated
 * before each announcement, so listeners read the new state. Removal erases the graph entry,
 * releases the proxy and announces last.
 */
#include "platform/PipeWireCoreImpl.h"

#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/raw-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/param/param.h>
#include <spa/utils/json.h>

#include <cerrno>
#include <cstring>

// The registry mirror: binds the audio nodes, their ports, the clients and the "default" and
// "settings" metadata, keeps the graph up to date from their events and announces each change.

namespace voxlane {

namespace {

// Searching backwards from position 0 allows a match only at index 0, so the rest of the text is
// not scanned. "Audio/Sink" is a prefix of "Audio/Sink/Virtual", but not of "Stream/Output/Audio".
bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}


// 0 stands for no serial: empty text, text without leading digits and a value out of range all
// give it. Text after the digits is ignored, so "42 x" gives 42.
std::uint64_t parseSerial(const std::string &text)
{
    if (text.empty())
        return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return errno != 0 || end == text.c_str() ? 0 : value;
}

// Serves ids and clock values alike, with 0 for null, text without a number or a value beyond 32
// bits. "4294967296" gives 0 instead of being cut to its low bits.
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

// Replaces the whole map rather than adding to it: with {a, b} stored and a dictionary holding
// only a, b is gone afterwards. A null dictionary leaves the stored properties as they were.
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
    // A null value is how metadata reports a removed property, so it means that there is no
    // default.
    if (!value)
        return std::nullopt;
    // it[0] walks the outer text and it[1] the inside of the object, where keys and values come in
    // turn.
    spa_json it[2];
    spa_json_init(&it[0], value, std::strlen(value));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0)
        return std::nullopt;
    char key[64];
    while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
        if (std::strcmp(key, "name") == 0) {
            char name[1024];
            // A value that is not a string, or does not fit the buffer, ends the search with no
            // name rather than a shortened one that would match no node.
            if (spa_json_get_string(&it[1], name, sizeof name) > 0)
                return std::string(name);
            return std::nullopt;
        }
        // Steps over the value of a key that is not wanted, so that the next read lands on a key
        // again. With {"x": 1, "name": "a"}, this consumes the 1 before "name" is read.
        const char *skipped;
        if (spa_json_next(&it[1], &skipped) <= 0)
            break;
    }
    return std::nullopt;
}


// ---- nodes -------------------------------------------------------------------------------------

void onNodeInfo(void *data, const pw_node_info *info)
{
    auto *object = static_cast<BoundObject *>(data);
    auto *impl = object->impl;
    // The first info creates the entry, so a node that is bound but not yet described is absent
    // from the graph.
    PipeWireNode &node = impl->graph.nodes[object->id];
    node.id = object->id;
    // The mask tells which parts of the info are new. Parts that are not flagged keep their stored
    // values, and the fields derived from the properties are recomputed only together with them.
    if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
        mergeProps(node.props, info->props);
        node.mediaClass = node.prop(PW_KEY_MEDIA_CLASS);
        node.clientId = parseUnsigned(node.prop(PW_KEY_CLIENT_ID).c_str());
        node.serial = parseSerial(node.prop(PW_KEY_OBJECT_SERIAL));
    }
    if (info->change_mask & PW_NODE_CHANGE_MASK_STATE)
        node.state = pw_node_state_as_string(info->state);
    // Must come after the properties are stored, since it depends on mediaClass. watchesParams
    // keeps later infos from subscribing again; classes outside "Audio/", such as playback
    // streams, are never subscribed.
    if (!object->watchesParams && startsWith(node.mediaClass, "Audio/")) {
        // The daemon sends the current format now and again whenever it is renegotiated.
        uint32_t ids[] = {SPA_PARAM_Format};
        pw_node_subscribe_params(reinterpret_cast<pw_node *>(object->proxy), ids, 1);
        object->watchesParams = true;
    }
    // Announced once, when the properties are already in place, so a listener to NodeAdded sees
    // the class and serial. Later infos update the node without an announcement.
    // onRegistryGlobalRemove uses the same flag to stay silent about nodes that were never
    // announced.
    if (!object->described) {
        object->described = true;
        impl->announce({PipeWireChangeKind::NodeAdded, node.id, node.mediaClass});
    }
}

void onNodeParam(void *data, int, uint32_t id, uint32_t, uint32_t, const spa_pod *param)
{
    auto *object = static_cast<BoundObject *>(data);
    // A null param leaves the last format stored, so a format can outlive the state it was
    // reported in. Readers have to weigh it against node.state, as describeInputNode does.
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_audio_info_raw raw{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_audio_raw_parse(param, &raw) < 0)
        return;
    // Looks the node up instead of using operator[], which would create an entry with no
    // properties for a node that is not in the graph.
    auto it = object->impl->graph.nodes.find(object->id);
    if (it == object->impl->graph.nodes.end())
        return;
    const PipeWireRawFormat format{raw.rate, raw.channels};
    // The daemon may report the same format repeatedly. Only a real difference, such as 48000 Hz
    // with 2 channels becoming 44100 Hz with 2, reaches the listeners.
    if (it->second.format == format)
        return;
    it->second.format = format;
    if (object->described)
        object->impl->announce({PipeWireChangeKind::NodeFormatChanged, object->id, it->second.mediaClass});
}

// The listener hook keeps a pointer to this table, so it has to live as long as any binding does.
// Callbacks left null by the zero initialisation are skipped by PipeWire.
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
        // A local map is enough because the port keeps only the fields derived from it. A missing
        // key reads as an empty string, which leaves the flags false and the node id 0.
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
        // A port counts as control if it says so itself or if its DSP format mentions midi, as "8
        // bit raw midi" does.
        port.isControl = value(PW_KEY_PORT_CONTROL) == "true"
                         || value(PW_KEY_FORMAT_DSP).find("midi") != std::string::npos;
    }
    // Only the input ports of sinks are asked for latency. The test needs the node's mediaClass,
    // which is known once the node's own info has arrived; until then watchesParams stays false
    // and the next port info tries again.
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
    // Latency is reported per direction, and only the input direction is kept as playbackLatency.
    // The value is overwritten without an announcement, so whoever needs it reads it from the
    // graph when needed.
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
        // This serial is what clientSerials hands out to tell a client from a later one that
        // reuses its id.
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
    // Entries about other subjects concern single objects; only those on the core hold the
    // graph-wide defaults and settings.
    if (subject != PW_ID_CORE)
        return 0;
    if (object->metadataName == "default") {
        // A null key means that all properties were cleared. `all` is tested before each strcmp
        // below, which must not be given a null pointer.
        const bool all = key == nullptr;
        bool changed = false;
        if (all || std::strcmp(key, "default.audio.sink") == 0) {
            auto name = all ? std::nullopt : parseDefaultNodeName(value);
            // Compared before the move, and collected in one flag, so clearing both defaults leads
            // to a single announcement and repeating the current name to none.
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
        // A removed setting arrives with a null value and so becomes 0.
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
        // `field` is null here only after the reset of all four values, which is announced without
        // a comparison. A single setting is announced only if it differs: 48000 over 48000
        // returns, 44100 over 48000 goes on.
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
    // Runs onProxyDestroy, which clears object->proxy. The BoundObject itself stays in `bound`
    // until onRegistryGlobalRemove, which still needs its kind and flags.
    pw_proxy_destroy(object->proxy);
}

// Runs for every destruction of the proxy, whether from onProxyRemoved or forget. Both hooks live
// inside the BoundObject and must be unlinked before it is freed, and the null proxy keeps forget
// from destroying it a second time.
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
        if (mediaClass && PipeWireMediaClass::isFollowed(mediaClass))
            impl->bind(id, BoundObject::Kind::Node, type, PW_VERSION_NODE);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const char *nodeId = props ? spa_dict_lookup(props, PW_KEY_NODE_ID) : nullptr;
        // Ports of nodes that are not followed are dropped here. Without a node id the lookup uses
        // 0, the id of the core, which is never bound as a node.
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
    // Starts out as a node's removal; the other kinds overwrite the change kind below.
    PipeWireChange change{PipeWireChangeKind::NodeRemoved, id, {}};
    bool announce = object->described;
    switch (object->kind) {
    case BoundObject::Kind::Node: {
        const auto node = impl->graph.nodes.find(id);
        if (node != impl->graph.nodes.end()) {
            // Copied before the erase, because listeners can no longer look the node up when they
            // are told.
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
        // Metadata objects never set `described`, so their removal has to be announced explicitly.
        announce = true;
        break;
    }
    // Frees the object, so everything the announcement needs was copied into `change` and
    // `announce` beforehand.
    impl->forget(object);
    if (announce)
        impl->announce(change);
}

} // namespace

// Both callbacks cast their data to PipeWireCore::Impl, so that is what must be passed when this
// table is registered.
const pw_registry_events kPipeWireRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onRegistryGlobal;
    events.global_remove = onRegistryGlobalRemove;
    return events;
}();

// Creates the proxy and the BoundObject that receives its events. If the binding fails nothing is
// recorded, so the id is ignored on removal and, for a node, its ports are not bound either.
void PipeWireCore::Impl::bind(std::uint32_t id, BoundObject::Kind kind, const char *type,
                              std::uint32_t version, std::string metadataName)
{
    auto *proxy = static_cast<pw_proxy *>(pw_registry_bind(registry, id, type, version, 0));
    if (!proxy)
        return;
    // Lives on the heap because the hooks are linked into PipeWire's lists by address and the
    // callbacks hold the raw pointer. Moving the unique_ptr into `bound` leaves that address
    // unchanged.
    auto object = std::make_unique<BoundObject>();
    object->impl = this;
    object->kind = kind;
    object->id = id;
    // Set before the listener is added, since onMetadataProperty chooses its branch by this name.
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
    // Null if the daemon had already removed the proxy. Otherwise it must be destroyed before the
    // erase, since onProxyDestroy still writes to the object; after the erase the caller's pointer
    // is invalid.
    if (object->proxy)
        pw_proxy_destroy(object->proxy); // runs onProxyDestroy
    bound.erase(object->id);
}

} // namespace voxlane

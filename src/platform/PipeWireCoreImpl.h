#pragma once

// The inside of PipeWireCore, shared by its files: the connection (PipeWireCore.cpp) and the
// registry mirror (PipeWireCore+Registry.cpp). Not for use outside src/platform.

#include "platform/PipeWireCore.h"

#include <pipewire/pipewire.h>

#include <QLoggingCategory>

#include <map>
#include <memory>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcPipeWire)

namespace voxlane {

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

// The registry's events: they bind the audio objects and keep the mirror (PipeWireCore+Registry.cpp).
extern const pw_registry_events kPipeWireRegistryEvents;

} // namespace voxlane

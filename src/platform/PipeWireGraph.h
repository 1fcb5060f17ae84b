#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxlane {

// The negotiated raw format of a node (its "Format" parameter): rate and channel count.
struct PipeWireRawFormat
{
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    friend bool operator==(const PipeWireRawFormat &, const PipeWireRawFormat &) = default;
};

// The playback latency one port reports (its "Latency" parameter in the input direction): the
// time audio written to the port takes to reach the end of the graph.
struct PipeWirePortLatency
{
    float maxQuantum = 0;      // in graph quanta
    std::uint32_t maxRate = 0; // in frames at the graph rate
    std::uint64_t maxNs = 0;
};

using PipeWireProperties = std::map<std::string, std::string>;

struct PipeWireNode
{
    std::uint32_t id = 0;
    std::uint64_t serial = 0; // "object.serial": unlike the id, never reused
    std::uint32_t clientId = 0; // "client.id"; 0 when the node has none
    std::string mediaClass;
    std::string state; // "creating", "suspended", "idle", "running" or "error"
    PipeWireProperties props;
    // The format the node last negotiated; kept while the node is suspended, so it can be stale
    // unless `state` is "running".
    std::optional<PipeWireRawFormat> format;

    std::string prop(const std::string &key) const;
};

struct PipeWirePort
{
    std::uint32_t id = 0;
    std::uint32_t nodeId = 0;
    bool isOutput = false;
    bool isMonitor = false; // "port.monitor"
    bool isControl = false; // "port.control" (MIDI/control ports, never audio)
    std::string name;       // "port.name"
    std::string channel;    // "audio.channel" (FL, FR, MONO, AUX0, ...), empty when unknown
    std::optional<PipeWirePortLatency> playbackLatency; // only watched on ports of sinks
};

struct PipeWireClient
{
    std::uint32_t id = 0;
    std::uint64_t serial = 0; // "object.serial": unlike the id, never reused
    PipeWireProperties props;

    std::string prop(const std::string &key) const;
};

// What the daemon currently holds, as far as audio capture needs it.
struct PipeWireGraph
{
    std::map<std::uint32_t, PipeWireNode> nodes;
    std::map<std::uint32_t, PipeWirePort> ports;
    std::map<std::uint32_t, PipeWireClient> clients;
    // Node names from the "default" metadata ("default.audio.sink" / "default.audio.source").
    std::optional<std::string> defaultSinkName;
    std::optional<std::string> defaultSourceName;
    // From the "settings" metadata; 0 when not announced.
    std::uint32_t clockRate = 0;
    std::uint32_t clockForceRate = 0;
    std::uint32_t clockQuantum = 0;
    std::uint32_t clockForceQuantum = 0;

    // The rate and quantum the graph runs at (forced values first), 0 when unknown.
    std::uint32_t graphRate() const;
    std::uint32_t graphQuantum() const;
    // The node's audio ports of one direction (control ports left out), in port id order.
    std::vector<const PipeWirePort *> audioPorts(std::uint32_t nodeId, bool output) const;
    const PipeWireNode *nodeNamed(const std::string &name) const;
};

enum class PipeWireChangeKind {
    NodeAdded,       // the node's properties have arrived
    NodeRemoved,
    NodeFormatChanged,
    PortAdded,       // the port's properties have arrived
    PortRemoved,
    ClientAdded,
    ClientRemoved,
    DefaultsChanged, // the default sink or source
    SettingsChanged, // clock rate or quantum
    Disconnected,    // the daemon went away; every object was removed
};

struct PipeWireChange
{
    PipeWireChangeKind kind;
    std::uint32_t id = 0;   // the node, port or client
    std::string mediaClass; // of a node
};

// The media classes we tell apart, in one place.
namespace PipeWireMediaClass {
// Nodes whose ports and format the mirror follows: devices and audio streams.
bool isFollowed(const std::string &mediaClass);
// A device (not a stream): "Audio/…".
bool isDevice(const std::string &mediaClass);
// A device we capture from: a source, a virtual source or a duplex device.
bool isInputDevice(const std::string &mediaClass);
// A device we play to: a sink or a duplex device.
bool isOutputDevice(const std::string &mediaClass);
// An application's playback stream.
bool isPlaybackStream(const std::string &mediaClass);
} // namespace PipeWireMediaClass

} // namespace voxlane

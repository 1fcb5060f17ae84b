#include "platform/PipeWireCore.h"

#include <cerrno>
#include <cstdint>
#include <memory>

// What src/audio asks of the daemon, answered under the loop's lock here so that nothing outside
// src/platform takes it.

namespace voxlane {

namespace {

// Connects if needed and catches up with the daemon; the lock is held by the caller.
int freshen(PipeWireCore &core)
{
    if (const int result = core.ensureConnected(); result < 0)
        return result;
    return core.roundtrip();
}

} // namespace

int PipeWireCore::describeInputNode(std::uint32_t nodeId, PipeWireInputNode &out)
{
    Lock lock(*this);
    if (const int result = freshen(*this); result < 0)
        return result;
    const PipeWireGraph &mirror = graph();
    const auto node = mirror.nodes.find(nodeId);
    if (node == mirror.nodes.end())
        return -ENOENT;
    out = PipeWireInputNode{};
    out.isInputDevice = PipeWireMediaClass::isInputDevice(node->second.mediaClass);
    out.serial = node->second.serial;
    const auto ports = mirror.audioPorts(nodeId, true);
    for (std::size_t i = 0; i < ports.size(); ++i)
        out.positions.push_back(ports[i]->channel.empty() ? "AUX" + std::to_string(i) : ports[i]->channel);
    // A running node tells its rate; an idle one will run at the graph's.
    const bool running = node->second.state == "running" && node->second.format;
    out.rate = running ? node->second.format->rate : 0;
    if (out.rate == 0)
        out.rate = mirror.graphRate();
    return 0;
}

int PipeWireCore::outputDeviceNodeName(std::uint32_t nodeId, std::string &nodeName)
{
    Lock lock(*this);
    if (const int result = freshen(*this); result < 0)
        return result;
    const auto node = graph().nodes.find(nodeId);
    if (node == graph().nodes.end() || !PipeWireMediaClass::isOutputDevice(node->second.mediaClass))
        return -ENOENT;
    nodeName = node->second.prop("node.name");
    return 0;
}

int PipeWireCore::clientSerials(const std::vector<std::uint32_t> &clientIds, std::vector<std::uint64_t> &serials,
                                std::uint32_t &graphRate)
{
    Lock lock(*this);
    if (const int result = freshen(*this); result < 0)
        return result;
    serials.clear();
    bool anyClient = false;
    for (std::uint32_t id : clientIds) {
        const auto client = graph().clients.find(id);
        anyClient |= client != graph().clients.end();
        serials.push_back(client != graph().clients.end() ? client->second.serial : UINT64_MAX);
    }
    graphRate = graph().graphRate();
    return anyClient ? 0 : -ENOENT;
}

int PipeWireCore::watchFormat(const PipeWireFormatWatch &watch, std::function<void()> changed)
{
    // The reference is the device's format now when that is current (the device runs) or agrees
    // with the stream's; otherwise (a sleeping device, a stale format) the format the device
    // reports once it runs for us. Only the loop thread touches it after this.
    using RateAndChannels = std::pair<std::uint32_t, std::uint32_t>;
    auto reference = std::make_shared<std::optional<RateAndChannels>>();
    Lock lock(*this); // no event between reading the reference and listening
    if (watch.nodeId != 0) {
        const auto node = graph().nodes.find(watch.nodeId);
        if (node != graph().nodes.end() && node->second.format
            && (node->second.state == "running"
                || (node->second.format->rate == watch.rate && node->second.format->channels == watch.channels)))
            *reference = RateAndChannels(node->second.format->rate, node->second.format->channels);
    }
    return addListener([watch, reference, changed = std::move(changed)](const PipeWireGraph &mirror,
                                                                         const PipeWireChange &change) {
        bool moved = false;
        if (change.kind == PipeWireChangeKind::Disconnected) {
            moved = true;
        } else if (watch.nodeId == 0) {
            moved = change.kind == PipeWireChangeKind::SettingsChanged && mirror.graphRate() != 0
                    && mirror.graphRate() != watch.rate;
        } else if (change.id == watch.nodeId && change.kind == PipeWireChangeKind::NodeRemoved) {
            moved = true;
        } else if (change.id == watch.nodeId && change.kind == PipeWireChangeKind::NodeFormatChanged) {
            const auto node = mirror.nodes.find(watch.nodeId);
            if (node == mirror.nodes.end()) {
                moved = true;
            } else if (node->second.format) {
                const auto now = std::make_pair(node->second.format->rate, node->second.format->channels);
                // A device we woke up reports the format it opened with: that is the reference.
                moved = *reference && **reference != now;
                if (!*reference)
                    *reference = now;
            }
        }
        if (moved)
            changed();
    });
}

} // namespace voxlane

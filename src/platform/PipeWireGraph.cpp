/*
 * Answers read-only queries on the mirrored graph and sorts nodes by their media class string.
 * Lookups walk the mirror's maps and return pointers into them, which hold only while those
 * entries exist, so callers keep the loop lock or work on a snapshot.
 */
#include "platform/PipeWireGraph.h"

#include <pipewire/keys.h>

#include <algorithm>

namespace voxlane {

std::string PipeWireNode::prop(const std::string &key) const
{
    // A missing key and an empty value look the same to the caller.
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
    // A forced rate of 0 means nothing is forced: 48000 with force 0 gives 48000, with force 44100
    // it gives 44100.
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
    // With duplicate names the node with the lowest id wins.
    for (const auto &[id, node] : nodes) {
        if (node.prop(PW_KEY_NODE_NAME) == name)
            return &node;
    }
    return nullptr;
}

namespace PipeWireMediaClass {

bool isDevice(const std::string &mediaClass)
{
    // Searching backwards from position 0 tests the prefix alone, so "Stream/Output/Audio" does
    // not match.
    return mediaClass.rfind("Audio/", 0) == 0;
}

bool isFollowed(const std::string &mediaClass)
{
    return isDevice(mediaClass) || mediaClass == "Stream/Output/Audio" || mediaClass == "Stream/Input/Audio";
}

bool isInputDevice(const std::string &mediaClass)
{
    return mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" || mediaClass == "Audio/Duplex";
}

bool isOutputDevice(const std::string &mediaClass)
{
    return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex";
}

bool isPlaybackStream(const std::string &mediaClass)
{
    return mediaClass == "Stream/Output/Audio";
}

} // namespace PipeWireMediaClass

} // namespace voxlane

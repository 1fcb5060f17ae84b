/*
 * Estimates how long audio takes to leave the default sink, in milliseconds. The overload without
 * arguments takes a snapshot of the PipeWire graph and passes it to the other, which finds the
 * sink and combines its ports' latencies.
 */
#include "audio/OutputLatency.h"

#include "platform/PipeWireCore.h"

#include <algorithm>

namespace voxlane {

std::optional<double> defaultOutputDeviceLatencyMilliseconds(const PipeWireGraph &graph)
{
    if (!graph.defaultSinkName)
        return std::nullopt;
    const PipeWireNode *sink = graph.nodeNamed(*graph.defaultSinkName);
    if (!sink)
        return std::nullopt;
    const double rate = graph.graphRate();
    if (rate <= 0)
        return std::nullopt;
    const double quantum = graph.graphQuantum();
    // Stays 0 when no port reports a latency; the result is then one quantum.
    double deviceFrames = 0;
    for (const PipeWirePort *port : graph.audioPorts(sink->id, false)) {
        if (!port->playbackLatency)
            continue; // a port whose latency cannot be read is left out
        const PipeWirePortLatency &latency = *port->playbackLatency;
        // At 48000 Hz and quantum 1024, maxQuantum 1, maxRate 256 and maxNs 1000000 give 1024 +
        // 256 + 48 = 1328 frames; the result is then 2352 / 48000 s = 49 ms.
        const double frames = double(latency.maxQuantum) * quantum + double(latency.maxRate)
                              + double(latency.maxNs) * rate / 1e9;
        deviceFrames = std::max(deviceFrames, frames);
    }
    return (deviceFrames + quantum) / rate * 1000.0;
}

std::optional<double> defaultOutputDeviceLatencyMilliseconds()
{
    PipeWireGraph graph;
    if (PipeWireCore::shared().snapshot(graph) < 0)
        return std::nullopt;
    return defaultOutputDeviceLatencyMilliseconds(graph);
}

} // namespace voxlane

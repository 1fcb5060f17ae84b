#pragma once

#include <optional>

namespace voxlane {

struct PipeWireGraph;

// The playback latency of the default output device in milliseconds, for the echo canceller's
// stream delay: the largest latency the default sink's input ports report (quanta, frames and
// nanoseconds of the device behind them) plus one graph quantum, at the graph's rate. Nothing
// when there is no default sink, it is gone, or the daemon cannot be reached (the canceller then
// assumes 50 ms). Not limited: the canceller limits it to 500 ms.
//
// Threads: any thread but the PipeWire loop thread; waits for the daemon for a moment.
std::optional<double> defaultOutputDeviceLatencyMilliseconds();

// The same, computed from a graph.
std::optional<double> defaultOutputDeviceLatencyMilliseconds(const PipeWireGraph &graph);

} // namespace voxlane

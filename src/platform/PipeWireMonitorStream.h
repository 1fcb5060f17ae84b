#pragma once

#include "platform/PipeWireCaptureStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace voxlane {

// One playback stream of ours, sent to a chosen sink (the session manager links it there and
// never moves it elsewhere). Used to let the user hear an input while it is captured.
//
// Threads: start/stop from any thread but the PipeWire loop thread, one at a time. The fill
// handler runs on PipeWire's real-time data thread: it must not block, lock or allocate.
class PipeWireMonitorStream
{
public:
    // Writes up to `frames` interleaved frames to `out`; returns how many it wrote (the rest of
    // the cycle is silence).
    using FillHandler = std::function<std::uint32_t(float *out, std::uint32_t frames)>;

    PipeWireMonitorStream(std::string targetNodeName, PipeWireStreamFormat format, FillHandler fill);
    ~PipeWireMonitorStream(); // stops
    PipeWireMonitorStream(const PipeWireMonitorStream &) = delete;
    PipeWireMonitorStream &operator=(const PipeWireMonitorStream &) = delete;

    // 0 once the daemon has accepted the stream, or a negative errno (nothing stays behind).
    int start();
    // After it returns the fill handler never runs. Safe to repeat.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace voxlane

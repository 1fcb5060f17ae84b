#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlane {

// What feeds a capture stream. Our stream never connects on its own (node.autoconnect=false); it
// links itself to the source's ports and follows them while they come and go.
struct PipeWireCaptureSource
{
    enum class Kind {
        NodePorts,     // every audio output port of one node (a device), channel by channel
        ClientStreams, // every audio output port of every playback stream of some clients, mixed to the stream's channels
    };
    Kind kind = Kind::NodePorts;
    std::uint32_t nodeId = 0;
    std::vector<std::uint32_t> clientIds;
    // The objects' serials when they were chosen (0: not checked). Ids are reused once an object
    // is gone; a serial is not, so a newcomer under an old id is never linked.
    std::uint64_t nodeSerial = 0;
    std::vector<std::uint64_t> clientSerials; // parallel to clientIds

    static PipeWireCaptureSource nodePorts(std::uint32_t nodeId, std::uint64_t serial = 0)
    {
        PipeWireCaptureSource source;
        source.nodeId = nodeId;
        source.nodeSerial = serial;
        return source;
    }
    static PipeWireCaptureSource clientStreams(std::vector<std::uint32_t> ids, std::vector<std::uint64_t> serials = {})
    {
        PipeWireCaptureSource source;
        source.kind = Kind::ClientStreams;
        source.clientIds = std::move(ids);
        source.clientSerials = std::move(serials);
        return source;
    }
};

// The format of our streams: 32-bit float, interleaved, at `rate`, one channel per position
// ("FL", "FR", "MONO", "AUX0", ...).
struct PipeWireStreamFormat
{
    std::uint32_t rate = 0;
    std::vector<std::string> positions;
    std::uint32_t channels() const { return static_cast<std::uint32_t>(positions.size()); }
};

// One input stream of ours in the PipeWire graph, with the links that feed it.
//
// Threads: create/start/stop from any thread but the PipeWire loop thread, one at a time. The
// process handler runs on PipeWire's real-time data thread: it must not block, lock or allocate.
class PipeWireCaptureStream
{
public:
    // A cycle's audio: `frames` (> 0) interleaved frames, the first one captured at
    // `firstFrameTimeNs` on the monotonic clock.
    using ProcessHandler = std::function<void(const float *samples, std::uint32_t frames, std::uint64_t firstFrameTimeNs)>;
    // A cycle whose data does not fit the format (called on the data thread; cheap).
    using MismatchHandler = std::function<void()>;
    // Frames of graph cycles the stream was not run for: the graph's clock advanced further
    // between two cycles of ours with audio than the audio we were handed (a wake-up too late for
    // a cycle; or a driver late itself, whose clock jumps without anything lost). Gaps over a
    // second are a graph that paused, and are not reported. `wokeLateNs`: how long after the first
    // cycle it missed had begun the data thread woke (a wake-up delayed beyond a cycle is what
    // loses one). Called on the data thread before the cycle's audio; cheap.
    using MissedHandler = std::function<void(std::uint64_t frames, std::uint64_t wokeLateNs)>;

    struct Handlers
    {
        ProcessHandler process;
        MismatchHandler mismatch;
        MissedHandler missed;
    };

    // nodeName and description: how the stream shows in the graph.
    PipeWireCaptureStream(std::string nodeName, std::string description, PipeWireStreamFormat format,
                          PipeWireCaptureSource source, Handlers handlers);
    ~PipeWireCaptureStream(); // stops
    PipeWireCaptureStream(const PipeWireCaptureStream &) = delete;
    PipeWireCaptureStream &operator=(const PipeWireCaptureStream &) = delete;

    // Creates the stream, waits until its ports exist and links them to the source. 0, or a
    // negative errno; after a failure nothing stays in the graph.
    int start();
    // Removes the links and the stream. After it returns no handler runs. Safe to repeat.
    void stop();

    std::uint32_t nodeId() const;
    const std::string &nodeName() const { return m_nodeName; }
    // Links that exist right now (for tests and diagnostics).
    std::size_t linkCount() const;

    struct Impl;

private:
    std::string m_nodeName;
    std::string m_description;
    std::unique_ptr<Impl> d;
};

// Which of a stereo stream's channels an application channel is mixed into: 1 left, 2 right,
// 3 both (centre, LFE, mono and unknown positions).
int stereoMixTargets(const std::string &position);

} // namespace voxlane

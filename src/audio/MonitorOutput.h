#pragma once

#include "audio/AudioCaptureError.h"
#include "audio/PcmBuffer.h"
#include "model/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane {

template<class T> class AudioRingBuffer;
class PipeWireMonitorStream;

// Plays captured audio on a chosen output device while it is captured. Buffers go into a
// lock-free ring that the playback stream's real-time callback empties; playback starts once
// 50 ms are waiting and restarts that way after running dry, so that a late buffer is heard as a
// short gap rather than as crackle. A full ring drops the newest audio.
//
// Threads: start/stop on the capture session's control thread or the thread that reconfigures
// the monitor; schedule() on one thread at a time (the input's worker).
class MonitorOutput
{
public:
    // Fails with coreAudio("モニター出力の開始", status): -ENOENT when the device does not exist, or
    // the daemon's error. `format` is the capture format (32-bit float).
    static Result<std::unique_ptr<MonitorOutput>, AudioCaptureError> start(std::uint32_t outputDeviceID,
                                                                           const AudioFormat &format);
    ~MonitorOutput(); // stops

    // Queues a copy of the buffer for playback. Buffers of another format are ignored.
    void schedule(const PcmBuffer &buffer);
    void stop();

    // Frames that were queued, and those the ring had no room for.
    std::uint64_t scheduledFrames() const { return m_scheduledFrames; }
    std::uint64_t droppedFrames() const { return m_droppedFrames; }

private:
    MonitorOutput() = default;

    AudioFormat m_format;
    std::unique_ptr<AudioRingBuffer<float>> m_ring;
    std::unique_ptr<PipeWireMonitorStream> m_stream;
    std::vector<float> m_interleaved; // the worker's scratch for planar buffers
    std::atomic<bool> m_playing{false}; // touched by the real-time callback only
    std::atomic<std::uint64_t> m_scheduledFrames{0};
    std::atomic<std::uint64_t> m_droppedFrames{0};
};

} // namespace voxlane

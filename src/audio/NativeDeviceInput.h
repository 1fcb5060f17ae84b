#pragma once

#include "audio/AudioCaptureError.h"
#include "audio/PcmBuffer.h"
#include "model/Result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <thread>
#include <vector>

namespace voxlane {

class KeptCaptureRing;
class PipeWireCaptureStream;
class ProcessTapCapture;

// What keeps the audio waiting for an input's worker for a kill: the recording it goes to (the
// recorder's keptAudioPath(); empty: nothing kept) and what the recording does to it, read by the
// real-time callback for each cycle (both outlive the input).
struct CaptureKeeping
{
    QString recordingPath;
    const std::atomic<bool> *muted = nullptr;
    const std::atomic<float> *gainDecibels = nullptr;
};

// Opens one audio input: a device node, or an application tap. A capture stream of ours is linked
// to the source; PipeWire's real-time callback only copies each cycle into a lock-free ring, and
// the input's own worker thread "capture-input" hands every cycle on as one PCM buffer in
// `format()` (32-bit float, interleaved) with its capture time. The input watches the source's
// format: a change (another rate or channel count, or the device disappearing) stops it from
// handing on cycles and is reported once. Started for a recording (Keeping), the ring is a file
// that a kill leaves behind (KeptCaptureRing): the audio still waiting for the worker is added to
// the recording at the next start, after what the recorder received (each buffer is handed on
// with its mark, which the recorder keeps with it).
//
// Threads: create/start/stop on the capture session's control thread. The buffer handler and the
// format-change handler run on the worker thread, never at the same time.
class NativeDeviceInput
{
public:
    // captureTimeSeconds: when the buffer's first frame was captured, in seconds of monotonic
    // system uptime (systemUptimeSeconds()). captureMark: the KeptCaptureRing mark of the audio
    // handed on through this buffer (0 when nothing is kept).
    using BufferHandler = std::function<void(const PcmBuffer &buffer, double captureTimeSeconds, std::uint64_t captureMark)>;
    using FormatChangedHandler = std::function<void()>;

    // What the real-time callback did so far. It never waits: a cycle that finds the ring full is
    // dropped and counted.
    struct Stats
    {
        std::uint64_t cycles = 0;
        std::uint64_t droppedCycles = 0;
        std::uint64_t longestCallbackNanoseconds = 0;
        std::uint64_t framesReceived = 0; // by the callback, dropped cycles included
        std::uint64_t framesHandedOn = 0; // by the worker, as buffers
    };

    // A device node's input. Fails with inputDeviceMismatch for id 0, coreAudio("入力形式の取得")
    // when the node cannot be read (gone: -ENOENT), invalidFormat when it is no audio source or
    // has no channels.
    static Result<std::unique_ptr<NativeDeviceInput>, AudioCaptureError> create(std::uint32_t deviceID);
    // An application's audio through its tap; the format is the tap's. Fails with invalidFormat
    // when the tap is destroyed or has no valid format.
    static Result<std::unique_ptr<NativeDeviceInput>, AudioCaptureError> create(const ProcessTapCapture &tap);
    ~NativeDeviceInput(); // stops

    const AudioFormat &format() const { return m_format; }

    using Keeping = CaptureKeeping;

    // Links the stream and starts handing on cycles. Fails with coreAudio("入力の開始", status);
    // after a failure nothing stays installed.
    Result<void, AudioCaptureError> start(FormatChangedHandler formatChanged, BufferHandler buffer, Keeping keeping = {});
    // Stops the stream, hands on what the ring still holds, ends the worker and removes the ring's
    // file. Safe to repeat.
    void stop();

    Stats stats() const;
    // When the real-time callback last took audio into the ring (seconds of system uptime; 0:
    // none yet). Any thread.
    double lastAudioTakenAt() const;
    // Our capture stream's node id while started (for diagnostics and tests).
    std::uint32_t streamNodeID() const;

    struct Shared;

private:
    NativeDeviceInput() = default;
    void runWorker();

    std::uint32_t m_deviceID = 0;
    std::uint64_t m_deviceSerial = 0;
    bool m_isTap = false;
    std::vector<std::uint32_t> m_tapClients;
    std::vector<std::uint64_t> m_tapClientSerials;
    std::string m_nodeName;
    std::string m_description;
    std::vector<std::string> m_positions;
    AudioFormat m_format;

    std::shared_ptr<Shared> m_shared; // what the real-time callback and the format watch touch
    std::unique_ptr<PipeWireCaptureStream> m_stream;
    int m_listenerToken = 0;
    FormatChangedHandler m_formatChanged;
    BufferHandler m_buffer;
    std::unique_ptr<std::thread> m_worker;
};

} // namespace voxlane

#pragma once

#include "audio/AudioApplication.h"
#include "audio/AudioCaptureError.h"
#include "audio/AudioDevice.h"
#include "audio/CapturePipeline.h"
#include "audio/CapturedAudioChunk.h"
#include "audio/NativeDeviceInput.h"
#include "audio/PcmBuffer.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace voxlane {

class MonitorOutput;
class ProcessTapCapture;
class SerialQueue;
class SilenceHeartbeat;
class WebRTCEchoCancellationProcessor;

// What a capture session captures: a device's input (an audio source node), or the audio of one
// application (all its PipeWire clients' playback streams, mixed to stereo).
struct CaptureSource
{
    enum class Kind { Device, Application };

    Kind kind = Kind::Device;
    std::uint32_t deviceID = 0;                  // Device: the node id (AudioDevice::id)
    std::vector<std::uint32_t> processObjectIDs; // Application: AudioApplication::processObjectIDs
    QString name;                                // Application: its display name

    static CaptureSource device(std::uint32_t deviceID) { return {Kind::Device, deviceID, {}, {}}; }
    static CaptureSource application(std::vector<std::uint32_t> processObjectIDs, QString name)
    {
        return {Kind::Application, 0, std::move(processObjectIDs), std::move(name)};
    }
    friend bool operator==(const CaptureSource &, const CaptureSource &) = default;
};

// The three values the capture-health watchdog reads, taken together.
struct CaptureHealthState
{
    bool expectedToBeRunning = false;
    bool configurationChangedAfterAudioStarted = false;
    std::int64_t consecutiveConversionFailures = 0;
};

// Why start failed: the capture path's own error, or what the caller's prepare failed with.
struct AudioCaptureStartError
{
    std::optional<AudioCaptureError> captureError;
    QString prepareError; // when captureError is none

    QString description() const { return captureError ? captureError->description() : prepareError; }
};

// Captures one input of a live recognition. Every buffer the input delivers passes one fixed
// pipeline (CapturePipeline) on the input's worker thread: it is handed as far-end audio to the
// echo cancellers of other inputs, passed through this input's own echo canceller, converted to
// 16 kHz mono PCM16, silenced or amplified, metered and delivered as one CapturedAudioChunk of the
// buffer's length, without a heap allocation once the first buffers have passed (the chunk's
// buffers come from the pipeline's pools and go back when the callback lets them go).
// Around it: a silence heartbeat that delivers synthetic silence while the input is quiet, an
// optional monitor output (device inputs only), a health state for the watchdog, and an in-place
// restart of the input for recovery.
//
// Threads: start, stop and restart block for a moment (they wait for PipeWire) and must run one at
// a time; the orchestration runs them on controlQueue(). The setters, configureMonitorOutput and
// healthState may be called from any thread. The callback runs on the input's worker thread (real
// audio), the heartbeat thread (synthetic silence) and the thread running stop or restart (the
// echo canceller's last frames) — possibly at the same time, so it must be thread-safe; it must
// not wait for a stop or restart of its own session.
class AudioCaptureSession
{
public:
    using Callback = std::function<void(CapturedAudioChunk &&chunk)>;
    // Called with the capture format once per start (not on restart); the caller makes its
    // recorder for that format here. An error text makes start fail.
    using Prepare = std::function<Result<void, QString>(const AudioFormat &captureFormat)>;
    using EchoCanceller = std::shared_ptr<WebRTCEchoCancellationProcessor>;

    explicit AudioCaptureSession(Callback callback);
    ~AudioCaptureSession(); // stops

    // On return without an error the input runs and chunks flow. On failure the session is
    // stopped. The capture format is the echo canceller's output format when there is one, else
    // the input's format.
    Result<void, AudioCaptureStartError> start(const CaptureSource &source,
                                               std::optional<std::uint32_t> monitorOutputDeviceID,
                                               EchoCanceller echoCancellationProcessor,
                                               std::vector<EchoCanceller> echoCancellationReferences, Prepare prepare);
    // Back to the initial state; never fails; safe on a stopped session. The echo canceller's last
    // frames are delivered before it returns.
    void stop();
    // Reopens the input (remaking an application's tap) with the same source, echo cancellers and
    // monitor device. Fails with formatChanged when the input now has another capture format; on
    // any failure no input runs and expectedToBeRunning is false.
    Result<void, AudioCaptureError> restartDeviceInput();
    // Rebuilds the monitor output on the given output device (none: no monitor). Only a started
    // device input gets one; otherwise a running monitor is only stopped. On failure the session
    // runs on without monitor output.
    Result<void, AudioCaptureError> configureMonitorOutput(std::optional<std::uint32_t> deviceID);

    // The recording the input's audio goes to (its recorder's keptAudioPath()), called from
    // Prepare: what waits for the input's worker is then kept for a kill with that recording's
    // audio (NativeDeviceInput::Keeping), until stop. Not with an echo canceller (the recording's
    // format is then the canceller's, not the input's).
    void keepWaitingAudioFor(const QString &recordingPath);

    void setInputMuted(bool muted);
    // The caller keeps it within 0...18 dB; a negative value is stored as 0.
    void setRecognitionGainDecibels(double decibels);
    void setOutputMuted(bool muted);
    CaptureHealthState healthState() const;

    SerialQueue &controlQueue();
    // The running input's real-time counters: on the control thread, or on any thread while the
    // session runs without a start, stop or restart under way (the input does not change then).
    NativeDeviceInput::Stats inputStats() const;
    std::optional<AudioFormat> captureFormat() const;

private:
    Result<void, AudioCaptureStartError> startCapture(std::optional<std::uint32_t> monitorOutputDeviceID,
                                                      const Prepare *prepare);
    class PipelineReceiver;
    void processBuffer(const PcmBuffer &buffer, double captureTimeSeconds, std::uint64_t captureMark);
    CapturePipeline::Settings pipelineSettings() const;
    void countConversionFailure();
    void silenceHeartbeatTick(const AudioFormat &format, double now);
    void flushEchoCanceller();
    void stopMonitorLocked();

    const Callback m_callback;
    std::unique_ptr<SerialQueue> m_controlQueue;

    // Control thread only (the worker reads the pipeline fields while the input runs; they change
    // only while it is stopped).
    std::unique_ptr<NativeDeviceInput> m_deviceInput;
    std::optional<CaptureSource> m_captureSource;
    std::unique_ptr<ProcessTapCapture> m_processTap;
    std::unique_ptr<CapturePipeline> m_pipeline; // the per-buffer work, run by the worker
    std::unique_ptr<PipelineReceiver> m_pipelineReceiver;
    EchoCanceller m_echoCancellationProcessor;
    std::vector<EchoCanceller> m_echoCancellationReferences;
    std::optional<std::uint32_t> m_selectedMonitorOutputDeviceID;

    mutable std::mutex m_inputStateLock; // guards m_inputMuted, m_recognitionGainDecibels
    bool m_inputMuted = false;
    double m_recognitionGainDecibels = 0;
    // The same for the input's real-time callback, which stores them with the audio it keeps.
    std::atomic<bool> m_keptMuted{false};
    std::atomic<float> m_keptGainDecibels{0};
    QString m_keptFor; // control thread only

    mutable std::mutex m_monitorStateLock; // guards the monitor, m_outputMuted, m_monitorOutputAllowed, m_captureFormat
    std::unique_ptr<MonitorOutput> m_monitorOutput;
    bool m_outputMuted = false;
    bool m_monitorOutputAllowed = false;
    std::optional<AudioFormat> m_captureFormat; // kept across a restart

    mutable std::mutex m_healthStateLock; // guards the three health fields
    bool m_expectedToBeRunning = false;
    bool m_configurationChangedAfterAudioStarted = false;
    std::int64_t m_consecutiveConversionFailures = 0;

    std::unique_ptr<SilenceHeartbeat> m_silenceHeartbeat; // its state has its own lock
};

struct InputConfiguration;

// Where an input's configuration points among the sources listed now: the capture source for its
// `sourceID` (a device uid for a device input, an application bundleID for an application input)
// and the output device for its `outputDeviceUID`. None when no source is chosen or the chosen one
// is not listed; an output device that is not listed means no monitor output.
struct CaptureInputTarget
{
    CaptureSource source;
    std::optional<std::uint32_t> monitorOutputDeviceID;
};
std::optional<CaptureInputTarget> captureInputTarget(const InputConfiguration &input,
                                                     const std::vector<AudioDevice> &inputDevices,
                                                     const std::vector<AudioDevice> &outputDevices,
                                                     const std::vector<AudioApplication> &applications);

} // namespace voxlane

#pragma once

#include "audio/PcmBuffer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace voxlane {

class SampleRateConverter;
struct EchoCancellerInstance;

struct WebRTCEchoCancellationError
{
    enum class Kind { InitializationFailed };
    Kind kind = Kind::InitializationFailed;
    QString description() const { return QStringLiteral("WebRTC AEC3を初期化できませんでした。"); }
    friend bool operator==(const WebRTCEchoCancellationError &, const WebRTCEchoCancellationError &) = default;
};

// Seconds of monotonic system uptime (CLOCK_MONOTONIC): the time base of capture times and of
// the echo canceller's far-end timing.
double systemUptimeSeconds();

// Converts buffers of any format to 48 kHz mono 32-bit float, keeping its filter state from one
// buffer to the next; a buffer of another format than the last makes a new converter. Not
// synchronised; used under the echo cancellation processor's lock.
class MonoFloatConverter
{
public:
    MonoFloatConverter();
    ~MonoFloatConverter();

    // Makes the converter for a format ahead of the first buffer (so the audio thread need not).
    void prepare(const AudioFormat &format);
    // A new converter for the current format: the filter state starts afresh.
    void restart();
    // The converted samples, valid until the next call; empty when the buffer cannot be converted.
    const std::vector<float> &convert(const PcmBuffer &buffer);

private:
    std::optional<AudioFormat> m_sourceFormat;
    std::unique_ptr<SampleRateConverter> m_converter;
    std::vector<float> m_output;
};

// Removes from one live input the echo of audio that is being played. The capture sessions of
// other inputs hand it their buffers as far-end signal (processRender); the capture session of its
// own input passes that input's buffers through it (processCapture) before conversion to 16 kHz.
// Buffers of any format are converted to 48 kHz mono float, cut into 480-sample (10 ms) frames and
// fed to the echo canceller; processed audio comes back in outputFormat(). The newest
// captureHoldback of capture audio is kept back so that the far end can arrive first. The stream
// delay reported to the canceller is estimated from the output latency, the age of the captured
// buffer and the audio waiting here, and smoothed.
//
// Threads: processRender runs on the capture-input threads of the inputs that reference this
// processor, processCapture on its own input's capture-input thread, flushCapture and reset on the
// thread that stops or restarts that input. Each holds one lock (stateLock) for its whole work,
// including the calls into the echo canceller (lock order: stateLock, then the canceller's own).
// With the formats prepared, processing allocates only the returned buffer, and none when a pool
// is given and has a free block.
class WebRTCEchoCancellationProcessor
{
public:
    struct Options
    {
        // A fixed output latency; when none, the default output device's latency is read at
        // creation and at every reset.
        std::optional<double> outputLatencyOverrideMilliseconds;
        double captureHoldbackMilliseconds = 150;
        // Reads the default output device's latency in ms (device, buffer and stream latencies);
        // nothing when there is no default output device or it cannot be read. When empty, or
        // when it gives nothing or 0, the output latency is 50 ms; values are limited to 500 ms.
        std::function<std::optional<double>()> defaultOutputLatencyMilliseconds;
        // System uptime in seconds; systemUptimeSeconds when empty (tests set their own).
        std::function<double()> uptimeSeconds;
        // Where returned buffers come from, when given.
        AudioBufferPool *pool = nullptr;
    };

    // Null, with the error, when the echo canceller cannot be made.
    static std::unique_ptr<WebRTCEchoCancellationProcessor> create(Options options,
                                                                  WebRTCEchoCancellationError *error = nullptr);
    ~WebRTCEchoCancellationProcessor();

    // 32-bit float, 48,000 Hz, one channel, not interleaved.
    static AudioFormat outputFormat() { return AudioFormat::float32(48000, 1); }

    // Optional: makes the converters for the formats that will arrive, off the audio thread.
    void prepareRenderFormat(const AudioFormat &format);
    void prepareCaptureFormat(const AudioFormat &format);

    // Far-end audio.
    void processRender(const PcmBuffer &buffer);
    // Near-end audio; captureTimeSeconds is the uptime at which the buffer's first frame was
    // captured, when known. Returns the processed frames that are ready, or a null buffer.
    PcmBuffer processCapture(const PcmBuffer &buffer, std::optional<double> captureTimeSeconds = std::nullopt);
    // The same into `output` (an outputFormat() buffer): as many ready frames as its capacity
    // takes (the rest wait for the next call); sets and returns its frame length, 0 when nothing
    // is ready. Allocates nothing once the formats are prepared.
    std::uint32_t processCapture(const PcmBuffer &buffer, PcmBuffer &output, std::optional<double> captureTimeSeconds);
    // Every whole capture frame still waiting, processed; fewer than 480 samples stay behind.
    PcmBuffer flushCapture();
    // The same into `output`, as much as its capacity takes; call again until it returns 0.
    std::uint32_t flushCapture(PcmBuffer &output);
    // Back to the state after creation (the output latency is read anew); resets the canceller.
    void reset();

    double outputLatencyMilliseconds() const;
    std::optional<double> smoothedStreamDelayMilliseconds() const;
    int captureHoldbackFrameCount() const { return m_captureHoldbackFrameCount; }

    static constexpr int kFrameSamples = 480;

private:
    struct Accumulator
    {
        std::vector<float> storage;
        std::size_t readIndex = 0;
        std::size_t available() const { return storage.size() - readIndex; }
        void append(const std::vector<float> &samples);
        // Copies the next frame into `frame` and advances.
        void take(float *frame);
        void clear();
    };

    explicit WebRTCEchoCancellationProcessor(Options options);
    double readOutputLatency() const;
    double uptime() const;
    long streamDelayMilliseconds(double rawMilliseconds);
    // Takes `frames` capture frames and processes them into a new output buffer.
    PcmBuffer processCaptureFrames(std::size_t frames, double captureAgeMilliseconds);
    // The same into `out` (room for frames × 480 samples).
    void processCaptureFramesInto(std::size_t frames, double captureAgeMilliseconds, float *out);
    // Converts and queues a capture buffer; the whole frames ready beyond the holdback.
    std::size_t queueCapture(const PcmBuffer &buffer, std::optional<double> captureTimeSeconds, double &captureAgeMilliseconds);

    const Options m_options;
    const int m_captureHoldbackFrameCount;
    mutable std::mutex m_stateLock; // guards every field below and every call into m_processor
    EchoCancellerInstance *m_processor = nullptr;
    MonoFloatConverter m_renderConverter;
    MonoFloatConverter m_captureConverter;
    Accumulator m_renderSamples;
    Accumulator m_captureSamples;
    bool m_hasReceivedRenderFrame = false;
    double m_lastRenderFrameAt = 0;
    double m_outputLatencyMilliseconds = 50;
    std::optional<double> m_smoothedStreamDelayMilliseconds;
    double m_lastDelayLogAt = 0;
    std::vector<float> m_frame;       // one frame taken from an accumulator
    std::vector<float> m_outputFrame; // the canceller's output for one capture frame
};

} // namespace voxlane

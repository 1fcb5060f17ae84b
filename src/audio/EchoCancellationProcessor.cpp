/*
 * Removes the echo of played audio from captured audio with the WebRTC canceller, which takes mono
 * 48 kHz float in frames of a fixed size. Render and capture buffers each pass through their own
 * converter into their own accumulator, which evens out buffer lengths that are no multiple of a
 * frame. Render frames go to the canceller as soon as they are whole; capture frames wait out the
 * holdback and then go in with an estimated delay. The two paths share the canceller and the
 * scratch frame m_frame, so the public methods that touch this state hold m_stateLock, and the
 * private helpers rely on their caller holding it.
 */
#include "EchoCancellationProcessor.h"

#include "platform/SampleRateConverter.h"
#include "platform/WebRtcEchoCanceller.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>

namespace voxlane {

// Info is the lowest level on by default, so the debug line about the stream delay appears only
// when the logging rules enable it.
Q_LOGGING_CATEGORY(lcEchoCancellation, "jp.fernhill-studios.voxlane.echo-cancellation", QtInfoMsg)

namespace {

constexpr double kOutputRate = 48000;
constexpr std::size_t kFrame = WebRTCEchoCancellationProcessor::kFrameSamples;
constexpr double kFallbackOutputLatencyMilliseconds = 50;
// Bounds the reported output latency, the age of a capture buffer and the final sum, each
// separately.
constexpr double kMaximumDelayMilliseconds = 500;

ConverterStreamFormat::Sample converterSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::Float32: return ConverterStreamFormat::Sample::Float32;
    case SampleFormat::Float64: return ConverterStreamFormat::Sample::Float64;
    case SampleFormat::Int16: return ConverterStreamFormat::Sample::Int16;
    case SampleFormat::Int32: return ConverterStreamFormat::Sample::Int32;
    }
    return ConverterStreamFormat::Sample::Float32;
}

} // namespace

// The monotonic clock does not jump when the wall clock is set. Capture times handed to
// processCapture must be on the same clock as uptime, because queueCapture subtracts one from the
// other.
double systemUptimeSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// MonoFloatConverter

MonoFloatConverter::MonoFloatConverter()
{
    m_output.reserve(8192);
}

MonoFloatConverter::~MonoFloatConverter() = default;

void MonoFloatConverter::prepare(const AudioFormat &format)
{
    // Remembered even when the format turns out unusable: convert then sees an unchanged format
    // with no converter and returns nothing, instead of trying to make one for each buffer.
    m_sourceFormat = format;
    m_converter.reset();
    if (!format.isValid() || format.channelCount > 64)
        return;
    // The limit of 64 channels above matches the plane array in convert. Mono counts as
    // interleaved, since one channel has the same layout either way.
    const ConverterStreamFormat in{converterSample(format.sampleFormat), int(std::lround(format.sampleRate)),
                                   format.channelCount, !format.interleaved && format.channelCount > 1};
    const ConverterStreamFormat out{ConverterStreamFormat::Sample::Float32, int(kOutputRate), 1, false};
    m_converter = SampleRateConverter::create(in, out);
}

void MonoFloatConverter::restart()
{
    if (m_sourceFormat)
        prepare(*m_sourceFormat);
}

// The returned reference is to m_output, which the next call overwrites, so the samples must be
// used or copied before then. A change of format makes a new converter and drops the old one's
// filter state.
const std::vector<float> &MonoFloatConverter::convert(const PcmBuffer &buffer)
{
    m_output.clear();
    if (buffer.isNull())
        return m_output;
    if (!m_sourceFormat || *m_sourceFormat != buffer.format())
        prepare(buffer.format());
    if (!m_converter || buffer.frameLength() == 0)
        return m_output;
    // Takes the larger of the computed length and the converter's own bound. For 441 frames at
    // 44.1 kHz the computed length is 480 + 64 = 544 samples.
    const std::size_t capacity = std::max<std::size_t>(
        std::size_t(std::ceil(double(buffer.frameLength()) * kOutputRate / buffer.format().sampleRate)) + 64,
        std::size_t(m_converter->maximumOutputFrames(int(buffer.frameLength()))));
    m_output.resize(capacity); // within the reserved size for every usual buffer
    std::array<const std::uint8_t *, 64> planes{};
    for (int i = 0; i < buffer.channelBufferCount(); ++i)
        planes[std::size_t(i)] = buffer.channelBytes(i);
    auto *out = reinterpret_cast<std::uint8_t *>(m_output.data());
    const int frames = m_converter->convert(planes.data(), int(buffer.frameLength()), &out, int(capacity));
    // Cuts the vector to what was really written. A zero or negative count leaves it empty, which
    // callers treat as no audio.
    m_output.resize(frames > 0 ? std::size_t(frames) : 0);
    return m_output;
}

// Accumulator

void WebRTCEchoCancellationProcessor::Accumulator::append(const std::vector<float> &samples)
{
    storage.insert(storage.end(), samples.begin(), samples.end());
}

void WebRTCEchoCancellationProcessor::Accumulator::take(float *frame)
{
    // There is no bounds check here: callers must first make sure that a whole frame is available.
    std::memcpy(frame, storage.data() + readIndex, kFrame * sizeof(float));
    readIndex += kFrame;
    // Consumed samples are dropped only in large steps, so copying stays amortised.
    if (readIndex >= 4800 && readIndex >= storage.size() / 2) {
        // At least half of the storage has been read at this point, so the erase moves no more
        // samples than it drops: with 4800 read of 9600, the other 4800 move to the front.
        storage.erase(storage.begin(), storage.begin() + std::ptrdiff_t(readIndex));
        readIndex = 0;
    }
}

void WebRTCEchoCancellationProcessor::Accumulator::clear()
{
    storage.clear();
    readIndex = 0;
}

// WebRTCEchoCancellationProcessor

WebRTCEchoCancellationProcessor::WebRTCEchoCancellationProcessor(Options options)
    : m_options(std::move(options)),
      m_captureHoldbackFrameCount(int(std::round(std::max(m_options.captureHoldbackMilliseconds, 0.0) * kOutputRate / 1000.0)))
{
    // Room for a few seconds of waiting audio before the accumulators ever grow.
    m_renderSamples.storage.reserve(48000 * 4);
    // The holdback counts samples at 48 kHz, not canceller frames: 20 ms gives 960, and a negative
    // setting gives 0. Four seconds of room come on top of it.
    m_captureSamples.storage.reserve(std::size_t(m_captureHoldbackFrameCount) + 48000 * 4);
    m_frame.resize(kFrame);
    m_outputFrame.resize(kFrame);
}

std::unique_ptr<WebRTCEchoCancellationProcessor> WebRTCEchoCancellationProcessor::create(Options options,
                                                                                         WebRTCEchoCancellationError *error)
{
    std::unique_ptr<WebRTCEchoCancellationProcessor> processor(new WebRTCEchoCancellationProcessor(std::move(options)));
    processor->m_processor = echo_canceller_create(48000);
    // Scratch buffers and accumulator steps are sized by kFrame, so a canceller with another chunk
    // length is refused.
    if (!processor->m_processor || echo_canceller_frames_per_chunk(processor->m_processor) != kFrame) {
        if (error)
            *error = WebRTCEchoCancellationError{};
        return nullptr; // the destructor destroys a half-made instance
    }
    // Read here and again in reset, not per buffer; a changed output latency takes effect only
    // after a reset.
    processor->m_outputLatencyMilliseconds = processor->readOutputLatency();
    return processor;
}

WebRTCEchoCancellationProcessor::~WebRTCEchoCancellationProcessor()
{
    echo_canceller_destroy(m_processor);
}

double WebRTCEchoCancellationProcessor::readOutputLatency() const
{
    // The override is returned unchecked and uncapped, though streamDelayMilliseconds still clamps
    // the sum it goes into.
    if (m_options.outputLatencyOverrideMilliseconds)
        return *m_options.outputLatencyOverrideMilliseconds;
    std::optional<double> latency;
    if (m_options.defaultOutputLatencyMilliseconds)
        latency = m_options.defaultOutputLatencyMilliseconds();
    // The negated comparison also catches NaN, so a missing, zero, negative or NaN latency becomes
    // 50 ms.
    if (!latency || !(*latency > 0))
        return kFallbackOutputLatencyMilliseconds;
    return std::min(*latency, kMaximumDelayMilliseconds);
}

double WebRTCEchoCancellationProcessor::uptime() const
{
    return m_options.uptimeSeconds ? m_options.uptimeSeconds() : systemUptimeSeconds();
}

void WebRTCEchoCancellationProcessor::prepareRenderFormat(const AudioFormat &format)
{
    std::lock_guard lock(m_stateLock);
    m_renderConverter.prepare(format);
}

void WebRTCEchoCancellationProcessor::prepareCaptureFormat(const AudioFormat &format)
{
    std::lock_guard lock(m_stateLock);
    m_captureConverter.prepare(format);
}

void WebRTCEchoCancellationProcessor::processRender(const PcmBuffer &buffer)
{
    std::lock_guard lock(m_stateLock);
    const std::vector<float> &samples = m_renderConverter.convert(buffer);
    if (samples.empty())
        return;
    m_renderSamples.append(samples);
    while (m_renderSamples.available() >= kFrame) {
        m_renderSamples.take(m_frame.data());
        // Only a frame the canceller accepts opens the one-second window in which capture frames
        // are processed. A remainder shorter than a frame waits for the next buffer.
        if (echo_canceller_process_render(m_processor, m_frame.data(), kFrame) == 0) {
            m_hasReceivedRenderFrame = true;
            m_lastRenderFrameAt = uptime();
        }
    }
}

// Adds the converted buffer to the waiting samples and returns how many whole frames may be taken
// now, without taking them. The caller must hold m_stateLock.
std::size_t WebRTCEchoCancellationProcessor::queueCapture(const PcmBuffer &buffer, std::optional<double> captureTimeSeconds,
                                                          double &captureAgeMilliseconds)
{
    const std::vector<float> &samples = m_captureConverter.convert(buffer);
    if (samples.empty())
        return 0;
    m_captureSamples.append(samples);

    captureAgeMilliseconds = 0;
    if (captureTimeSeconds && buffer.format().sampleRate > 0) {
        // The age runs from the buffer's last sample: 480 frames at 48 kHz captured at 10.00 s end
        // at 10.01 s, so at 10.03 s they are 20 ms old.
        const double endOfBuffer = *captureTimeSeconds + double(buffer.frameLength()) / buffer.format().sampleRate;
        captureAgeMilliseconds = std::clamp((uptime() - endOfBuffer) * 1000.0, 0.0, kMaximumDelayMilliseconds);
    }
    const std::size_t holdback = std::size_t(m_captureHoldbackFrameCount);
    const std::size_t available = m_captureSamples.available();
    // Tested before the subtraction, which would wrap around in unsigned arithmetic. With a
    // holdback of 960 and frames of 480, 1439 waiting samples release nothing and 1440 release one
    // frame.
    if (available < holdback + kFrame)
        return 0;
    return (available - holdback) / kFrame;
}

PcmBuffer WebRTCEchoCancellationProcessor::processCapture(const PcmBuffer &buffer, std::optional<double> captureTimeSeconds)
{
    std::lock_guard lock(m_stateLock);
    double age = 0;
    const std::size_t frames = queueCapture(buffer, captureTimeSeconds, age);
    if (frames == 0)
        return {};
    return processCaptureFrames(frames, age);
}

std::uint32_t WebRTCEchoCancellationProcessor::processCapture(const PcmBuffer &buffer, PcmBuffer &output,
                                                              std::optional<double> captureTimeSeconds)
{
    // Emptied first, so that a return without frames does not leave the previous call's length
    // behind.
    output.setFrameLength(0);
    if (output.isNull() || output.format() != outputFormat())
        return 0;
    std::lock_guard lock(m_stateLock);
    double age = 0;
    // The buffer is queued whatever room the output has; frames beyond its capacity stay in the
    // accumulator for a later call.
    const std::size_t frames = std::min<std::size_t>(queueCapture(buffer, captureTimeSeconds, age),
                                                     output.frameCapacity() / kFrame);
    if (frames == 0)
        return 0;
    processCaptureFramesInto(frames, age, output.channel<float>(0));
    output.setFrameLength(std::uint32_t(frames * kFrame));
    return output.frameLength();
}

PcmBuffer WebRTCEchoCancellationProcessor::flushCapture()
{
    std::lock_guard lock(m_stateLock);
    // The holdback is ignored here, so held frames come out too. A last part shorter than a frame
    // stays queued.
    const std::size_t frames = m_captureSamples.available() / kFrame;
    if (frames == 0)
        return {};
    return processCaptureFrames(frames, 0);
}

std::uint32_t WebRTCEchoCancellationProcessor::flushCapture(PcmBuffer &output)
{
    output.setFrameLength(0);
    if (output.isNull() || output.format() != outputFormat())
        return 0;
    std::lock_guard lock(m_stateLock);
    const std::size_t frames = std::min<std::size_t>(m_captureSamples.available() / kFrame, output.frameCapacity() / kFrame);
    if (frames == 0)
        return 0;
    processCaptureFramesInto(frames, 0, output.channel<float>(0));
    output.setFrameLength(std::uint32_t(frames * kFrame));
    return output.frameLength();
}

PcmBuffer WebRTCEchoCancellationProcessor::processCaptureFrames(std::size_t frames, double captureAgeMilliseconds)
{
    PcmBuffer result = PcmBuffer::make(outputFormat(), std::uint32_t(frames * kFrame), m_options.pool);
    if (result.isNull()) {
        // The frames are taken all the same, so that the stream keeps moving.
        for (std::size_t i = 0; i < frames; ++i)
            m_captureSamples.take(m_frame.data());
        return {};
    }
    result.setFrameLength(std::uint32_t(frames * kFrame));
    processCaptureFramesInto(frames, captureAgeMilliseconds, result.channel<float>(0));
    return result;
}

void WebRTCEchoCancellationProcessor::processCaptureFramesInto(std::size_t frames, double captureAgeMilliseconds, float *out)
{
    for (std::size_t i = 0; i < frames; ++i) {
        m_captureSamples.take(m_frame.data());
        // Counts the frame just taken and the samples behind it, since the capture age is measured
        // from the newest sample. Three waiting frames of 480 samples give 30, 20 and 10 ms in
        // turn.
        const double queuedMilliseconds = double(m_captureSamples.available() + kFrame) / kOutputRate * 1000.0;
        // Worked out for passed-through frames as well, so the smoothed delay stays current when
        // render audio returns.
        const long delay = streamDelayMilliseconds(m_outputLatencyMilliseconds + captureAgeMilliseconds + queuedMilliseconds);
        const float *frame = m_frame.data();
        // Without a render frame in the last second there is no echo to remove, and the captured
        // frame is copied out unchanged. The same happens when the canceller reports an error.
        if (m_hasReceivedRenderFrame && uptime() < m_lastRenderFrameAt + 1.0) {
            if (echo_canceller_process_capture(m_processor, m_frame.data(), m_outputFrame.data(), kFrame,
                                               std::int32_t(delay))
                == 0)
                frame = m_outputFrame.data();
        }
        std::memcpy(out + i * kFrame, frame, kFrame * sizeof(float));
    }
}

long WebRTCEchoCancellationProcessor::streamDelayMilliseconds(double rawMilliseconds)
{
    double d = std::clamp(rawMilliseconds, 0.0, kMaximumDelayMilliseconds);
    // Each new value weighs a tenth, so one late buffer hardly moves the delay: 80 ms followed by
    // a raw 100 ms gives 82 ms. The first value is taken as it is.
    if (m_smoothedStreamDelayMilliseconds)
        d = 0.1 * d + 0.9 * *m_smoothedStreamDelayMilliseconds;
    m_smoothedStreamDelayMilliseconds = d;
    const long result = std::lround(d);
    const double now = uptime();
    if (now >= m_lastDelayLogAt + 5.0) {
        m_lastDelayLogAt = now;
        qCDebug(lcEchoCancellation, "AEC stream delay: %ld ms; output latency: %ld ms", result,
                std::lround(m_outputLatencyMilliseconds));
    }
    return result;
}

void WebRTCEchoCancellationProcessor::reset()
{
    std::lock_guard lock(m_stateLock);
    // Fresh converters without filter state, made here for the formats seen so far so that the
    // audio threads need not.
    m_renderConverter.restart();
    m_captureConverter.restart();
    m_renderSamples.clear();
    m_captureSamples.clear();
    // Capture passes through unprocessed again until a new render frame is accepted.
    m_hasReceivedRenderFrame = false;
    m_lastRenderFrameAt = 0;
    // The latency callback runs with m_stateLock held here, so a slow one holds up both audio
    // paths.
    m_outputLatencyMilliseconds = readOutputLatency();
    m_smoothedStreamDelayMilliseconds.reset();
    m_lastDelayLogAt = 0;
    echo_canceller_reset(m_processor);
}

double WebRTCEchoCancellationProcessor::outputLatencyMilliseconds() const
{
    std::lock_guard lock(m_stateLock);
    return m_outputLatencyMilliseconds;
}

// Empty until the first capture frame has been taken after creation or a reset.
std::optional<double> WebRTCEchoCancellationProcessor::smoothedStreamDelayMilliseconds() const
{
    std::lock_guard lock(m_stateLock);
    return m_smoothedStreamDelayMilliseconds;
}

} // namespace voxlane

/*
 * Sizes the working buffers and the two pools once in create, then runs each buffer along one
 * path. process hands the untouched input to the echo references first, then sends either that
 * input or the canceller's output to deliver. There the audio is converted, copied into pooled
 * buffers, muted or amplified, metered and moved to the receiver. flush sends what the canceller
 * still holds down the same path. m_cancelled and m_converted are overwritten from call to call,
 * which is why a chunk gets copies.
 */
#include "audio/CapturePipeline.h"

#include "audio/EchoCancellationProcessor.h"
#include "audio/PcmConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxlane {

CapturePipeline::CapturePipeline(Options options) : m_options(std::move(options)) {}

CapturePipeline::~CapturePipeline() = default;

Result<std::unique_ptr<CapturePipeline>, AudioCaptureError> CapturePipeline::create(Options options)
{
    std::unique_ptr<CapturePipeline> pipeline(new CapturePipeline(std::move(options)));
    CapturePipeline &p = *pipeline;
    const Options &o = p.m_options;
    p.m_captureFormat = o.echoCanceller ? WebRTCEchoCancellationProcessor::outputFormat() : o.inputFormat;
    auto converter = PCM16Converter::create(p.m_captureFormat);
    if (!converter)
        return std::move(converter).error();
    // With an echo canceller the converter was made for the canceller's output, so its success
    // says nothing about the input format. The sample rate is a divisor below, so the check has to
    // come first.
    if (!o.inputFormat.isValid())
        return AudioCaptureError::of(AudioCaptureError::Kind::InvalidFormat);
    p.m_converter = std::move(converter).value();

    // The longest captured buffer: an input buffer, or what the echo canceller makes of one (its
    // 48 kHz conversion and a frame or two it had waiting).
    const std::uint32_t largest = std::max<std::uint32_t>(o.largestBufferFrames, 1);
    std::uint32_t capturedFrames = largest;
    if (o.echoCanceller) {
        const auto frame = std::uint32_t(WebRTCEchoCancellationProcessor::kFrameSamples);
        const auto converted = std::uint32_t(std::ceil(double(largest) * 48000.0 / o.inputFormat.sampleRate)) + 64;
        // Rounds up to whole canceller frames. If a frame is 480 samples, 8192 input frames at 48
        // kHz give 8256 with the margin, 9216 with two waiting frames, and 9600 after rounding.
        capturedFrames = (converted + 2 * frame + frame - 1) / frame * frame;
        p.m_cancelled = PcmBuffer::make(p.m_captureFormat, capturedFrames);
        // Converters for the formats to come are made here rather than on the worker.
        o.echoCanceller->prepareCaptureFormat(o.inputFormat);
    }
    for (const auto &reference : o.echoReferences)
        reference->prepareRenderFormat(o.inputFormat);

    const std::uint32_t pcmFrames = PCM16Converter::outputCapacityFor(p.m_captureFormat, capturedFrames);
    const int chunks = std::max(o.pooledChunks, 1);
    p.m_nativePool = std::make_unique<AudioBufferPool>(
        std::size_t(capturedFrames) * std::size_t(p.m_captureFormat.bytesPerSample()) * std::size_t(p.m_captureFormat.channelCount),
        chunks);
    p.m_pcmPool = std::make_unique<AudioBufferPool>(std::size_t(pcmFrames) * 2, chunks);
    p.m_converted = PcmBuffer::make(AudioFormat::pcm16kMono(), pcmFrames);
    // m_cancelled is made only for an echo canceller; without one it stays null, and that is no
    // failure.
    if ((o.echoCanceller && p.m_cancelled.isNull()) || p.m_converted.isNull())
        return AudioCaptureError::of(AudioCaptureError::Kind::ConversionUnavailable);
    return pipeline;
}

void CapturePipeline::process(const PcmBuffer &buffer, std::optional<double> captureTimeSeconds, const Settings &settings,
                              Receiver &receiver)
{
    for (const auto &reference : m_options.echoReferences)
        reference->processRender(buffer);
    if (!m_options.echoCanceller) {
        deliver(buffer, settings, receiver);
        return;
    }
    // Nothing comes back while the canceller holds the frames back for the far end.
    if (m_options.echoCanceller->processCapture(buffer, m_cancelled, captureTimeSeconds) > 0)
        deliver(m_cancelled, settings, receiver);
}

void CapturePipeline::flush(const Settings &settings, Receiver &receiver)
{
    if (!m_options.echoCanceller)
        return;
    // One call returns at most what m_cancelled has room for, so a long holdback takes several
    // rounds. Less than one whole frame ends the loop and is not delivered.
    while (m_options.echoCanceller->flushCapture(m_cancelled) > 0)
        deliver(m_cancelled, settings, receiver);
}

void CapturePipeline::deliver(const PcmBuffer &captured, const Settings &settings, Receiver &receiver)
{
    if (!m_converter->convert(captured, m_converted)) {
        receiver.conversionFailed();
        return;
    }
    PcmBuffer native = PcmBuffer::make(m_captureFormat, captured.frameLength(), m_nativePool.get());
    PcmBuffer pcm = PcmBuffer::make(AudioFormat::pcm16kMono(), m_converted.frameLength(), m_pcmPool.get());
    // Both copies must succeed before the receiver hears of the audio, so a buffer leads either to
    // captured and deliver or to conversionFailed alone.
    if (native.isNull() || !copyPCMBuffer(captured, native) || pcm.isNull() || !copyPCMBuffer(m_converted, pcm)) {
        receiver.conversionFailed();
        return;
    }
    receiver.captured(captured);
    // Only the copies are changed: without an echo canceller, captured is the caller's own buffer.
    if (settings.muted) {
        silencePCMBuffer(native);
        silencePCMBuffer(pcm);
    } else {
        applyRecognitionGain(native, settings.gainDecibels);
        applyRecognitionGain(pcm, settings.gainDecibels);
    }
    CapturedAudioChunk chunk;
    // Metered after mute and gain, and before pcm is moved into the chunk.
    chunk.level = pcm16Level(pcm.bytes());
    chunk.pcm16kMono = std::move(pcm);
    chunk.nativePCM = std::move(native);
    chunk.isSyntheticSilence = false;
    receiver.deliver(std::move(chunk));
}

} // namespace voxlane

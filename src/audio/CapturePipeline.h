#pragma once

#include "audio/AudioCaptureError.h"
#include "audio/CapturedAudioChunk.h"
#include "audio/PcmBuffer.h"
#include "model/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane {

class PCM16Converter;
class WebRTCEchoCancellationProcessor;

// The work done on every buffer of one capture input, in one place: the buffer goes as far-end
// audio to the echo cancellers of other inputs, through this input's own echo canceller, is
// converted to 16 kHz mono PCM16, silenced or amplified, metered and handed on as one
// CapturedAudioChunk of its length. The capture session runs it on its input's worker thread, and
// the capture benchmark measures this same class.
//
// It owns its buffers: the echo canceller's output buffer and the conversion buffer are made at
// creation, and the chunks' two buffers come from two pools made at creation, which take them
// back when the receiver lets a chunk go. A buffer's passage allocates nothing (a receiver that
// keeps more chunks than the pools hold makes the next ones come from the heap, not fail).
//
// Not synchronised: one thread at a time (the input's worker, or the thread that stops or
// restarts the input once the worker has ended).
class CapturePipeline
{
public:
    struct Options
    {
        AudioFormat inputFormat;                     // of the buffers handed in
        std::uint32_t largestBufferFrames = 8192;    // PipeWire's largest quantum
        std::shared_ptr<WebRTCEchoCancellationProcessor> echoCanceller; // none: no cancellation
        std::vector<std::shared_ptr<WebRTCEchoCancellationProcessor>> echoReferences; // far end for these
        int pooledChunks = 64;                       // chunks the receiver may hold at a time
    };

    // What the pipeline hands on, called on the thread that runs it.
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        // Every buffer after echo cancellation and conversion, before mute and gain (what a
        // monitor plays).
        virtual void captured(const PcmBuffer &) {}
        virtual void deliver(CapturedAudioChunk &&chunk) = 0;
        // A buffer that could not be converted (nothing is delivered for it).
        virtual void conversionFailed() {}
    };

    struct Settings
    {
        bool muted = false;
        double gainDecibels = 0;
    };

    // Fails with InvalidFormat when the input format is not valid, ConversionUnavailable when the
    // capture format cannot be converted to 16 kHz.
    static Result<std::unique_ptr<CapturePipeline>, AudioCaptureError> create(Options options);
    ~CapturePipeline();

    const AudioFormat &inputFormat() const { return m_options.inputFormat; }
    // The echo canceller's output format when there is one, else the input format.
    const AudioFormat &captureFormat() const { return m_captureFormat; }

    // One buffer of the input format.
    void process(const PcmBuffer &buffer, std::optional<double> captureTimeSeconds, const Settings &settings,
                 Receiver &receiver);
    // The echo canceller's waiting frames, when the input stops.
    void flush(const Settings &settings, Receiver &receiver);

private:
    explicit CapturePipeline(Options options);
    void deliver(const PcmBuffer &captured, const Settings &settings, Receiver &receiver);

    const Options m_options;
    AudioFormat m_captureFormat;
    std::unique_ptr<PCM16Converter> m_converter;
    PcmBuffer m_cancelled; // the echo canceller's output
    PcmBuffer m_converted; // 16 kHz mono PCM16 of one captured buffer
    std::unique_ptr<AudioBufferPool> m_nativePool;
    std::unique_ptr<AudioBufferPool> m_pcmPool;
};

} // namespace voxlane

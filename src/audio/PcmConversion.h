#pragma once

#include "audio/AudioCaptureError.h"
#include "audio/PcmBuffer.h"
#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace voxlane {

class SampleRateConverter;

// Converts buffers of one capture format to 16 kHz mono signed 16-bit PCM. Channels are mixed
// with equal weight; the resampling filter keeps its state between calls, so consecutive outputs
// join without gaps (the filter's delay of a few frames stays inside; the stream is never flushed).
//
// Thread: one capture session uses it, from one thread at a time (the device's I/O thread, or
// the thread that runs stop or restart after the device input has stopped). convert() into a
// caller's buffer allocates nothing once the first buffers have passed, so it may run on the
// real-time thread.
class PCM16Converter
{
public:
    ~PCM16Converter();

    // Fails with ConversionUnavailable when no converter can be made for the format.
    static Result<std::unique_ptr<PCM16Converter>, AudioCaptureError> create(const AudioFormat &inputFormat);

    const AudioFormat &inputFormat() const { return m_inputFormat; }
    static AudioFormat outputFormat() { return AudioFormat::pcm16kMono(); }

    // Output frames to provide for an input buffer: input frames × 16000 / input rate rounded up,
    // plus 32 frames of headroom for the resampler.
    static std::uint32_t outputCapacityFor(const AudioFormat &inputFormat, std::uint32_t inputFrames);

    // Converts a buffer in the input format into `output`, which must be a pcm16kMono() buffer
    // with at least outputCapacityFor() frames; sets its frame length. Returns false (output frame
    // length 0) when the buffer has another format, the converter fails or yields 0 frames.
    bool convert(const PcmBuffer &input, PcmBuffer &output);

    // The same, into a new buffer (from the pool when one is given). A null buffer means no result.
    PcmBuffer convert(const PcmBuffer &input, AudioBufferPool *pool = nullptr);

private:
    PCM16Converter() = default;

    AudioFormat m_inputFormat;
    std::unique_ptr<SampleRateConverter> m_converter;
};

// A new buffer with the same format, capacity and contents, or a null buffer. Allocates (from the
// pool when given and a block is free).
PcmBuffer copyPCMBuffer(const PcmBuffer &source, AudioBufferPool *pool = nullptr);
// Copies into an existing buffer of the same format with enough capacity; false otherwise.
bool copyPCMBuffer(const PcmBuffer &source, PcmBuffer &destination);

// Sets every data byte of the buffer to zero, in place (frame length unchanged).
void silencePCMBuffer(PcmBuffer &buffer);

// A zeroed buffer lasting `durationSeconds` (frames = rate × duration, nearest, halves away from
// zero, at least 1), its frame length set; null when it cannot be made.
PcmBuffer makeSilentPCMBuffer(const AudioFormat &format, double durationSeconds, AudioBufferPool *pool = nullptr);

// The recognition gain with its soft limiter: a gain of 0 dB or less (or NaN) changes nothing,
// above 18 dB counts as 18 dB; samples are scaled to −1...1, amplified and soft-limited above 0.9
// of full scale, never reaching it.
void applyRecognitionGain(PcmBuffer &buffer, double decibels);
// The same on signed 16-bit little-endian bytes; an odd last byte is left unchanged.
QByteArray applyRecognitionGainToPCM16(QByteArray pcm16, double decibels);
void applyRecognitionGainToPCM16InPlace(std::uint8_t *pcm16, std::size_t byteCount, double decibels);

// One sample in −1...1 after the gain `linearGain`, through the soft limiter.
double softLimitedSample(double x, double linearGain);

// Level of signed 16-bit little-endian PCM, 0...1: RMS mapped linearly from −35 dBFS (0) to
// −12 dBFS (1), clamped. Fewer than 2 bytes have level 0.
double pcm16Level(QByteArrayView pcm16);
// The same mapping for an RMS in full-scale units (1 = full scale).
double levelForRms(double rms);
double pcm16Level(const std::uint8_t *pcm16, std::size_t byteCount);

// Pure functions (all but PCM16Converter keep no state): any thread, including real-time ones;
// the in-place forms and pcm16Level allocate nothing.

} // namespace voxlane

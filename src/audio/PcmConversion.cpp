/*
 * Converts capture audio to 16 kHz mono PCM16, applies the recognition gain, and copies, silences
 * and measures PCM buffers. PCM16Converter is created for one input format and turns down buffers
 * in another; its pool overload sizes and makes the output, then calls the overload that fills an
 * existing buffer. The gain functions share linearGainFor() and one limiter, with block loops for
 * float and 16-bit samples. The level functions reduce PCM16 to an RMS and map it to 0 to 1.
 * Failures come back as null buffers, false or an error.
 */
#include "PcmConversion.h"

#include "platform/SampleRateConverter.h"

#include <array>
#include <cmath>
#include <cstring>

namespace voxlane {

namespace {

// Size of the plane pointer array in convert(); create() refuses more channels than this,
// interleaved or not, so the array cannot overflow.
constexpr int kMaximumChannelBuffers = 64;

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

// Linear gain for a gain in decibels, or nothing when the gain changes nothing.
std::optional<double> linearGainFor(double decibels)
{
    if (!(decibels > 0)) // also NaN
        return std::nullopt;
    // The gain only amplifies and is capped at 18 dB: 6 dB gives about 1.995, and 18 dB or more
    // gives about 7.943.
    return std::pow(10.0, std::min(decibels, 18.0) / 20.0);
}

// The soft limiter, inline in the gain loops (a call per sample cost a quarter of the capture
// path): linear up to 0.9 of full scale, then tanh towards full scale, never reaching it.
[[gnu::always_inline]] inline double limit(double x, double linearGain)
{
    const double amplified = x * linearGain;
    // Works on the magnitude and restores the sign at the end. For x = 0.5 and gain 2 the
    // amplified 1.0 becomes 0.9 + 0.1 * tanh(1), about 0.976.
    double a = std::fabs(amplified);
    if (a > 0.9) [[unlikely]]
        a = 0.9 + 0.1 * std::tanh((a - 0.9) / 0.1);
    // For large inputs tanh rounds to 1 in floating point, so this cap is what keeps the result
    // below full scale.
    if (a >= 0.999969)
        a = 0.999969;
    return amplified < 0 ? -a : a;
}

// Nearest integer, halves away from zero: what llround gives for |v| < 2^52, without a library
// call. The difference from the truncated value is exact in that range.
[[gnu::always_inline]] inline std::int64_t roundHalfAway(double v)
{
    // 2.5 truncates to 2 with rest 0.5 and gives 3; -2.5 truncates to -2 with rest -0.5 and gives
    // -3.
    const auto truncated = std::int64_t(v);
    const double rest = v - double(truncated);
    return truncated + std::int64_t(rest >= 0.5) - std::int64_t(rest <= -0.5);
}

[[gnu::always_inline]] inline std::int16_t limitedInt16(std::int16_t sample, double gain)
{
    // Dividing by 32768 maps -32768 to exactly -1, and multiplying by 32767 keeps the result
    // within 16 bits. Sample 16384 with gain 2 reaches 1.0, is limited to about 0.976 and becomes
    // 31986.
    return std::int16_t(roundHalfAway(limit(double(sample) / 32768.0, gain) * 32767.0));
}

// The gain over blocks of samples: a block whose samples all stay within 0.9 of full scale after
// the gain takes the limiter's linear part in one simple (vectorisable) loop; any other block goes
// sample by sample through the whole limiter. Both give the same values: within 0.9 the limiter
// returns the amplified value itself (+0.0 for −0.0, which `+ 0.0` also gives).
constexpr std::size_t kGainBlock = 64;

template<class T> void gainFloatSamples(T *samples, std::size_t count, double gain)
{
    // 150 samples run as two blocks of 64, and the last 22 go through the loop after them.
    std::size_t i = 0;
    for (; i + kGainBlock <= count; i += kGainBlock) {
        T *block = samples + i;
        int outside = 0;
        // Results are collected with OR instead of leaving early, which keeps the loop free of
        // branches. The negated comparison also counts NaN as outside, so such a block takes the
        // full limiter.
        for (std::size_t k = 0; k < kGainBlock; ++k)
            outside |= int(!(std::fabs(double(block[k]) * gain) <= 0.9));
        if (!outside) {
            for (std::size_t k = 0; k < kGainBlock; ++k)
                block[k] = T(double(block[k]) * gain + 0.0);
        } else {
            for (std::size_t k = 0; k < kGainBlock; ++k)
                block[k] = T(limit(double(block[k]), gain));
        }
    }
    for (; i < count; ++i)
        samples[i] = T(limit(double(samples[i]), gain));
}

// 16-bit samples in place (unaligned bytes allowed).
void gainInt16Samples(std::uint8_t *bytes, std::size_t count, double gain)
{
    std::int16_t block[kGainBlock];
    std::size_t i = 0;
    for (; i + kGainBlock <= count; i += kGainBlock) {
        // The samples are worked on in a local aligned array, since the bytes may not be aligned
        // for direct 16-bit access.
        std::memcpy(block, bytes + 2 * i, sizeof block);
        int outside = 0;
        for (std::size_t k = 0; k < kGainBlock; ++k)
            outside |= int(!(std::fabs(double(block[k]) / 32768.0 * gain) <= 0.9));
        if (!outside) {
            for (std::size_t k = 0; k < kGainBlock; ++k) {
                // |v| < 32767: a 32-bit truncation rounds as roundHalfAway does.
                const double v = double(block[k]) / 32768.0 * gain * 32767.0;
                const auto truncated = std::int32_t(v);
                const double rest = v - double(truncated);
                block[k] = std::int16_t(truncated + std::int32_t(rest >= 0.5) - std::int32_t(rest <= -0.5));
            }
        } else {
            for (std::size_t k = 0; k < kGainBlock; ++k)
                block[k] = limitedInt16(block[k], gain);
        }
        std::memcpy(bytes + 2 * i, block, sizeof block);
    }
    for (; i < count; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, bytes + 2 * i, 2);
        sample = limitedInt16(sample, gain);
        std::memcpy(bytes + 2 * i, &sample, 2);
    }
}

} // namespace

double softLimitedSample(double x, double linearGain)
{
    return limit(x, linearGain);
}

PCM16Converter::~PCM16Converter() = default;

Result<std::unique_ptr<PCM16Converter>, AudioCaptureError> PCM16Converter::create(const AudioFormat &inputFormat)
{
    const auto unavailable = AudioCaptureError::of(AudioCaptureError::Kind::ConversionUnavailable);
    if (!inputFormat.isValid() || inputFormat.channelCount > kMaximumChannelBuffers)
        return unavailable;
    // The converter takes whole rates, so 44100.4 Hz becomes 44100. A single planar channel has
    // the same layout as an interleaved one and is not marked planar.
    const ConverterStreamFormat in{converterSample(inputFormat.sampleFormat), int(std::lround(inputFormat.sampleRate)),
                                   inputFormat.channelCount, !inputFormat.interleaved && inputFormat.channelCount > 1};
    const ConverterStreamFormat out{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
    auto converter = SampleRateConverter::create(in, out);
    if (!converter)
        return unavailable;
    std::unique_ptr<PCM16Converter> result(new PCM16Converter);
    result->m_inputFormat = inputFormat;
    result->m_converter = std::move(converter);
    return result;
}

// Scales the frame count to 16 kHz, rounds up and adds 32 spare frames: 1024 frames at 48000 Hz
// give 342 + 32 = 374. A rate that is zero, negative or NaN gives just the 32.
std::uint32_t PCM16Converter::outputCapacityFor(const AudioFormat &inputFormat, std::uint32_t inputFrames)
{
    if (!(inputFormat.sampleRate > 0))
        return 32;
    return std::uint32_t(std::ceil(double(inputFrames) * 16000.0 / inputFormat.sampleRate)) + 32;
}

bool PCM16Converter::convert(const PcmBuffer &input, PcmBuffer &output)
{
    // Clearing the length first means that a false return leaves no old audio in the output.
    output.setFrameLength(0);
    if (input.isNull() || output.isNull() || input.format() != m_inputFormat || output.format() != outputFormat()
        || input.frameLength() == 0)
        return false;
    // Interleaved input fills only the first entry; planar input fills one per channel. The format
    // check above ties the count to the limit enforced in create().
    std::array<const std::uint8_t *, kMaximumChannelBuffers> planes{};
    for (int i = 0; i < input.channelBufferCount(); ++i)
        planes[std::size_t(i)] = input.channelBytes(i);
    std::uint8_t *out = output.channelBytes(0);
    const int frames = m_converter->convert(planes.data(), int(input.frameLength()), &out, int(output.frameCapacity()));
    // No output frames count as failure too, so true means that the output holds at least one
    // frame.
    if (frames <= 0)
        return false;
    output.setFrameLength(std::uint32_t(frames));
    return true;
}

PcmBuffer PCM16Converter::convert(const PcmBuffer &input, AudioBufferPool *pool)
{
    if (input.isNull() || input.format() != m_inputFormat)
        return {};
    // The converter's own maximum may exceed the estimate from the rates, so the larger of the two
    // is used.
    const std::uint32_t capacity = std::max<std::uint32_t>(outputCapacityFor(m_inputFormat, input.frameLength()),
                                                           std::uint32_t(m_converter->maximumOutputFrames(int(input.frameLength()))));
    PcmBuffer output = PcmBuffer::make(outputFormat(), capacity, pool);
    if (output.isNull() || !convert(input, output))
        return {};
    return output;
}

PcmBuffer copyPCMBuffer(const PcmBuffer &source, AudioBufferPool *pool)
{
    if (source.isNull())
        return {};
    // The copy gets the source's full capacity, not just its length, so it can be extended as far
    // as the source.
    PcmBuffer copy = PcmBuffer::make(source.format(), source.frameCapacity(), pool);
    if (copy.isNull() || !copyPCMBuffer(source, copy))
        return {};
    return copy;
}

bool copyPCMBuffer(const PcmBuffer &source, PcmBuffer &destination)
{
    // The destination needs room only for the frames in use, not for the source's capacity. On
    // failure it is left unchanged.
    if (source.isNull() || destination.isNull() || source.format() != destination.format()
        || destination.frameCapacity() < source.frameLength())
        return false;
    destination.setFrameLength(source.frameLength());
    // Copied channel by channel, because buffers with different capacities place their planar
    // channels at different offsets.
    for (int i = 0; i < source.channelBufferCount(); ++i)
        std::memcpy(destination.channelBytes(i), source.channelBytes(i), source.channelByteSize());
    return true;
}

// Clears only the frames within the current length and keeps that length. A null buffer has no
// channel buffers, so nothing happens.
void silencePCMBuffer(PcmBuffer &buffer)
{
    for (int i = 0; i < buffer.channelBufferCount(); ++i)
        std::memset(buffer.channelBytes(i), 0, buffer.channelByteSize());
}

PcmBuffer makeSilentPCMBuffer(const AudioFormat &format, double durationSeconds, AudioBufferPool *pool)
{
    if (!format.isValid() || !std::isfinite(durationSeconds))
        return {};
    const double frames = std::round(format.sampleRate * durationSeconds);
    // Checked before the cast below, since converting a double beyond the 32-bit range is
    // undefined.
    if (frames > double(0xFFFFFFFFu))
        return {};
    // At least one frame is made, even for a zero or negative duration: 0.01 s at 44100 Hz gives
    // 441 frames, 0 s gives 1.
    const std::uint32_t count = std::max<std::uint32_t>(1, frames > 0 ? std::uint32_t(frames) : 0);
    PcmBuffer buffer = PcmBuffer::make(format, count, pool); // zeroed
    if (buffer.isNull())
        return {};
    buffer.setFrameLength(count);
    return buffer;
}

void applyRecognitionGain(PcmBuffer &buffer, double decibels)
{
    const std::optional<double> gain = linearGainFor(decibels);
    if (!gain || buffer.isNull())
        return;
    // Interleaved data counts the samples of all channels: 480 stereo Float32 frames are 3840 / 4
    // = 960 samples in one buffer. Planar data counts one channel, and the loop visits each.
    const std::size_t samplesPerBuffer = buffer.channelByteSize() / std::uint32_t(buffer.format().bytesPerSample());
    for (int c = 0; c < buffer.channelBufferCount(); ++c) {
        std::uint8_t *data = buffer.channelBytes(c);
        switch (buffer.format().sampleFormat) {
        case SampleFormat::Float32: gainFloatSamples(reinterpret_cast<float *>(data), samplesPerBuffer, *gain); break;
        case SampleFormat::Float64: gainFloatSamples(reinterpret_cast<double *>(data), samplesPerBuffer, *gain); break;
        case SampleFormat::Int16: gainInt16Samples(data, samplesPerBuffer, *gain); break;
        case SampleFormat::Int32: {
            auto *samples = reinterpret_cast<std::int32_t *>(data);
            for (std::size_t i = 0; i < samplesPerBuffer; ++i) {
                // The limiter stays below 1, so the scaled result fits into 32 bits even for a
                // full-scale sample with gain.
                const double limited = limit(double(samples[i]) / 2147483648.0, *gain);
                samples[i] = std::int32_t(roundHalfAway(limited * 2147483647.0));
            }
            break;
        }
        }
    }
}

void applyRecognitionGainToPCM16InPlace(std::uint8_t *pcm16, std::size_t byteCount, double decibels)
{
    const std::optional<double> gain = linearGainFor(decibels);
    if (!gain || byteCount < 2)
        return;
    // An odd last byte is left as it is: 5 bytes are treated as 2 samples.
    gainInt16Samples(pcm16, byteCount / 2, *gain);
}

QByteArray applyRecognitionGainToPCM16(QByteArray pcm16, double decibels)
{
    // Returning before data() is called avoids detaching, and so copying, a shared array that
    // would not change.
    if (pcm16.size() < 2 || !linearGainFor(decibels))
        return pcm16;
    applyRecognitionGainToPCM16InPlace(reinterpret_cast<std::uint8_t *>(pcm16.data()), std::size_t(pcm16.size()), decibels);
    return pcm16;
}

double pcm16Level(const std::uint8_t *pcm16, std::size_t byteCount)
{
    if (byteCount < 2 || !pcm16)
        return 0;
    const std::size_t n = byteCount / 2;
    // Integer sum of squares: exact, and fast enough for one pass on the real-time thread.
    std::uint64_t sum = 0;
    // One square is at most 2^30, so the 64-bit sum has room for more than 2^33 samples.
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t s;
        std::memcpy(&s, pcm16 + 2 * i, 2);
        sum += std::uint64_t(std::int64_t(s) * std::int64_t(s));
    }
    // The sum is scaled to full scale 1.0 only here, after the exact integer part. A constant
    // sample of 16384 gives an RMS of 0.5, which is level 1.
    return levelForRms(std::sqrt(double(sum) / (32768.0 * 32768.0) / double(n)));
}

// Maps -35 dB (about 0.0178) to 0 and -12 dB (about 0.2512) to 1, clamped outside. The scale
// between them is linear in amplitude, not in decibels: an RMS of 0.1, or -20 dB, gives about
// 0.35.
double levelForRms(double rms)
{
    static const double low = std::pow(10.0, -35.0 / 20.0);
    static const double high = std::pow(10.0, -12.0 / 20.0);
    return std::clamp((rms - low) / (high - low), 0.0, 1.0);
}

double pcm16Level(QByteArrayView pcm16)
{
    return pcm16Level(reinterpret_cast<const std::uint8_t *>(pcm16.data()), std::size_t(pcm16.size()));
}

} // namespace voxlane

#include "PcmConversion.h"

#include "platform/SampleRateConverter.h"

#include <array>
#include <cmath>
#include <cstring>

namespace voxlane {

namespace {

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
    return std::pow(10.0, std::min(decibels, 18.0) / 20.0);
}

inline std::int16_t limitedInt16(std::int16_t sample, double gain)
{
    const double limited = softLimitedSample(double(sample) / 32768.0, gain);
    return std::int16_t(std::lround(limited * 32767.0));
}

} // namespace

double softLimitedSample(double x, double linearGain)
{
    const double amplified = x * linearGain;
    double a = std::fabs(amplified);
    if (a > 0.9)
        a = 0.9 + 0.1 * std::tanh((a - 0.9) / 0.1);
    if (a >= 0.999969)
        a = 0.999969;
    return amplified < 0 ? -a : a;
}

PCM16Converter::~PCM16Converter() = default;

std::unique_ptr<PCM16Converter> PCM16Converter::create(const AudioFormat &inputFormat, AudioCaptureError *error)
{
    std::unique_ptr<PCM16Converter> result;
    if (inputFormat.isValid() && inputFormat.channelCount <= kMaximumChannelBuffers) {
        const ConverterStreamFormat in{converterSample(inputFormat.sampleFormat), int(std::lround(inputFormat.sampleRate)),
                                       inputFormat.channelCount, !inputFormat.interleaved && inputFormat.channelCount > 1};
        const ConverterStreamFormat out{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
        if (auto converter = SampleRateConverter::create(in, out)) {
            result.reset(new PCM16Converter);
            result->m_inputFormat = inputFormat;
            result->m_converter = std::move(converter);
        }
    }
    if (!result && error)
        *error = AudioCaptureError::of(AudioCaptureError::Kind::ConversionUnavailable);
    return result;
}

std::uint32_t PCM16Converter::outputCapacityFor(const AudioFormat &inputFormat, std::uint32_t inputFrames)
{
    if (!(inputFormat.sampleRate > 0))
        return 32;
    return std::uint32_t(std::ceil(double(inputFrames) * 16000.0 / inputFormat.sampleRate)) + 32;
}

bool PCM16Converter::convert(const PcmBuffer &input, PcmBuffer &output)
{
    output.setFrameLength(0);
    if (input.isNull() || output.isNull() || input.format() != m_inputFormat || output.format() != outputFormat()
        || input.frameLength() == 0)
        return false;
    std::array<const std::uint8_t *, kMaximumChannelBuffers> planes{};
    for (int i = 0; i < input.channelBufferCount(); ++i)
        planes[std::size_t(i)] = input.channelBytes(i);
    std::uint8_t *out = output.channelBytes(0);
    const int frames = m_converter->convert(planes.data(), int(input.frameLength()), &out, int(output.frameCapacity()));
    if (frames <= 0)
        return false;
    output.setFrameLength(std::uint32_t(frames));
    return true;
}

PcmBuffer PCM16Converter::convert(const PcmBuffer &input, AudioBufferPool *pool)
{
    if (input.isNull() || input.format() != m_inputFormat)
        return {};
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
    PcmBuffer copy = PcmBuffer::make(source.format(), source.frameCapacity(), pool);
    if (copy.isNull() || !copyPCMBuffer(source, copy))
        return {};
    return copy;
}

bool copyPCMBuffer(const PcmBuffer &source, PcmBuffer &destination)
{
    if (source.isNull() || destination.isNull() || source.format() != destination.format()
        || destination.frameCapacity() < source.frameLength())
        return false;
    destination.setFrameLength(source.frameLength());
    for (int i = 0; i < source.channelBufferCount(); ++i)
        std::memcpy(destination.channelBytes(i), source.channelBytes(i), source.channelByteSize());
    return true;
}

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
    if (frames > double(0xFFFFFFFFu))
        return {};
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
    const std::size_t samplesPerBuffer = buffer.channelByteSize() / std::uint32_t(buffer.format().bytesPerSample());
    for (int c = 0; c < buffer.channelBufferCount(); ++c) {
        std::uint8_t *data = buffer.channelBytes(c);
        switch (buffer.format().sampleFormat) {
        case SampleFormat::Float32: {
            auto *samples = reinterpret_cast<float *>(data);
            for (std::size_t i = 0; i < samplesPerBuffer; ++i)
                samples[i] = float(softLimitedSample(samples[i], *gain));
            break;
        }
        case SampleFormat::Float64: {
            auto *samples = reinterpret_cast<double *>(data);
            for (std::size_t i = 0; i < samplesPerBuffer; ++i)
                samples[i] = softLimitedSample(samples[i], *gain);
            break;
        }
        case SampleFormat::Int16: {
            auto *samples = reinterpret_cast<std::int16_t *>(data);
            for (std::size_t i = 0; i < samplesPerBuffer; ++i)
                samples[i] = limitedInt16(samples[i], *gain);
            break;
        }
        case SampleFormat::Int32: {
            auto *samples = reinterpret_cast<std::int32_t *>(data);
            for (std::size_t i = 0; i < samplesPerBuffer; ++i) {
                const double limited = softLimitedSample(double(samples[i]) / 2147483648.0, *gain);
                samples[i] = std::int32_t(std::llround(limited * 2147483647.0));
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
    const std::size_t samples = byteCount / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, pcm16 + 2 * i, 2);
        sample = limitedInt16(sample, *gain);
        std::memcpy(pcm16 + 2 * i, &sample, 2);
    }
}

QByteArray applyRecognitionGainToPCM16(QByteArray pcm16, double decibels)
{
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
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t s;
        std::memcpy(&s, pcm16 + 2 * i, 2);
        sum += std::uint64_t(std::int64_t(s) * std::int64_t(s));
    }
    return levelForRms(std::sqrt(double(sum) / (32768.0 * 32768.0) / double(n)));
}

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

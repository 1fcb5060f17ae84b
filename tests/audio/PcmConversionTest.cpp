/*
 * Checks the PCM helpers: conversion of device buffers to 16 kHz mono Int16, the recognition gain
 * with its soft limiter, the level meter, and copying and silencing buffers. Signals come from
 * sineBuffer(), whose running phase joins consecutive buffers into one tone; the converter keeps
 * filter state between calls, so its output is collected over many buffers before it is measured
 * with toneAmplitude(). The gain is checked in two ways, by single worked values and by comparing
 * whole sweeps with the limiter's formula.
 */
#include "audio/PcmConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace voxlane;

namespace {

// Fills a buffer of any format with a sine. phaseFrame counts the frames made so far and is
// advanced at the end, so the next call continues the wave without a jump; a test that restarts it
// at 0 gets a new tone. rightScale applies to every channel after the first.
PcmBuffer sineBuffer(const AudioFormat &format, std::uint32_t frames, double frequency, double amplitude,
                     std::uint64_t &phaseFrame, double rightScale = 1.0)
{
    PcmBuffer buffer = PcmBuffer::make(format, frames);
    // The capacity given to make() is not the length in use, so the length is set separately.
    buffer.setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(phaseFrame + i) / format.sampleRate;
        const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * t);
        for (int c = 0; c < format.channelCount; ++c) {
            const double s = c == 0 ? v : v * rightScale;
            // Interleaved data sits in a single plane with the channels side by side: in stereo,
            // frame 5 of the right channel is index 11. Planar data has one plane per channel,
            // indexed by frame alone.
            const int plane = format.interleaved ? 0 : c;
            const std::size_t index = format.interleaved ? std::size_t(i) * std::size_t(format.channelCount) + std::size_t(c) : i;
            switch (format.sampleFormat) {
            case SampleFormat::Float32: buffer.channel<float>(plane)[index] = float(s); break;
            case SampleFormat::Float64: buffer.channel<double>(plane)[index] = s; break;
            // The factor is 32,767 rather than 32,768, so a peak of +1 still fits. An amplitude of
            // 0.5 becomes 16,384.
            case SampleFormat::Int16: buffer.channel<std::int16_t>(plane)[index] = std::int16_t(std::lround(s * 32767)); break;
            case SampleFormat::Int32: buffer.channel<std::int32_t>(plane)[index] = std::int32_t(std::llround(s * 2147483647.0)); break;
            }
        }
    }
    phaseFrame += frames;
    return buffer;
}

// Expects 16-bit mono, as the converter delivers: it copies two bytes per frame from the first
// plane only.
std::vector<std::int16_t> samplesOf(const PcmBuffer &pcm)
{
    std::vector<std::int16_t> out(pcm.frameLength());
    std::memcpy(out.data(), pcm.channelBytes(0), out.size() * 2);
    return out;
}

// Amplitude of one frequency in a signal (Goertzel), as a fraction of full scale.
double toneAmplitude(const std::vector<std::int16_t> &samples, double frequency, double rate)
{
    // Correlates the signal with a cosine and a sine of the wanted frequency. Over many periods a
    // tone of amplitude A sums to about A × n / 2 whatever its phase, while other frequencies
    // cancel, hence the factor 2 / n at the end. The signal must not be empty.
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double w = 2 * std::numbers::pi * frequency * double(i) / rate;
        re += samples[i] / 32768.0 * std::cos(w);
        im += samples[i] / 32768.0 * std::sin(w);
    }
    return 2 * std::hypot(re, im) / double(samples.size());
}

QByteArray pcm16Bytes(const std::vector<std::int16_t> &samples)
{
    return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2));
}

} // namespace

TEST(PCM16Converter, ConvertsDeviceBuffersContinuouslyTo16kMono)
{
    struct Case {
        AudioFormat format;
        std::uint32_t framesPerBuffer;
        double expectedFramesPerBuffer;
    };
    // The cases cover the four sample formats, interleaved and planar, with ratios of 3:1, 1:1 and
    // 44.1 kHz, where 512 frames make 185.76 output frames and the buffer lengths have to vary.
    const Case cases[] = {
        {AudioFormat::float32(48000, 1), 480, 160},
        {{SampleFormat::Float32, 48000, 2, true}, 480, 160},
        {{SampleFormat::Int16, 44100, 2, true}, 512, 512 * 16000.0 / 44100},
        {{SampleFormat::Int32, 48000, 2, false}, 1024, 1024 / 3.0},
        {{SampleFormat::Float64, 16000, 1, false}, 160, 160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.sampleRate << " Hz, " << c.format.channelCount << " ch");
        auto made = PCM16Converter::create(c.format);
        ASSERT_TRUE(made);
        const auto converter = std::move(made).value();
        std::uint64_t phase = 0;
        std::vector<std::int16_t> output;
        // Rounded up to whole buffers: at 44.1 kHz, 88,200 / 512 = 172.3 gives 173.
        const int buffers = int(std::ceil(2.0 * c.format.sampleRate / c.framesPerBuffer)); // two seconds
        for (int i = 0; i < buffers; ++i) {
            PcmBuffer in = sineBuffer(c.format, c.framesPerBuffer, 1000, 0.5, phase);
            PcmBuffer out = converter->convert(in);
            // The first four buffers may come out short or empty while the filter fills; from the
            // fifth on, each must give its share to within one frame.
            if (i > 3) {
                ASSERT_FALSE(out.isNull());
                EXPECT_NEAR(out.frameLength(), c.expectedFramesPerBuffer, 1.0);
            }
            if (!out.isNull()) {
                const auto samples = samplesOf(out);
                output.insert(output.end(), samples.begin(), samples.end());
            }
        }
        // Duration kept: only the filter's delay (a few frames) stays inside.
        const double expectedTotal = double(buffers) * c.framesPerBuffer * 16000.0 / c.format.sampleRate;
        // For 200 buffers of 480 frames at 48 kHz, 32,000 frames are expected, and 31,936 to
        // 32,001 pass. Losing even a single 10 ms buffer, 160 frames, would fail.
        EXPECT_LE(output.size(), std::size_t(expectedTotal) + 1);
        EXPECT_GE(output.size(), std::size_t(expectedTotal) - 64);
        // No gap and no distortion: after the start, the tone is there at its amplitude and the
        // rest (a gap would spread energy over other frequencies) stays small.
        std::vector<std::int16_t> steady(output.begin() + 1600, output.end());
        const double amplitude = toneAmplitude(steady, 1000, 16000);
        EXPECT_NEAR(amplitude, 0.5, 0.01);
        double energy = 0;
        for (std::int16_t s : steady)
            energy += (s / 32768.0) * (s / 32768.0);
        // A sine's mean square is half its amplitude squared, so this is the part of the total
        // energy that the tone accounts for.
        const double toneEnergy = amplitude * amplitude / 2 * double(steady.size());
        // Whatever is not the tone must lie more than 40 dB below it, less than a ten-thousandth
        // of its energy. The floor keeps the division and the logarithm defined when the remainder
        // comes out as zero or slightly negative.
        EXPECT_GT(10 * std::log10(toneEnergy / std::max(energy - toneEnergy, 1e-12)), 40.0);
    }
}

TEST(PCM16Converter, MixesChannelsWithEqualWeight)
{
    const AudioFormat stereo{SampleFormat::Float32, 48000, 2, true};
    auto made = PCM16Converter::create(stereo);
    ASSERT_TRUE(made);
    const auto converter = std::move(made).value();
    std::uint64_t phase = 0;
    std::vector<std::int16_t> output;
    for (int i = 0; i < 100; ++i) {
        PcmBuffer out = converter->convert(sineBuffer(stereo, 480, 440, 0.8, phase, 0.0)); // right channel silent
        const auto samples = samplesOf(out);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    // Equal weight gives (0.8 + 0) / 2 = 0.4. Taking only the left channel, or adding without
    // halving, would give 0.8.
    EXPECT_NEAR(toneAmplitude({output.begin() + 1600, output.end()}, 440, 16000), 0.4, 0.01);
}

TEST(PCM16Converter, TooShortBufferOrWrongFormatGivesNoResult)
{
    auto made = PCM16Converter::create(AudioFormat::float32(48000, 1));
    ASSERT_TRUE(made);
    const auto converter = std::move(made).value();
    std::uint64_t phase = 0;
    // One frame at 48 kHz is a third of an output frame, inside the filter's delay.
    EXPECT_TRUE(converter->convert(sineBuffer(AudioFormat::float32(48000, 1), 1, 100, 0.1, phase)).isNull());
    // 441 frames are 10 ms, long enough to give output, so the null result comes from the format,
    // which differs from the one the converter was made for.
    EXPECT_TRUE(converter->convert(sineBuffer(AudioFormat::float32(44100, 1), 441, 100, 0.1, phase)).isNull());

    // A sample rate of 0 leaves no ratio to convert by, so creation itself fails and reports an
    // error.
    const auto unmade = PCM16Converter::create(AudioFormat::float32(0, 1));
    ASSERT_FALSE(unmade);
    EXPECT_EQ(unmade.error().kind, AudioCaptureError::Kind::ConversionUnavailable);
    EXPECT_EQ(unmade.error().description(), QStringLiteral("ACP送信用の音声形式へ変換できませんでした。"));
}

TEST(PCM16Converter, ConvertsIntoAPreparedBufferWithoutAllocating)
{
    AudioBufferPool pool(4096, 2);
    const AudioFormat format = AudioFormat::float32(48000, 1);
    auto made = PCM16Converter::create(format);
    ASSERT_TRUE(made);
    const auto converter = std::move(made).value();
    // The output buffer comes from the pool and is sized for the longest input it will receive.
    // The two-argument convert() writes into it, so one block serves all ten calls.
    PcmBuffer out = PcmBuffer::make(PCM16Converter::outputFormat(), PCM16Converter::outputCapacityFor(format, 480), &pool);
    ASSERT_TRUE(out.isFromPool());
    EXPECT_EQ(pool.freeBlockCount(), 1);
    std::uint64_t phase = 0;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(converter->convert(sineBuffer(format, 480, 1000, 0.5, phase), out));
    EXPECT_NEAR(out.frameLength(), 160, 1);
    // Assigning an empty buffer drops the only handle to the pool block, which is what returns it.
    out = PcmBuffer();
    EXPECT_EQ(pool.freeBlockCount(), 2); // the block went back
}

TEST(RecognitionGain, FollowsTheSoftLimiter)
{
    // One sample in the linear range, a pair of opposite signs above the knee, both ends of the
    // 16-bit range, and zero.
    const std::vector<std::int16_t> samples{1000, 16384, -16384, 32767, -32768, 0};
    const QByteArray doubled = applyRecognitionGainToPCM16(pcm16Bytes(samples), 6.0);
    std::vector<std::int16_t> out(samples.size());
    std::memcpy(out.data(), doubled.constData(), std::size_t(doubled.size()));
    EXPECT_EQ(out[0], 1995); // 1000 × 10^(6/20), linear below 0.9
    // 0.5 × 1.995 = 0.998 → 0.9 + 0.1 × tanh(0.98) ≈ 0.975
    EXPECT_NEAR(out[1] / 32767.0, 0.9 + 0.1 * std::tanh((0.5 * std::pow(10, 0.3) - 0.9) / 0.1), 1e-4);
    // The limiter works on the magnitude and puts the sign back, so opposite inputs give opposite
    // outputs.
    EXPECT_EQ(out[2], -out[1]);
    EXPECT_EQ(out[5], 0);

    // With any positive gain no sample reaches full scale.
    for (double gain : {0.1, 6.0, 18.0, 24.0}) {
        std::vector<std::int16_t> loud;
        // The step of 7 samples the whole range; the counter is an int because an int16_t could
        // not pass 32,767.
        for (int s = -32768; s <= 32767; s += 7)
            loud.push_back(std::int16_t(s));
        const QByteArray result = applyRecognitionGainToPCM16(pcm16Bytes(loud), gain);
        std::vector<std::int16_t> limited(loud.size());
        std::memcpy(limited.data(), result.constData(), std::size_t(result.size()));
        // The ceiling of 0.999969 × 32,767 rounds to 32,766, one step below full scale.
        for (std::int16_t s : limited)
            ASSERT_LE(std::abs(int(s)), 32766) << gain;
    }
    // 24 dB acts as 18 dB.
    EXPECT_EQ(applyRecognitionGainToPCM16(pcm16Bytes({100}), 24.0), applyRecognitionGainToPCM16(pcm16Bytes({100}), 18.0));

    // 0 dB, negative and NaN gains change nothing, not even −32768; one byte stays as it is; an
    // odd last byte is left alone.
    for (double gain : {0.0, -3.0, std::nan("")})
        EXPECT_EQ(applyRecognitionGainToPCM16(pcm16Bytes(samples), gain), pcm16Bytes(samples));
    EXPECT_EQ(applyRecognitionGainToPCM16(QByteArray("\x7f", 1), 12.0), QByteArray("\x7f", 1));
    // Three bytes: one whole sample, which is amplified, and one spare byte, which must survive.
    const QByteArray odd = applyRecognitionGainToPCM16(pcm16Bytes({1000}) + QByteArray("\x55", 1), 6.0);
    EXPECT_EQ(odd.size(), 3);
    EXPECT_EQ(odd.at(2), '\x55');
}

TEST(RecognitionGain, AppliesToEverySampleFormatOfABuffer)
{
    const SampleFormat formats[] = {SampleFormat::Float32, SampleFormat::Float64, SampleFormat::Int16, SampleFormat::Int32};
    for (SampleFormat sampleFormat : formats) {
        // Planar, so that valueAt() can read each channel from its own plane by frame number.
        const AudioFormat format{sampleFormat, 48000, 2, false};
        std::uint64_t phase = 0;
        PcmBuffer buffer = sineBuffer(format, 480, 1000, 0.5, phase);
        // The copy gets a gain of 0 dB, which changes nothing, and so keeps the input values for
        // the comparison below.
        PcmBuffer unchanged = copyPCMBuffer(buffer);
        applyRecognitionGain(unchanged, 0);
        applyRecognitionGain(buffer, 6);
        // Undoes the scaling that sineBuffer() applied, so one tolerance fits all four formats.
        auto valueAt = [&](const PcmBuffer &b, int channel, std::size_t i) {
            switch (sampleFormat) {
            case SampleFormat::Float32: return double(b.channel<float>(channel)[i]);
            case SampleFormat::Float64: return b.channel<double>(channel)[i];
            case SampleFormat::Int16: return b.channel<std::int16_t>(channel)[i] / 32767.0;
            case SampleFormat::Int32: return b.channel<std::int32_t>(channel)[i] / 2147483647.0;
            }
            return 0.0;
        };
        // Frame 12 at 1 kHz/48 kHz is the sine's peak (0.5): soft-limited to ≈0.975.
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(valueAt(buffer, channel, 12), 0.975, 1e-3);
            // Frame 1 is about 0.065 and becomes 0.13, far below the knee at 0.9, so here the gain
            // must be a plain factor.
            EXPECT_NEAR(valueAt(buffer, channel, 1), valueAt(unchanged, channel, 1) * std::pow(10, 0.3), 1e-3);
        }
    }
}

TEST(Pcm16Level, MapsRmsFromMinus35ToMinus12Dbfs)
{
    EXPECT_EQ(pcm16Level(QByteArray(3200, '\0')), 0.0);
    // A single byte holds no whole sample and counts as silence, as does empty input.
    EXPECT_EQ(pcm16Level(QByteArray("\x10", 1)), 0.0);
    EXPECT_EQ(pcm16Level(QByteArray()), 0.0);
    // Far above the upper end of the range, so the level is clamped to exactly 1.
    std::vector<std::int16_t> square(1600, std::int16_t(-32768)); // rms 1
    EXPECT_EQ(pcm16Level(pcm16Bytes(square)), 1.0);
    // rms 0.1 (−20 dBFS): (0.1 − 0.0177828) / (0.2511886 − 0.0177828) ≈ 0.352
    std::vector<std::int16_t> tenth(1600, std::int16_t(3277));
    // Shows that the scale is linear in amplitude, not in decibels: −20 dBFS lies 15 dB into a
    // range of 23, which would give 0.652 on a decibel scale.
    EXPECT_NEAR(pcm16Level(pcm16Bytes(tenth)), 0.352, 0.001);
    std::vector<std::int16_t> quiet(1600, std::int16_t(500)); // −36.3 dBFS
    // An rms of 500 / 32,768 = 0.0153 lies below the lower end, 0.0178, and is clamped to exactly
    // 0 instead of going negative.
    EXPECT_EQ(pcm16Level(pcm16Bytes(quiet)), 0.0);
}

TEST(PcmBuffers, CopySilenceAndSilentBuffers)
{
    const AudioFormat format{SampleFormat::Int16, 48000, 2, false};
    std::uint64_t phase = 0;
    PcmBuffer source = sineBuffer(format, 100, 1000, 0.5, phase);
    PcmBuffer copy = copyPCMBuffer(source);
    ASSERT_FALSE(copy.isNull());
    EXPECT_EQ(copy.format(), format);
    EXPECT_EQ(copy.frameLength(), 100u);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(copy.channelBytes(c), source.channelBytes(c), source.channelByteSize()), 0);
    // Silencing clears the samples but keeps the length, so the buffer still stands for the same
    // stretch of time.
    silencePCMBuffer(copy);
    EXPECT_EQ(copy.frameLength(), 100u);
    for (int c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 100; ++i)
            ASSERT_EQ(copy.channel<std::int16_t>(c)[i], 0);
    // The source is untouched.
    EXPECT_NE(source.channel<std::int16_t>(1)[10], 0);

    // 0.00001 s at 48 kHz is 0.48 frames; the result still has one frame rather than none.
    PcmBuffer tiny = makeSilentPCMBuffer(AudioFormat::float32(48000, 1), 0.00001);
    ASSERT_FALSE(tiny.isNull());
    EXPECT_EQ(tiny.frameLength(), 1u);
    PcmBuffer tenth = makeSilentPCMBuffer(format, 0.1);
    EXPECT_EQ(tenth.frameLength(), 4800u);
    // The size is per plane: 4,800 frames of two bytes. Interleaved stereo would need twice that
    // in its single plane.
    EXPECT_EQ(tenth.channelByteSize(), 9600u);
    EXPECT_TRUE(makeSilentPCMBuffer(AudioFormat::float32(0, 1), 0.1).isNull());
}

// The gain loops run the limiter inline and round without a library call; they give exactly what
// the limiter's formula with lround/llround gives, for every 16-bit input and a dense sweep of the
// wider formats, at five gains.
TEST(RecognitionGain, GivesExactlyTheLimiterFormulaWithLibraryRounding)
{
    // The formula in plain form. Up to 0.9 the gain is linear; above it tanh bends the rest
    // towards 1, joining at 0.9 without a step. The ceiling catches large values, where tanh
    // reaches 1. As −0.0 is not less than 0, it comes back as +0.0, which the bitwise comparison
    // below also demands of the gain loop.
    const auto reference = [](double x, double gain) {
        const double amplified = x * gain;
        double a = std::fabs(amplified);
        if (a > 0.9)
            a = 0.9 + 0.1 * std::tanh((a - 0.9) / 0.1);
        if (a >= 0.999969)
            a = 0.999969;
        return amplified < 0 ? -a : a;
    };
    std::vector<float> floats;
    std::vector<std::int32_t> int32s;
    // Counts in 64 bits because the end value, 2^31, does not fit an int32_t. The step of 4,099
    // gives about a million values spread over the range.
    for (std::int64_t i = -(std::int64_t(1) << 31); i < (std::int64_t(1) << 31); i += 4099) {
        int32s.push_back(std::int32_t(i));
        // Scaled to ±1.25, since float samples can lie beyond full scale.
        floats.push_back(float(double(i) / 2147483648.0 * 1.25));
    }
    // Zeros of both signs, full scale, the knee, values too small for a normal float, and values
    // far over the ceiling.
    for (float special : {0.0f, -0.0f, 1.0f, -1.0f, 0.9f, -0.9f, 1e-40f, -1e-40f, 3.0f, -3.0f})
        floats.push_back(special);
    // The sweep steps past INT32_MAX, so it is added by hand.
    int32s.push_back(INT32_MAX);
    int32s.push_back(INT32_MIN);

    // 18 dB is the largest gain used here because higher ones are capped to it, and the reference
    // has no such cap.
    for (double decibels : {0.5, 3.0, 6.0, 12.0, 18.0}) {
        SCOPED_TRACE(decibels);
        const double gain = std::pow(10.0, decibels / 20.0);
        QByteArray pcm16(65536 * 2, '\0');
        for (int s = -32768; s <= 32767; ++s) {
            const auto sample = std::int16_t(s);
            std::memcpy(pcm16.data() + 2 * (s + 32768), &sample, 2);
        }
        // Every 16-bit value goes through both routes, the raw bytes here and a PcmBuffer below;
        // sample s sits at index s + 32,768 in each.
        applyRecognitionGainToPCM16InPlace(reinterpret_cast<std::uint8_t *>(pcm16.data()), std::size_t(pcm16.size()), decibels);
        PcmBuffer int16Buffer = PcmBuffer::make({SampleFormat::Int16, 16000, 1, true}, 65536);
        int16Buffer.setFrameLength(65536);
        for (int s = -32768; s <= 32767; ++s)
            int16Buffer.channel<std::int16_t>(0)[s + 32768] = std::int16_t(s);
        applyRecognitionGain(int16Buffer, decibels);
        // Differences are counted and checked once for each pass, so a broken loop gives one
        // failure, not thousands.
        int mismatches = 0;
        for (int s = -32768; s <= 32767; ++s) {
            // Input is divided by 32,768 but output multiplied by 32,767, so even the linear range
            // is not a pure gain. Both factors must match the loops for the results to be exact.
            const auto expected = std::int16_t(std::lround(reference(s / 32768.0, gain) * 32767.0));
            std::int16_t viaBytes;
            std::memcpy(&viaBytes, pcm16.constData() + 2 * (s + 32768), 2);
            mismatches += viaBytes != expected;
            mismatches += int16Buffer.channel<std::int16_t>(0)[s + 32768] != expected;
        }
        EXPECT_EQ(mismatches, 0);

        PcmBuffer floatBuffer = PcmBuffer::make(AudioFormat::float32(48000, 1), std::uint32_t(floats.size()));
        floatBuffer.setFrameLength(std::uint32_t(floats.size()));
        std::copy(floats.begin(), floats.end(), floatBuffer.channel<float>(0));
        applyRecognitionGain(floatBuffer, decibels);
        PcmBuffer int32Buffer = PcmBuffer::make({SampleFormat::Int32, 48000, 1, true}, std::uint32_t(int32s.size()));
        int32Buffer.setFrameLength(std::uint32_t(int32s.size()));
        std::copy(int32s.begin(), int32s.end(), int32Buffer.channel<std::int32_t>(0));
        applyRecognitionGain(int32Buffer, decibels);
        mismatches = 0;
        for (std::size_t i = 0; i < floats.size(); ++i) {
            // Worked out in double and narrowed only at the end; doing the steps in float could
            // change the last bit.
            const float expected = float(reference(floats[i], gain));
            const float actual = floatBuffer.channel<float>(0)[i];
            // Compares bits rather than values, because == would accept −0.0 for +0.0.
            mismatches += std::memcmp(&expected, &actual, sizeof expected) != 0;
        }
        for (std::size_t i = 0; i < int32s.size(); ++i) {
            // The ceiling keeps the product below INT32_MAX, so the cast cannot overflow, even for
            // INT32_MIN at 18 dB.
            const auto expected = std::int32_t(std::llround(reference(double(int32s[i]) / 2147483648.0, gain) * 2147483647.0));
            mismatches += int32Buffer.channel<std::int32_t>(0)[i] != expected;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

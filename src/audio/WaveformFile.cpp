/*
 * Turns audio into one level byte per block, and reads such bytes back as levels for a time span.
 * An accumulator works in one of two modes fixed at construction: add() stores levels handed to
 * it, while addPCM16() and addAudio() go through addFrames(), which cuts the frames at block ends
 * and sums squares until completeBlock() writes a byte. The sum and counters outlive each call, so
 * a block can span chunks, until takeSegmentBytes() flushes and resets them.
 */
#include "WaveformFile.h"

#include "audio/PcmConversion.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

std::uint8_t WaveformFile::levelByte(double level)
{
    // NaN is replaced first: std::clamp would return it unchanged, and lround has no defined
    // result for it.
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    return std::uint8_t(std::lround(255.0 * clamped));
}

// The start is rounded down and the end up, so a byte the span only partly covers is included:
// with 10 bytes over 1000 ms, 150 to 250 ms gives indexes 1.5 and 2.5, hence bytes 1 and 2.
std::vector<double> WaveformFile::pointsInSpan(const QByteArray &bytes, std::int64_t durationMilliseconds,
                                               std::int64_t startMilliseconds, std::int64_t endMilliseconds)
{
    const std::int64_t n = bytes.size();
    if (n == 0 || durationMilliseconds <= 0)
        return {};
    const double d = double(durationMilliseconds);
    // Limited in double precision before they become integers: a far time lies beyond any integer.
    const std::int64_t first =
        std::int64_t(std::clamp(std::trunc(double(n) * double(startMilliseconds) / d), 0.0, double(n)));
    const std::int64_t end =
        std::int64_t(std::clamp(std::ceil(double(n) * double(endMilliseconds) / d), 0.0, double(n)));
    std::vector<double> points;
    for (std::int64_t i = first; i < end; ++i)
        points.push_back(std::uint8_t(bytes.at(i)) / 255.0);
    return points;
}

WaveformAccumulator::WaveformAccumulator(std::int64_t sampleRate, std::int64_t blockMilliseconds, std::int64_t expectedBlocks)
    : m_reserve(expectedBlocks)
{
    // Blocks shorter than one frame make no sense: then every handed block is a block.
    if (sampleRate * blockMilliseconds >= 1000)
        m_numerator = sampleRate * blockMilliseconds;
    m_bytes.reserve(m_reserve);
}

void WaveformAccumulator::add(std::int64_t, double level)
{
    if (!m_numerator)
        m_bytes.append(char(WaveformFile::levelByte(level)));
}

template<class Squares> void WaveformAccumulator::addFrames(std::int64_t frames, Squares &&squares)
{
    std::int64_t done = 0;
    while (done < frames) {
        // Counted from the segment's start so that rounding does not add up: at 11,025 Hz and 50
        // ms a block is 551.25 frames, and blocks end at 551, 1102, 1653 and 2205. As m_numerator
        // is at least 1000, each end lies beyond the last and the loop always advances.
        const std::int64_t blockEnd = (m_blockIndex + 1) * *m_numerator / 1000;
        const std::int64_t take = std::min(frames - done, blockEnd - m_framesInSegment);
        m_sumOfSquares += squares(done, take);
        m_pendingFrames += take;
        m_framesInSegment += take;
        done += take;
        if (m_framesInSegment == blockEnd) {
            completeBlock();
            ++m_blockIndex;
        }
    }
}

void WaveformAccumulator::completeBlock()
{
    // Needs m_pendingFrames above 0. Dividing by the frames really summed gives a short last block
    // its true level, not one diluted by missing frames.
    const double rms = std::sqrt(m_sumOfSquares / (32768.0 * 32768.0) / double(m_pendingFrames));
    m_bytes.append(char(WaveformFile::levelByte(levelForRms(rms))));
    m_sumOfSquares = 0;
    m_pendingFrames = 0;
}

void WaveformAccumulator::addPCM16(const std::int16_t *samples, std::int64_t frames)
{
    if (!m_numerator || frames <= 0)
        return;
    addFrames(frames, [samples](std::int64_t first, std::int64_t count) {
        // Exact integer sums, as pcm16Level takes them.
        std::int64_t sum = 0;
        for (std::int64_t i = first; i < first + count; ++i)
            sum += std::int64_t(samples[i]) * samples[i];
        return double(sum);
    });
}

namespace {

// Sum of squares, in 16-bit units, of the channel mix (the mean of the channels) of `count`
// frames from `first`.
template<class T>
double mixSquares(const std::uint8_t *const *planes, const AudioFormat &format, std::int64_t first, std::int64_t count,
                  double toUnits)
{
    const int channels = format.channelCount;
    // One factor does both the averaging and the change to 16-bit units: stereo Int16 samples 1000
    // and 3000 mix to 2000 and add 4,000,000. Channels of opposite sign cancel.
    const double scale = toUnits / double(channels);
    double sum = 0;
    for (std::int64_t i = first; i < first + count; ++i) {
        double mix = 0;
        if (format.interleaved || channels == 1) {
            const T *frame = reinterpret_cast<const T *>(planes[0]) + std::size_t(i) * std::size_t(channels);
            for (int c = 0; c < channels; ++c)
                mix += double(frame[c]);
        } else {
            for (int c = 0; c < channels; ++c)
                mix += double(reinterpret_cast<const T *>(planes[c])[i]);
        }
        mix *= scale;
        sum += mix * mix;
    }
    return sum;
}

} // namespace

void WaveformAccumulator::addAudio(const std::uint8_t *const *planes, const AudioFormat &format, std::int64_t frames)
{
    if (!m_numerator || frames <= 0 || !format.isValid())
        return;
    addFrames(frames, [&](std::int64_t first, std::int64_t count) {
        switch (format.sampleFormat) {
        case SampleFormat::Float32: return mixSquares<float>(planes, format, first, count, 32768.0);
        case SampleFormat::Float64: return mixSquares<double>(planes, format, first, count, 32768.0);
        case SampleFormat::Int16: return mixSquares<std::int16_t>(planes, format, first, count, 1.0);
        case SampleFormat::Int32: return mixSquares<std::int32_t>(planes, format, first, count, 1.0 / 65536.0);
        }
        return 0.0;
    });
}

QByteArray WaveformAccumulator::takeSegmentBytes()
{
    if (m_pendingFrames > 0)
        completeBlock();
    QByteArray bytes = std::move(m_bytes);
    m_bytes = QByteArray();
    m_bytes.reserve(m_reserve);
    // Both go back to 0 together, because block ends are computed from the index and compared with
    // this frame count.
    m_framesInSegment = 0;
    m_blockIndex = 0;
    m_sumOfSquares = 0;
    m_pendingFrames = 0;
    return bytes;
}

} // namespace voxlane

#include "WaveformFile.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

std::uint8_t WaveformFile::levelByte(double level)
{
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    return std::uint8_t(std::lround(255.0 * clamped));
}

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

void WaveformAccumulator::add(std::int64_t frames, double level)
{
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    if (!m_numerator || *m_numerator <= 0) {
        m_bytes.append(char(WaveformFile::levelByte(clamped)));
        return;
    }
    while (frames > 0) {
        const std::int64_t blockEnd = (m_blockIndex + 1) * *m_numerator / 1000;
        const std::int64_t take = std::min(frames, blockEnd - m_framesInSegment);
        m_levelFrameSum += clamped * double(take);
        m_pendingFrames += take;
        m_framesInSegment += take;
        frames -= take;
        if (m_framesInSegment == blockEnd) {
            m_bytes.append(char(WaveformFile::levelByte(m_levelFrameSum / double(m_pendingFrames))));
            ++m_blockIndex;
            m_levelFrameSum = 0;
            m_pendingFrames = 0;
        }
    }
}

QByteArray WaveformAccumulator::takeSegmentBytes()
{
    if (m_pendingFrames > 0)
        m_bytes.append(char(WaveformFile::levelByte(m_levelFrameSum / double(m_pendingFrames))));
    QByteArray bytes = std::move(m_bytes);
    m_bytes = QByteArray();
    m_bytes.reserve(m_reserve);
    m_framesInSegment = 0;
    m_blockIndex = 0;
    m_levelFrameSum = 0;
    m_pendingFrames = 0;
    return bytes;
}

} // namespace voxlane

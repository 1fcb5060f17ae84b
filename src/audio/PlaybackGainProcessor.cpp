/*
 * Scales blocks of float or 16-bit samples in place by a gain the caller passes in; the stored
 * gain is not read here, so one block keeps one gain.
 */
#include "PlaybackGainProcessor.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

void PlaybackGainProcessor::setGain(double gain)
{
    m_gain.store(float(std::min(gain, 4.0)), std::memory_order_relaxed);
}

void PlaybackGainProcessor::process(float *samples, std::size_t count, float gain)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::clamp(samples[i] * gain, -1.0f, 1.0f);
}

void PlaybackGainProcessor::process(std::int16_t *samples, std::size_t count, float gain)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double scaled = std::round(double(samples[i]) * double(gain)); // halves away from zero
        // Clamping comes before the cast, which cannot hold larger values: 20000 × 2 = 40000
        // becomes 32767.
        samples[i] = std::int16_t(std::clamp(scaled, -32768.0, 32767.0));
    }
}

} // namespace voxlane

#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace voxlane::test {

// A far-end signal and the echo of it that a microphone would pick up: band-limited noise with a
// slow speech-like envelope, and its copy delayed by `delaySamples`, attenuated and smeared by a
// short decaying room response. Deterministic for a seed.
struct SyntheticEcho
{
    std::vector<float> farEnd;
    std::vector<float> echo;

    SyntheticEcho(std::size_t samples, int sampleRate, std::size_t delaySamples, std::uint32_t seed = 7)
        : farEnd(samples), echo(samples)
    {
        std::mt19937 random(seed);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float low = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            low += 0.25f * (noise(random) - low); // gentle low-pass
            const double t = double(i) / sampleRate;
            const double envelope = 0.55 + 0.45 * std::sin(2 * 3.14159265358979 * 2.7 * t);
            farEnd[i] = float(0.25 * envelope * low);
        }
        const float response[] = {0.45f, 0.0f, 0.12f, 0.0f, 0.0f, -0.06f, 0.03f};
        for (std::size_t i = 0; i < samples; ++i) {
            float v = 0;
            for (std::size_t k = 0; k < std::size(response); ++k) {
                const std::size_t tap = delaySamples + k * std::size_t(sampleRate / 1000);
                if (i >= tap)
                    v += response[k] * farEnd[i - tap];
            }
            echo[i] = v;
        }
    }
};

inline double energy(const float *samples, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

} // namespace voxlane::test

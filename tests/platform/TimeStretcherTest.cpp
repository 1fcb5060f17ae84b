/*
 * Checks that stretching audio changes its length by the given rate while pitch and level hold. A
 * helper pushes a signal in pieces, drains the output after each push, then finishes and drains
 * again. A second helper measures how strong one frequency is in the result.
 */
#include "platform/TimeStretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace voxlane;

namespace {

// Correlates the samples with a cosine and a sine, so the phase does not matter; a pure tone of
// amplitude 0.5 yields about 0.5. Samples before from are skipped, and from must be below the
// sample count or the division fails.
double toneAmplitude(const std::vector<float> &samples, double frequency, double rate, std::size_t from)
{
    double re = 0, im = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        const double w = 2 * std::numbers::pi * frequency * double(i) / rate;
        re += samples[i] * std::cos(w);
        im += samples[i] * std::sin(w);
    }
    return 2 * std::hypot(re, im) / double(samples.size() - from);
}

// Pulls of 333 do not divide a push of 1000, so partly filled chunks occur; only the got samples
// are copied.
std::vector<float> stretch(const std::vector<float> &input, double rate, std::size_t pushSize)
{
    TimeStretcher stretcher(16000, 1, rate);
    std::vector<float> output;
    std::vector<float> chunk(333);
    for (std::size_t offset = 0; offset < input.size(); offset += pushSize) {
        stretcher.push(input.data() + offset, std::min(pushSize, input.size() - offset));
        while (std::size_t got = stretcher.pull(chunk.data(), chunk.size()))
            output.insert(output.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
    }
    stretcher.finish();
    while (std::size_t got = stretcher.pull(chunk.data(), chunk.size()))
        output.insert(output.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
    return output;
}

} // namespace

TEST(TimeStretcher, ChangesSpeedButNotPitch)
{
    std::vector<float> tone(16000 * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));

    EXPECT_EQ(stretch(tone, 1.0, 1000), tone); // rate 1 passes the audio unchanged

    for (double rate : {2.0, 1.5, 0.5}) {
        SCOPED_TRACE(rate);
        const std::vector<float> out = stretch(tone, rate, 1000);
        // For 32000 samples this gives 16000 at rate 2, 21333 at 1.5 and 64000 at 0.5.
        EXPECT_EQ(double(out.size()), std::round(double(tone.size()) / rate));
        // Still a 440 Hz tone at about its level; no octave shift.
        EXPECT_GT(toneAmplitude(out, 440, 16000, 800), 0.4);
        // Plain resampling would move the tone here, for example to 880 Hz at rate 2.
        EXPECT_LT(toneAmplitude(out, 440 * rate, 16000, 800), 0.05);
        // Starts at once, without a fade-in.
        EXPECT_FLOAT_EQ(out[100], tone[100]);
    }
}

// Asking before anything was produced, or for nothing, gives nothing and touches no buffer (the
// player asks that way between pushes).
TEST(TimeStretcher, PullWithNothingReadyGivesNothing)
{
    TimeStretcher stretcher(16000, 2, 1.5);
    EXPECT_EQ(stretcher.pull(nullptr, 0), 0u);
    // The filler 7 would reveal any write to the buffer.
    std::vector<float> out(8, 7.0f);
    EXPECT_EQ(stretcher.pull(out.data(), 4), 0u);
    EXPECT_EQ(out, std::vector<float>(8, 7.0f));
    stretcher.finish();
    EXPECT_EQ(stretcher.pull(nullptr, 0), 0u);
}

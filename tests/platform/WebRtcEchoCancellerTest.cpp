/*
 * Checks the C-style echo canceller interface, first its argument handling and then its effect on
 * a synthetic echo. An instance is created for one sample rate, fed 10 ms chunks alternately
 * through render (far end) and capture (microphone), and destroyed by the caller. Refused calls
 * are reported through return values: a null instance from creation, an error code from
 * processing.
 */
#include "platform/WebRtcEchoCanceller.h"

#include "SyntheticEcho.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voxlane;

TEST(EchoCancellerInterface, AcceptsOnlyItsRatesAndChunkSizes)
{
    EXPECT_EQ(echo_canceller_create(44100), nullptr);
    EXPECT_EQ(echo_canceller_create(8000), nullptr);
    EXPECT_EQ(echo_canceller_create(0), nullptr);
    // Each size is a hundredth of the rate, which is 10 ms: 48000 gives 480 frames.
    const std::pair<int, std::size_t> rates[] = {{16000, 160}, {32000, 320}, {48000, 480}};
    for (auto [rate, frames] : rates) {
        EchoCancellerInstance *instance = echo_canceller_create(rate);
        ASSERT_NE(instance, nullptr) << rate;
        EXPECT_EQ(echo_canceller_frames_per_chunk(instance), frames);
        echo_canceller_destroy(instance);
    }
    // A null instance is accepted here: the frame count is 0, and destroy and reset do nothing
    // harmful.
    EXPECT_EQ(echo_canceller_frames_per_chunk(nullptr), 0u);
    echo_canceller_destroy(nullptr);
    echo_canceller_reset(nullptr);

    EchoCancellerInstance *instance = echo_canceller_create(48000);
    std::vector<float> in(480, 0.1f), out(480, 0.0f);
    // One code covers a wrong length, a null buffer and a null instance, so callers cannot tell
    // them apart by the result.
    EXPECT_EQ(echo_canceller_process_render(instance, in.data(), 479), kEchoCancellerBadDataLength);
    EXPECT_EQ(echo_canceller_process_render(instance, nullptr, 480), kEchoCancellerBadDataLength);
    EXPECT_EQ(echo_canceller_process_render(nullptr, in.data(), 480), kEchoCancellerBadDataLength);
    EXPECT_EQ(echo_canceller_process_capture(instance, in.data(), out.data(), 481, 10), kEchoCancellerBadDataLength);
    EXPECT_EQ(echo_canceller_process_capture(instance, in.data(), nullptr, 480, 10), kEchoCancellerBadDataLength);
    // A refused call leaves the output and the stream delay alone.
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));

    // The stream delay is clamped to 0...500 ms before it reaches the library.
    EXPECT_EQ(echo_canceller_process_render(instance, in.data(), 480), 0);
    EXPECT_EQ(echo_canceller_process_capture(instance, in.data(), out.data(), 480, -20), 0);
    EXPECT_EQ(echo_canceller_stream_delay(instance), 0);
    EXPECT_EQ(echo_canceller_process_capture(instance, in.data(), out.data(), 480, 900), 0);
    EXPECT_EQ(echo_canceller_stream_delay(instance), 500);
    EXPECT_EQ(echo_canceller_process_capture(instance, in.data(), out.data(), 480, 120), 0);
    EXPECT_EQ(echo_canceller_stream_delay(instance), 120);
    echo_canceller_destroy(instance);
}

TEST(EchoCancellerInterface, AttenuatesAnEchoedFarEndSignal)
{
    for (int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        const std::size_t chunk = std::size_t(rate / 100);
        const int delayMilliseconds = 60;
        // Twelve seconds of signal. The echo lag in samples is 16 * 60 = 960 at 16 kHz and 48 * 60
        // = 2880 at 48 kHz.
        const test::SyntheticEcho signal(std::size_t(rate) * 12, rate, std::size_t(rate / 1000 * delayMilliseconds));
        EchoCancellerInstance *instance = echo_canceller_create(rate);
        ASSERT_NE(instance, nullptr);
        std::vector<float> output(signal.echo.size());
        for (std::size_t offset = 0; offset + chunk <= signal.echo.size(); offset += chunk) {
            // Render goes first for each chunk, so the canceller knows the far-end sound before it
            // meets the echo of it. The capture call is told the true delay.
            ASSERT_EQ(echo_canceller_process_render(instance, signal.farEnd.data() + offset, chunk), 0);
            ASSERT_EQ(echo_canceller_process_capture(instance, signal.echo.data() + offset, output.data() + offset, chunk,
                                                     delayMilliseconds),
                      0);
        }
        // After convergence (the last 6 s): echo return loss enhancement.
        const std::size_t from = std::size_t(rate) * 6;
        // Ratio of echo energy before and after, in decibels; the required 10 dB means at most a
        // tenth of the energy remains. The 1e-12 floor avoids a division by zero when the output
        // is fully silent.
        const double erle = 10 * std::log10(test::energy(signal.echo.data() + from, signal.echo.size() - from)
                                            / std::max(test::energy(output.data() + from, output.size() - from), 1e-12));
        // Puts the measured value into the test report under a name for each rate, such as
        // erle_db_16000.
        RecordProperty(("erle_db_" + std::to_string(rate)).c_str(), std::to_string(erle));
        EXPECT_GT(erle, 10.0);

        // Reset clears the adaptive state but keeps the instance usable.
        echo_canceller_reset(instance);
        EXPECT_EQ(echo_canceller_process_render(instance, signal.farEnd.data(), chunk), 0);
        echo_canceller_destroy(instance);
    }
}

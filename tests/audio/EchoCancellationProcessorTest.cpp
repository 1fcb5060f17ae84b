#include "audio/EchoCancellationProcessor.h"

#include "SyntheticEcho.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace voxlane;

namespace {

struct FakeUptime
{
    double now = 1000.0;
};

PcmBuffer floatBuffer(const float *samples, std::size_t count, double rate = 48000)
{
    PcmBuffer buffer = PcmBuffer::make(AudioFormat::float32(rate, 1), std::uint32_t(count));
    buffer.setFrameLength(std::uint32_t(count));
    std::memcpy(buffer.channel<float>(0), samples, count * sizeof(float));
    return buffer;
}

PcmBuffer rampBuffer(std::size_t count, float start)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = start + float(i) * 1e-5f;
    return floatBuffer(samples.data(), count);
}

std::unique_ptr<WebRTCEchoCancellationProcessor> makeProcessor(FakeUptime &clock, double holdback = 150,
                                                               std::optional<double> latency = 40)
{
    WebRTCEchoCancellationProcessor::Options options;
    options.outputLatencyOverrideMilliseconds = latency;
    options.captureHoldbackMilliseconds = holdback;
    options.uptimeSeconds = [&clock] { return clock.now; };
    auto processor = WebRTCEchoCancellationProcessor::create(options);
    EXPECT_TRUE(processor);
    return processor;
}

} // namespace

TEST(EchoCancellationProcessor, HoldsBackTheNewestCaptureAudio)
{
    FakeUptime clock;
    auto processor = makeProcessor(clock);
    EXPECT_EQ(processor->captureHoldbackFrameCount(), 7200);
    EXPECT_EQ(WebRTCEchoCancellationProcessor::outputFormat(), AudioFormat::float32(48000, 1));

    // Without any far-end audio the capture passes unchanged, 150–160 ms late, in whole frames.
    std::vector<float> input, output;
    std::size_t firstOutputAt = 0;
    for (int i = 0; i < 40; ++i) {
        PcmBuffer in = rampBuffer(256, float(i) * 0.01f);
        input.insert(input.end(), in.channel<float>(0), in.channel<float>(0) + 256);
        PcmBuffer out = processor->processCapture(in);
        if (!out.isNull()) {
            if (!firstOutputAt)
                firstOutputAt = input.size();
            EXPECT_EQ(out.frameLength() % 480, 0u);
            output.insert(output.end(), out.channel<float>(0), out.channel<float>(0) + out.frameLength());
            // At least the newest 7,200 samples stay behind, and less than one more frame.
            EXPECT_GE(input.size() - output.size(), 7200u);
            EXPECT_LT(input.size() - output.size(), 7680u);
        }
    }
    EXPECT_EQ(firstOutputAt, 7680u); // 30 buffers of 256: the first time 7,680 samples are there
    ASSERT_FALSE(output.empty());
    EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
}

TEST(EchoCancellationProcessor, FlushReturnsEveryWholeFrame)
{
    FakeUptime clock;
    auto processor = makeProcessor(clock);
    EXPECT_TRUE(processor->processCapture(rampBuffer(1000, 0)).isNull());
    PcmBuffer flushed = processor->flushCapture();
    ASSERT_FALSE(flushed.isNull());
    EXPECT_EQ(flushed.frameLength(), 960u);
    EXPECT_TRUE(processor->flushCapture().isNull());
    // The 40 kept samples and 440 more make one frame.
    EXPECT_TRUE(processor->processCapture(rampBuffer(440, 0)).isNull());
    EXPECT_EQ(processor->flushCapture().frameLength(), 480u);
}

TEST(EchoCancellationProcessor, ConvertsAnyFormatAndFollowsFormatChanges)
{
    FakeUptime clock;
    auto processor = makeProcessor(clock, 0);
    // 16 kHz int16 stereo, then 48 kHz float: each buffer is converted with its own format.
    const AudioFormat format16{SampleFormat::Int16, 16000, 2, true};
    std::size_t produced = 0;
    for (int i = 0; i < 50; ++i) {
        PcmBuffer in = PcmBuffer::make(format16, 160);
        in.setFrameLength(160);
        PcmBuffer out = processor->processCapture(in);
        produced += out.isNull() ? 0 : out.frameLength();
    }
    EXPECT_NEAR(double(produced), 50 * 480.0, 480.0); // ten ms in, ten ms out, less the filter delay
    PcmBuffer direct = processor->processCapture(rampBuffer(960, 0.5f));
    ASSERT_FALSE(direct.isNull());
    EXPECT_GE(direct.frameLength(), 960u);
}

TEST(EchoCancellationProcessor, SmoothsAndLimitsTheStreamDelay)
{
    FakeUptime clock;
    auto processor = makeProcessor(clock, 0, 100);
    EXPECT_EQ(processor->outputLatencyMilliseconds(), 100);
    EXPECT_FALSE(processor->smoothedStreamDelayMilliseconds());
    processor->processCapture(rampBuffer(480, 0));
    // First estimate: latency 100 + the frame itself (10 ms) waiting.
    EXPECT_DOUBLE_EQ(*processor->smoothedStreamDelayMilliseconds(), 110);
    // A buffer whose last frame was captured 100 ms ago raises the raw estimate to 210; the
    // smoothed delay moves 10% of the way.
    clock.now = 2000;
    processor->processCapture(rampBuffer(480, 0), clock.now - 0.01 - 0.1);
    EXPECT_NEAR(*processor->smoothedStreamDelayMilliseconds(), 120, 1e-6);

    auto far = makeProcessor(clock, 0, 700);
    EXPECT_EQ(far->outputLatencyMilliseconds(), 700); // an override is taken as given
    far->processCapture(rampBuffer(480, 0));
    EXPECT_DOUBLE_EQ(*far->smoothedStreamDelayMilliseconds(), 500); // the raw estimate is limited

    // Without an override: the device's latency, 50 ms without a device, at most 500 ms.
    const std::pair<std::optional<double>, double> deviceCases[] = {{std::nullopt, 50}, {0.0, 50}, {23.5, 23.5}, {900.0, 500}};
    for (auto [device, expected] : deviceCases) {
        WebRTCEchoCancellationProcessor::Options options;
        options.defaultOutputLatencyMilliseconds = [device] { return device; };
        EXPECT_EQ(WebRTCEchoCancellationProcessor::create(options)->outputLatencyMilliseconds(), expected);
    }
    WebRTCEchoCancellationProcessor::Options none;
    EXPECT_EQ(WebRTCEchoCancellationProcessor::create(none)->outputLatencyMilliseconds(), 50);
}

TEST(EchoCancellationProcessor, CancelsEchoOnlyWhileTheFarEndIsRecent)
{
    FakeUptime clock;
    const int latencyMilliseconds = 40;
    auto processor = makeProcessor(clock, 150, latencyMilliseconds);
    // The far end is played `latency` after it reaches the processor and picked up at once.
    const test::SyntheticEcho signal(48000 * 14, 48000, 48 * latencyMilliseconds);
    const std::size_t tick = 480;
    std::vector<float> output;
    const std::size_t farEndEnds = 48000 * 10;
    for (std::size_t offset = 0; offset + tick <= signal.echo.size(); offset += tick) {
        clock.now += 0.01;
        if (offset < farEndEnds)
            processor->processRender(floatBuffer(signal.farEnd.data() + offset, tick));
        PcmBuffer out = processor->processCapture(floatBuffer(signal.echo.data() + offset, tick), clock.now - 0.01);
        if (!out.isNull())
            output.insert(output.end(), out.channel<float>(0), out.channel<float>(0) + out.frameLength());
    }
    // Output sample i is input sample i (the holdback only delays it).
    const std::size_t from = 48000 * 5, to = 48000 * 9;
    const double erle = 10 * std::log10(test::energy(signal.echo.data() + from, to - from)
                                        / std::max(test::energy(output.data() + from, to - from), 1e-12));
    RecordProperty("erle_db", std::to_string(erle));
    EXPECT_GT(erle, 10.0);

    // One second after the last far-end frame (plus the holdback), frames pass unprocessed.
    const std::size_t unprocessedFrom = farEndEnds + 48000 + 7680 + 480;
    ASSERT_GT(output.size(), unprocessedFrom + 4800);
    EXPECT_TRUE(std::equal(output.begin() + std::ptrdiff_t(unprocessedFrom), output.end(),
                           signal.echo.begin() + std::ptrdiff_t(unprocessedFrom)));
}

TEST(EchoCancellationProcessor, GathersFarEndAudioIntoWholeFramesAndResets)
{
    FakeUptime clock;
    auto processor = makeProcessor(clock, 0);
    std::vector<float> farEnd(100, 0.2f);
    processor->processRender(floatBuffer(farEnd.data(), 100));
    // 100 far-end samples are no frame yet: capture still passes unchanged.
    PcmBuffer in = rampBuffer(480, 0.1f);
    PcmBuffer out = processor->processCapture(in);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(std::memcmp(out.channel<float>(0), in.channel<float>(0), 480 * sizeof(float)), 0);

    processor->reset();
    EXPECT_FALSE(processor->smoothedStreamDelayMilliseconds());
    EXPECT_TRUE(processor->flushCapture().isNull());
}

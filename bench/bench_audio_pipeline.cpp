// One hour of audio through the capture pipeline, on one core:
//   AudioPipeline: 48 kHz stereo float device buffers through CapturePipeline (the class the
//     capture session runs: 16 kHz mono PCM16 conversion, recognition gain on both, level, one
//     chunk per buffer from its pools), then what the chunk's receivers do: live waveform,
//     IMA-ADPCM encoding (to /dev/null), 100 ms waveform blocks.
//   EchoCanceller: paired 10 ms far-end and near-end frames through the echo cancellation
//     processor (48 kHz mono float, conversion, holdback, the canceller itself).
// The counter "x_realtime" is seconds of audio processed per second: the multiple of real time.
// "allocations_per_buffer" counts heap allocations per device buffer after warm-up.
#include "audio/CapturePipeline.h"
#include "audio/EchoCancellationProcessor.h"
#include "audio/ImaAdpcmWav.h"
#include "audio/LiveWaveform.h"
#include "audio/PcmConversion.h"
#include "audio/WaveformFile.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {
std::atomic<std::int64_t> allocationCount{0};
}

void *operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return ::operator new(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

using namespace voxlane;

namespace {

constexpr int kRate = 48000;
constexpr std::uint32_t kBufferFrames = 1024; // a common device quantum

std::vector<PcmBuffer> deviceBuffers(const AudioFormat &format, int count)
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<PcmBuffer> buffers;
    std::uint64_t frame = 0;
    for (int b = 0; b < count; ++b) {
        PcmBuffer buffer = PcmBuffer::make(format, kBufferFrames);
        buffer.setFrameLength(kBufferFrames);
        float *samples = buffer.channel<float>(0);
        for (std::uint32_t i = 0; i < kBufferFrames; ++i, ++frame) {
            const float v = 0.3f * float(std::sin(2 * 3.14159265358979 * 220 * double(frame) / kRate));
            samples[2 * i] = v + noise(random);
            samples[2 * i + 1] = 0.5f * v + noise(random);
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// What receives the pipeline's chunks here: the live waveform, the recorder's IMA-ADPCM encoding
// and its 100 ms waveform blocks (the work the chunk's receivers do).
class Receiver final : public CapturePipeline::Receiver
{
public:
    Receiver(IMAADPCMWaveWriter &writer) : m_writer(writer), m_waveform(kRate, 100, 3600 * 10 + 16) {}

    void deliver(CapturedAudioChunk &&chunk) override
    {
        m_levelSum += chunk.level;
        m_sampler.append(chunk.pcm16kMono.bytes(), [&](double blockLevel) { m_levelSum += blockLevel; });
        (void)m_writer.append(chunk.pcm16kMono.channel<std::int16_t>(0), chunk.pcm16kMono.frameLength());
        const std::uint8_t *planes[] = {chunk.nativePCM.channelBytes(0)};
        m_waveform.addAudio(planes, chunk.nativePCM.format(), chunk.nativePCM.frameLength());
        ++m_chunks;
    }
    void conversionFailed() override { ++m_failures; }

    double m_levelSum = 0;
    std::int64_t m_chunks = 0, m_failures = 0;

private:
    IMAADPCMWaveWriter &m_writer;
    LiveWaveformSampler m_sampler;
    WaveformAccumulator m_waveform;
};

void AudioPipeline(benchmark::State &state)
{
    const AudioFormat device{SampleFormat::Float32, kRate, 2, true};
    const std::vector<PcmBuffer> input = deviceBuffers(device, 64);
    CapturePipeline::Options options;
    options.inputFormat = device;
    auto made = CapturePipeline::create(options);
    auto writer = IMAADPCMWaveWriter::create(QStringLiteral("/dev/null"));
    if (!made || !writer) {
        state.SkipWithError("cannot make the pipeline or open /dev/null");
        return;
    }
    const std::unique_ptr<CapturePipeline> pipeline = std::move(made).value();
    Receiver receiver(**writer);
    const CapturePipeline::Settings settings{false, 6.0};
    const std::int64_t buffersPerMinute = std::int64_t(kRate) * 60 / kBufferFrames;
    std::int64_t buffers = 0, allocationsAfterWarmUp = 0;
    for (auto _ : state) {
        for (std::int64_t b = 0; b < buffersPerMinute; ++b, ++buffers) {
            const std::int64_t before = allocationCount.load(std::memory_order_relaxed);
            pipeline->process(input[std::size_t(buffers % std::int64_t(input.size()))], std::nullopt, settings, receiver);
            if (buffers > 100)
                allocationsAfterWarmUp += allocationCount.load(std::memory_order_relaxed) - before;
        }
        benchmark::DoNotOptimize(receiver.m_levelSum);
    }
    if (receiver.m_failures > 0 || receiver.m_chunks != buffers)
        state.SkipWithError("the pipeline dropped buffers");
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * 60.0, benchmark::Counter::kIsRate);
    state.counters["allocations_per_buffer"] = double(allocationsAfterWarmUp) / double(std::max<std::int64_t>(buffers - 101, 1));
}
// 60 iterations of one minute: one hour of audio.
BENCHMARK(AudioPipeline)->Iterations(voxlane::bench::iterations(60))->Unit(benchmark::kMillisecond);

void EchoCanceller(benchmark::State &state)
{
    WebRTCEchoCancellationProcessor::Options options;
    options.outputLatencyOverrideMilliseconds = 40;
    auto processor = WebRTCEchoCancellationProcessor::create(options);
    const AudioFormat format = WebRTCEchoCancellationProcessor::outputFormat();
    processor->prepareRenderFormat(format);
    processor->prepareCaptureFormat(format);
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<PcmBuffer> farEnd, nearEnd;
    for (int i = 0; i < 100; ++i) {
        PcmBuffer f = PcmBuffer::make(format, 480), n = PcmBuffer::make(format, 480);
        f.setFrameLength(480);
        n.setFrameLength(480);
        for (int s = 0; s < 480; ++s) {
            f.channel<float>(0)[s] = noise(random);
            n.channel<float>(0)[s] = 0.4f * f.channel<float>(0)[s] + 0.01f * noise(random);
        }
        farEnd.push_back(std::move(f));
        nearEnd.push_back(std::move(n));
    }
    std::int64_t frame = 0, produced = 0;
    for (auto _ : state) {
        for (int i = 0; i < 6000; ++i, ++frame) { // one minute of 10 ms pairs
            processor->processRender(farEnd[std::size_t(frame % 100)]);
            PcmBuffer out = processor->processCapture(nearEnd[std::size_t(frame % 100)]);
            produced += out.frameLength();
        }
    }
    benchmark::DoNotOptimize(produced);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(EchoCanceller)->Iterations(voxlane::bench::iterations(60))->Unit(benchmark::kMillisecond);

} // namespace

VOXLANE_BENCHMARK_MAIN()

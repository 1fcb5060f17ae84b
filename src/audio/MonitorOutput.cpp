/*
 * Passes captured float audio to a PipeWire playback stream through a ring of interleaved samples.
 * start() builds the ring before the stream, because the stream's callback reads from it as soon
 * as it runs. schedule() writes at one end, interleaving planar input first, and the callback
 * reads at the other, switching between gathering and playing by m_playing. stop() ends the
 * stream, after which schedule() ignores what it is given.
 */
#include "audio/MonitorOutput.h"

#include "audio/AudioRingBuffer.h"
#include "platform/PipeWireCore.h"
#include "platform/PipeWireMonitorStream.h"

#include <algorithm>
#include <cerrno>

namespace voxlane {

namespace {
constexpr double kMonitorRingSeconds = 1.0;
constexpr double kPrefillSeconds = 0.05;

std::vector<std::string> positionsFor(int channels)
{
    if (channels == 1)
        return {"MONO"};
    if (channels == 2)
        return {"FL", "FR"};
    std::vector<std::string> positions;
    for (int i = 0; i < channels; ++i)
        positions.push_back("AUX" + std::to_string(i));
    return positions;
}
} // namespace

Result<std::unique_ptr<MonitorOutput>, AudioCaptureError> MonitorOutput::start(std::uint32_t outputDeviceID,
                                                                               const AudioFormat &format)
{
    auto fail = [](int status) { return AudioCaptureError::coreAudio(QStringLiteral("モニター出力の開始"), status); };
    if (format.sampleFormat != SampleFormat::Float32 || !format.isValid())
        return fail(-EINVAL);
    std::string target;
    if (const int result = PipeWireCore::shared().outputDeviceNodeName(outputDeviceID, target); result < 0)
        return fail(result);

    std::unique_ptr<MonitorOutput> output(new MonitorOutput);
    output->m_format = format;
    const std::size_t channels = std::size_t(format.channelCount);
    output->m_ring = std::make_unique<AudioRingBuffer<float>>(std::size_t(format.sampleRate * kMonitorRingSeconds) * channels);
    // The product is cut to whole frames before it is multiplied by the channels, so the threshold
    // never splits a frame: 48000 Hz stereo gives 2400 frames, 4800 samples.
    const std::size_t prefillSamples = std::size_t(format.sampleRate * kPrefillSeconds) * channels;
    // The callback holds a plain pointer, which stays valid because the destructor stops the
    // stream before the members go.
    MonitorOutput *self = output.get();
    // Real-time data thread: take what is there, never wait.
    auto fill = [self, channels, prefillSamples](float *out, std::uint32_t frames) -> std::uint32_t {
        AudioRingBuffer<float> &ring = *self->m_ring;
        if (!self->m_playing.load(std::memory_order_relaxed)) {
            if (ring.readable() < prefillSamples)
                return 0;
            self->m_playing.store(true, std::memory_order_relaxed);
        }
        const std::size_t wanted = std::size_t(frames) * channels;
        const std::size_t got = ring.read(out, wanted - wanted % channels);
        // What was read is still played. If 1024 stereo frames are wanted (2048 samples) and 1200
        // samples come, 600 frames are returned, and later calls return 0 until the prefill is
        // there again.
        if (got < wanted)
            self->m_playing.store(false, std::memory_order_relaxed); // ran dry: gather again
        return std::uint32_t(got / channels);
    };
    output->m_stream = std::make_unique<PipeWireMonitorStream>(
        target, PipeWireStreamFormat{std::uint32_t(format.sampleRate), positionsFor(format.channelCount)}, fill);
    // On failure the local owner destroys the half-started output, which stops its stream.
    if (const int result = output->m_stream->start(); result < 0)
        return fail(result);
    return output;
}

MonitorOutput::~MonitorOutput()
{
    stop();
}

void MonitorOutput::schedule(const PcmBuffer &buffer)
{
    if (!m_stream || buffer.isNull() || buffer.format() != m_format)
        return;
    const std::uint32_t frames = buffer.frameLength();
    const int channels = m_format.channelCount;
    const float *samples = nullptr;
    // One planar channel is laid out just like interleaved audio, so it needs no copy.
    if (m_format.interleaved || channels == 1) {
        samples = buffer.channel<float>(0);
    } else {
        m_interleaved.resize(std::size_t(frames) * channels);
        for (int c = 0; c < channels; ++c) {
            const float *plane = buffer.channel<float>(c);
            // Frame 3 of channel 1 in stereo lands at index 3 * 2 + 1 = 7.
            for (std::uint32_t f = 0; f < frames; ++f)
                m_interleaved[std::size_t(f) * channels + c] = plane[f];
        }
        samples = m_interleaved.data();
    }
    if (m_ring->write(samples, std::size_t(frames) * channels))
        m_scheduledFrames += frames;
    else
        m_droppedFrames += frames;
}

void MonitorOutput::stop()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
}

} // namespace voxlane

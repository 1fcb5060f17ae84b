#pragma once

#include <cstdint>
#include <memory>

struct SwrContext;

namespace voxlane {

// The sample layout that a SampleRateConverter reads or writes.
struct ConverterStreamFormat
{
    enum class Sample { Float32, Float64, Int16, Int32 };
    Sample sample = Sample::Float32;
    int sampleRate = 0;
    int channelCount = 0;
    bool planar = false; // one plane per channel; otherwise interleaved in one plane
};

// Converts a continuous stream of PCM from one format to another with libswresample: sample rate,
// sample encoding and channel count. Going to one channel mixes all input channels with equal
// weight; going from one channel to several copies it to each. The resampling filter keeps its
// state from one call to the next, so consecutive outputs join without gaps; the stream is never
// flushed, so the filter's delay (a few output frames) stays inside.
//
// Not synchronised: one thread at a time. After the first calls have sized libswresample's own
// work buffers, convert() allocates nothing, so it may run on a real-time audio thread.
class SampleRateConverter
{
public:
    ~SampleRateConverter();

    // Null when libswresample refuses the formats.
    static std::unique_ptr<SampleRateConverter> create(const ConverterStreamFormat &input,
                                                      const ConverterStreamFormat &output);

    const ConverterStreamFormat &inputFormat() const { return m_input; }
    const ConverterStreamFormat &outputFormat() const { return m_output; }

    // Upper bound of the frames that converting inputFrames more can produce.
    int maximumOutputFrames(int inputFrames) const;

    // Converts inputFrames frames (input: one pointer per plane) into at most outputCapacity
    // frames (output: one pointer per plane). Input that does not fit is kept for the next call.
    // Returns the frames written, or a negative value on error.
    int convert(const std::uint8_t *const *input, int inputFrames, std::uint8_t *const *output, int outputCapacity);

    // At the end of the stream: writes what the filter still holds. Returns the frames written.
    int flush(std::uint8_t *const *output, int outputCapacity);

private:
    SampleRateConverter() = default;

    ::SwrContext *m_context = nullptr;
    ConverterStreamFormat m_input;
    ConverterStreamFormat m_output;
};

} // namespace voxlane

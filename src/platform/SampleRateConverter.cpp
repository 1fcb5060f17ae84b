/*
 * Wraps one libswresample context that turns PCM of one rate, encoding and channel count into
 * another. create() checks the formats, builds the context, gives it a mixing matrix when the
 * channel counts differ and only then initialises it; a failing step yields null. convert() feeds
 * that context call after call, maximumOutputFrames() helps to size the output for the next call,
 * and flush() drains the resampler at the end.
 */
#include "SampleRateConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace voxlane {

namespace {

AVSampleFormat toAv(const ConverterStreamFormat &format)
{
    using S = ConverterStreamFormat::Sample;
    switch (format.sample) {
    case S::Float32: return format.planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case S::Float64: return format.planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    case S::Int16: return format.planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case S::Int32: return format.planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_NONE;
}

AVChannelLayout layoutFor(int channels)
{
    AVChannelLayout layout;
    // Positions do not matter to us: the mixing matrix is set explicitly below.
    av_channel_layout_default(&layout, channels);
    return layout;
}

} // namespace

SampleRateConverter::~SampleRateConverter()
{
    // swr_free accepts a null context, so a converter that create() abandons halfway is destroyed
    // the same way.
    swr_free(&m_context);
}

std::unique_ptr<SampleRateConverter> SampleRateConverter::create(const ConverterStreamFormat &input,
                                                                 const ConverterStreamFormat &output)
{
    if (input.sampleRate <= 0 || output.sampleRate <= 0 || input.channelCount <= 0 || output.channelCount <= 0
        || input.channelCount > 64 || output.channelCount > 64)
        return nullptr;
    AVChannelLayout inLayout = layoutFor(input.channelCount);
    AVChannelLayout outLayout = layoutFor(output.channelCount);
    std::unique_ptr<SampleRateConverter> converter(new SampleRateConverter);
    converter->m_input = input;
    converter->m_output = output;
    int status = swr_alloc_set_opts2(&converter->m_context, &outLayout, toAv(output), output.sampleRate, &inLayout,
                                     toAv(input), input.sampleRate, 0, nullptr);
    // The context holds its own copies of the layouts, so both can be released here, whether or
    // not the allocation succeeded.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status < 0 || !converter->m_context)
        return nullptr;
    // The matrix has one row per output and one column per input. It must be set before swr_init,
    // which would otherwise work out a default mix from the layouts.
    if (input.channelCount != output.channelCount) {
        // Equal-weight mix-down to one channel, or the one channel copied to every output.
        std::vector<double> matrix(std::size_t(input.channelCount) * std::size_t(output.channelCount), 0.0);
        for (int out = 0; out < output.channelCount; ++out) {
            for (int in = 0; in < input.channelCount; ++in) {
                // Two inputs to one output give {0.5, 0.5}. With several channels on both sides
                // the outputs take the inputs in turn: for 2 to 4, outputs 0 and 2 copy input 0,
                // outputs 1 and 3 copy input 1.
                if (output.channelCount == 1)
                    matrix[std::size_t(out * input.channelCount + in)] = 1.0 / input.channelCount;
                else if (input.channelCount == 1)
                    matrix[std::size_t(out * input.channelCount + in)] = 1.0;
                else if (in == out % input.channelCount)
                    matrix[std::size_t(out * input.channelCount + in)] = 1.0;
            }
        }
        if (swr_set_matrix(converter->m_context, matrix.data(), input.channelCount) < 0)
            return nullptr;
    }
    if (swr_init(converter->m_context) < 0)
        return nullptr;
    return converter;
}

int SampleRateConverter::maximumOutputFrames(int inputFrames) const
{
    // The bound includes input still buffered from earlier calls; an error is reported as 0
    // frames.
    const int bound = swr_get_out_samples(m_context, inputFrames);
    return bound < 0 ? 0 : bound;
}

int SampleRateConverter::convert(const std::uint8_t *const *input, int inputFrames, std::uint8_t *const *output,
                                 int outputCapacity)
{
    if (inputFrames < 0 || outputCapacity < 0)
        return -1;
    return swr_convert(m_context, const_cast<std::uint8_t **>(output), outputCapacity,
                       const_cast<const std::uint8_t **>(input), inputFrames);
}

} // namespace voxlane

namespace voxlane {

int SampleRateConverter::flush(std::uint8_t *const *output, int outputCapacity)
{
    // A null input of zero frames tells swr_convert that the stream has ended, so it hands out the
    // samples it was holding back.
    return swr_convert(m_context, const_cast<std::uint8_t **>(output), outputCapacity, nullptr, 0);
}

} // namespace voxlane

/*
 * Offers PipeWire a single raw format, interleaved 32-bit float at a given rate and channel map,
 * and connects the stream with it, looking up position names such as those made by
 * defaultChannelPositions in SPA's channel table.
 */
#include "platform/PipeWireStreamFormat.h"

#include <spa/debug/types.h>
#include <spa/param/audio/raw-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>

#include <cerrno>

namespace voxlane {

int connectFloatAudioStream(pw_stream *stream, pw_direction direction, std::uint32_t rate,
                            const std::vector<std::string> &positions, pw_stream_flags flags)
{
    // The upper limit also keeps the loop below inside raw.position, which has
    // SPA_AUDIO_MAX_CHANNELS entries.
    if (!stream || rate == 0 || positions.empty() || positions.size() > SPA_AUDIO_MAX_CHANNELS)
        return -EINVAL;
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_F32;
    raw.rate = rate;
    raw.channels = std::uint32_t(positions.size());
    for (std::uint32_t i = 0; i < raw.channels; ++i) {
        const std::uint32_t id = spa_debug_type_find_type_short(spa_type_audio_channel, positions[i].c_str());
        raw.position[i] = id == SPA_ID_INVALID ? std::uint32_t(SPA_AUDIO_CHANNEL_UNKNOWN) : id;
    }
    // The format pod is built in this stack buffer and params points into it, so both must live
    // until the connect call returns.
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
    return pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1);
}

std::vector<std::string> defaultChannelPositions(int channelCount)
{
    if (channelCount == 1)
        return {"MONO"};
    std::vector<std::string> positions;
    // Four channels give FL, FR, AUX0, AUX1; zero gives an empty list, which
    // connectFloatAudioStream refuses with -EINVAL.
    for (int c = 0; c < channelCount; ++c)
        positions.push_back(c == 0 ? "FL" : c == 1 ? "FR" : "AUX" + std::to_string(c - 2));
    return positions;
}

} // namespace voxlane

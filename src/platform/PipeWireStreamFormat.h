#pragma once

#include <pipewire/stream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace voxlane {

// Connects a stream of 32-bit float interleaved audio at `rate` with the given channel positions
// ("FL", "MONO", "AUX0", …; a name PipeWire does not know counts as unknown): the one format
// set-up of our capture, monitor and playback streams. The loop must be locked. 0 or a negative
// errno (-EINVAL for no channels, more than PipeWire takes, or no rate).
int connectFloatAudioStream(pw_stream *stream, pw_direction direction, std::uint32_t rate,
                            const std::vector<std::string> &positions, pw_stream_flags flags);

// The usual positions for a channel count: MONO, or FL, FR, then AUX0, AUX1, ….
std::vector<std::string> defaultChannelPositions(int channelCount);

} // namespace voxlane

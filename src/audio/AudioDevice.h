#pragma once

#include <QString>

#include <cstdint>

namespace voxlane {

// An audio device as the audio source discovery lists it: a PipeWire device node. Identity is
// `id`; equality compares all four fields. An input configuration refers to a device by `uid`.
struct AudioDevice
{
    std::uint32_t id = 0;         // the node's object id (valid while the node exists)
    QString uid;                  // the node name, or the decimal id when the node has none
    QString name;                 // the node's description as shown to the user
    bool isSystemDefault = false; // the default device of the listed direction

    friend bool operator==(const AudioDevice &, const AudioDevice &) = default;
};

size_t qHash(const AudioDevice &device, size_t seed = 0);

} // namespace voxlane

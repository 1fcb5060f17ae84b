#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace voxlane {

// An application that plays audio, as the audio source discovery lists it. Identity is
// `bundleID`; equality compares all three fields. An input configuration refers to an application
// by `bundleID`.
struct AudioApplication
{
    // "application.id" of its streams where present, else "application.process.binary".
    QString bundleID;
    QString name; // "application.name", else the identifier's last dot-separated component
    // The PipeWire clients whose playback streams belong to it, ascending.
    std::vector<std::uint32_t> processObjectIDs;

    friend bool operator==(const AudioApplication &, const AudioApplication &) = default;
};

size_t qHash(const AudioApplication &application, size_t seed = 0);

} // namespace voxlane

#pragma once

#include "audio/AudioSourceService.h"

#include <QList>

#include <functional>
#include <optional>

namespace voxlane {

// Takes the lists of a listing into the view model's copies in the order the window follows:
// the input devices, then the output devices (calling `changed` after each), then the
// applications. Stops at the first list that could not be read and fails with its error; the
// lists before it are taken.
Result<void, AudioSourceServiceError> takeAudioSourceListing(const AudioSourceListing &listing,
                                                             QList<AudioDevice> &inputDevices,
                                                             QList<AudioDevice> &outputDevices,
                                                             QList<AudioApplication> &applications,
                                                             const std::function<void()> &changed);

} // namespace voxlane

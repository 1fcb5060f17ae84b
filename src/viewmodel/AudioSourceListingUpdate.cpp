/*
 * Copies the lists of an audio source listing one after another into the caller's lists; a list
 * that could not be read leaves its own target and the later ones as they were.
 */
#include "AudioSourceListingUpdate.h"

namespace voxlane {

Result<void, AudioSourceServiceError> takeAudioSourceListing(const AudioSourceListing &listing,
                                                             QList<AudioDevice> &inputDevices,
                                                             QList<AudioDevice> &outputDevices,
                                                             QList<AudioApplication> &applications,
                                                             const std::function<void()> &changed)
{
    const auto take = [](const auto &list, auto &into) {
        if (!list.ok())
            return false;
        // Builds the target's own list type from the iterator range, replacing the old content
        // whole.
        into = std::remove_reference_t<decltype(into)>(list.value().begin(), list.value().end());
        return true;
    };
    if (!take(listing.inputDevices, inputDevices))
        return listing.inputDevices.error();
    changed();
    if (!take(listing.outputDevices, outputDevices))
        return listing.outputDevices.error();
    changed();
    // No changed() follows this list; the successful return tells that it was taken.
    if (!take(listing.applications, applications))
        return listing.applications.error();
    return {};
}

} // namespace voxlane

#pragma once

#include "ServiceConfiguration.h"

#include <optional>

namespace voxlane {

// The program's cache of the service configuration in its settings, written on the settings
// writer's thread (the window's thread does not write the settings file) and read back from the
// writer while a write waits. Same key and format as `VoxlaneServiceConfiguration::saveCached`.
std::optional<VoxlaneServiceConfiguration> loadCachedServiceConfiguration();
// A valid configuration only; an invalid one leaves the cache as it was.
void cacheServiceConfiguration(const VoxlaneServiceConfiguration &configuration);

} // namespace voxlane

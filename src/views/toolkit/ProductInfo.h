#pragma once

namespace voxlane {

// Product data the build supplies (src/views/CMakeLists.txt): the maker and the product's site.
inline constexpr const char *productMakerName = VOXLANE_MAKER_NAME;
inline constexpr const char *productWebsiteURL = VOXLANE_WEBSITE_URL;
inline constexpr const char *productVersion = VOXLANE_VERSION_STRING;

} // namespace voxlane

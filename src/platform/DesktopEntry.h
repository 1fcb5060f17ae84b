#pragma once

namespace voxlane {

// The name of the program's desktop entry ("<name>.desktop" in share/applications) and of its icon
// in the hicolor theme, both installed by src/app/CMakeLists.txt. The window names it as its
// desktop file and the notifications as their "desktop-entry", so that the desktop shows the
// program's name and icon for both.
inline constexpr char desktopEntryName[] = "jp.fernhill-studios.voxlane";

} // namespace voxlane

#pragma once

namespace voxlane {

// Where the accessibility bus learns the program's elements lie. Qt's AT-SPI bridge answers a
// component's position in the program's own (device-independent) pixels, which are the screen's
// only while the screen is not scaled, and measures a position within the window from the screen
// position by moving the rectangle's top left edge alone, so that its width and height grow by the
// window's distance from the screen's corner. This puts an answer of our own in front of the
// bridge for every position the bus asks or gives: a component's extents, position and size,
// whether it holds a point and which element lies under a point, and a text's character and range
// extents and the character at a point; in the screen's pixels and relative to the window or the
// parent as asked. Every other call goes on to the bridge. It takes its place once the bridge
// serves the bus (each time accessibility is switched on). Call once, after the application
// object is made; later calls do nothing. Main thread.
void installAtspiGeometry();

} // namespace voxlane

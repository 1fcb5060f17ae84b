#pragma once

#include <functional>

namespace voxlane {

// Reports x as a fraction of the width (clamped to 0...1) to the handler; nothing without a
// handler or a positive width.
void reportWaveformSeek(const std::function<void(double)> &handler, double x, double width);

} // namespace voxlane

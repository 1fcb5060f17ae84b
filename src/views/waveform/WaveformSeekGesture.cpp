/*
 * Turns a horizontal press position into a playback fraction, so x = 50 in width 200 reports 0.25.
 */
#include "WaveformSeekGesture.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

void reportWaveformSeek(const std::function<void(double)> &handler, double x, double width)
{
    // Written as !(width > 0) so that a NaN width is refused along with zero and negative ones.
    if (!handler || !(width > 0) || std::isnan(x))
        return;
    handler(std::clamp(x / width, 0.0, 1.0));
}

} // namespace voxlane

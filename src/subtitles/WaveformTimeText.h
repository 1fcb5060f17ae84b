#pragma once

#include <QString>

namespace voxlane {

// The time labels of the waveform views: "HH:MM:SS" (hours not wrapped, so 100 hours read
// "100:00:00"), with ".mmm" appended when asked; times below 1 ms read as 0. Pure.
QString waveformTimeText(qint64 milliseconds, bool includesMilliseconds);

} // namespace voxlane

#pragma once

#include <QString>

#include <algorithm>

namespace voxlane {

// A time as "HH:MM:SS": whole seconds (the rest dropped), negative times as 0.
inline QString elapsedTimeText(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

} // namespace voxlane

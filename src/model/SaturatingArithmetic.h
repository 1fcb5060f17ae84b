#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace voxlane {

// Arithmetic on times and counts that come from outside (a stored document, a peer's message):
// a result beyond the 64-bit range stops at its end instead of wrapping round.

constexpr qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

constexpr qint64 saturatingSubtract(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

// A double as the nearest 64-bit integer toward zero, the range's end when it lies beyond; NaN is 0.
inline qint64 saturatingFromDouble(double value)
{
    // 2^63 is the first double above the range; the largest below it is 2^63 - 1024.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace voxlane

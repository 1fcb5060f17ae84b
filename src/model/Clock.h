#pragma once

#include <QDateTime>

#include <chrono>

namespace voxlane {

// Where services take the current date and the length of their waits from. Production code uses
// Clock::system(); tests hand in a clock whose dates they set and whose waits they shorten, so that
// a 15 s time-out takes milliseconds. Implementations are thread-safe.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;

    // The real duration to wait for a nominal one (a time-out, a poll interval, a debounce).
    virtual std::chrono::milliseconds wait(std::chrono::milliseconds nominal) const = 0;

    static const Clock &system();
};

} // namespace voxlane

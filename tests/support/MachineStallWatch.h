#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace voxlane::test {

// Wakes every 20 ms on a thread of its own and compares the steady clock with the wall clock. A
// long wake-up gap is a stall of the whole machine (nothing ran then: the test, the program under
// test, the sound server), which a busy or paused virtual machine has now and then; a difference
// between the two clocks is a step of the wall clock. Tests that hold a program to the time that
// passed take that time on the steady clock and leave out the stalls. Any thread.
class MachineStallWatch
{
public:
    using Steady = std::chrono::steady_clock;
    static constexpr auto kTick = std::chrono::milliseconds(20);
    static constexpr double kStallSeconds = 0.25; // a wake-up this late counts as a stall

    MachineStallWatch()
        : m_thread([this](std::stop_token stop) {
              auto lastSteady = Steady::now();
              auto lastWall = std::chrono::system_clock::now();
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(kTick);
                  const auto steady = Steady::now();
                  const auto wall = std::chrono::system_clock::now();
                  const double steadySeconds = std::chrono::duration<double>(steady - lastSteady).count();
                  const double wallSeconds = std::chrono::duration<double>(wall - lastWall).count();
                  std::lock_guard lock(m_lock);
                  if (steadySeconds > kStallSeconds)
                      m_stalls.push_back({lastSteady, steady});
                  if (std::abs(wallSeconds - steadySeconds) > 0.05)
                      m_wallStepSeconds += std::abs(wallSeconds - steadySeconds);
                  lastSteady = steady;
                  lastWall = wall;
              }
          })
    {
    }

    // How long the machine stood still between the two moments.
    double stalledSeconds(Steady::time_point from, Steady::time_point to)
    {
        std::lock_guard lock(m_lock);
        double seconds = 0;
        for (const auto &[begin, end] : m_stalls) {
            const auto overlap = std::min(end, to) - std::max(begin + kTick, from);
            seconds += std::max(0.0, std::chrono::duration<double>(overlap).count());
        }
        return seconds;
    }
    int stallCount()
    {
        std::lock_guard lock(m_lock);
        return int(m_stalls.size());
    }
    double longestStallSeconds()
    {
        std::lock_guard lock(m_lock);
        double longest = 0;
        for (const auto &[begin, end] : m_stalls)
            longest = std::max(longest, std::chrono::duration<double>(end - begin).count());
        return longest;
    }
    // The steps of the wall clock, added up.
    double wallStepSeconds()
    {
        std::lock_guard lock(m_lock);
        return m_wallStepSeconds;
    }

private:
    std::mutex m_lock; // guards m_stalls and m_wallStepSeconds
    std::vector<std::pair<Steady::time_point, Steady::time_point>> m_stalls;
    double m_wallStepSeconds = 0;
    std::jthread m_thread; // last: stopped and joined before the fields it uses go
};

} // namespace voxlane::test

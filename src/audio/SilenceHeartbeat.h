#pragma once

#include "model/Clock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace voxlane {

// The capture session's silence heartbeat: while an input delivers no buffers, it delivers
// synthetic silence so that recording and recognition keep their timeline. Two parts: the state
// (when real audio last came, when anything was last delivered, whether silence is being
// filled), and a timer thread "capture-silence" that ticks every 100 ms. The ticks are paced by
// deadline on the clock's monotonic time (start + n × 100 ms), so they do not drift over long
// runs; a late tick is followed by the next deadline still ahead.
//
// Times are seconds of monotonic time (with the system clock, of system uptime). Threads: the state may be touched from any
// thread (one lock, held for a few field accesses); start/stop on the capture session's control
// thread.
class SilenceHeartbeat
{
public:
    static constexpr double kIntervalSeconds = 0.1;
    static constexpr double kGapSeconds = 0.18;            // real audio missing this long starts filling
    static constexpr double kMinimumElapsedSeconds = 0.075; // a tick this soon after a delivery does nothing
    static constexpr double kMinimumPieceSeconds = 0.05;    // a shorter remainder is dropped
    static constexpr double kLongestPieceSeconds = 0.1;

    explicit SilenceHeartbeat(double now, const Clock &clock = Clock::system());
    ~SilenceHeartbeat(); // stops the timer

    // Both times to `now`, not filling.
    void reset(double now);
    // A real buffer was delivered at `now`: ends filling.
    void noteRealAudio(double now);
    // The input took real audio at `at` that is still on its way (its worker may be running late
    // on a loaded machine): nothing is filled for the time up to then, or the late audio and the
    // silence would both be delivered for the same time and the timeline would run ahead. Earlier
    // times change nothing.
    void noteAudioTaken(double at);
    bool isFillingSilence() const;
    // One tick at `now`: the durations of the silent pieces to deliver, oldest first (each at
    // most 100 ms), or none.
    std::vector<double> tick(double now);

    // Stops a running timer, then calls onTick on the timer thread 100 ms from now and every
    // 100 ms after, with the tick's deadline (seconds of the clock's monotonic time). Ticks that keep to their grid
    // are exactly 100 ms apart, so each fills exactly 100 ms, however late the thread wakes.
    void start(std::function<void(double deadline)> onTick);
    // Stops the timer; unless called from a tick, waits for a tick in progress to finish.
    void stop();
    bool isTimerThread() const;

    struct Timer;

private:
    const Clock &m_clock;
    mutable std::mutex m_stateLock; // guards the three fields below
    double m_lastRealAudioAt;
    double m_lastDeliveredAudioAt;
    bool m_isFillingSilence = false;

    std::shared_ptr<Timer> m_timer;
    std::thread m_thread;
};

} // namespace voxlane

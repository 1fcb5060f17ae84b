/*
 * Works out how much silence to deliver while real audio is missing, and runs a callback on a
 * steady time grid. tick() compares the time it is given with the two stored times and returns
 * piece lengths, while the thread made by start() just calls onTick with each deadline. The state
 * and the timer have separate locks, and neither is held during the callback, so a callback can
 * itself call tick() or stop().
 */
#include "audio/SilenceHeartbeat.h"

#include "model/ThreadName.h"

#include <chrono>
#include <condition_variable>

namespace voxlane {

namespace {
// Floating-point remainders such as 0.15 − 0.1 land a hair below 0.05; they count as 0.05.
constexpr double kTolerance = 1e-9;
}

// Owned jointly by the object and its thread, so a thread detached by stop() still has a valid
// mutex and flag.
struct SilenceHeartbeat::Timer
{
    std::mutex mutex; // guards stopping
    std::condition_variable wake;
    bool stopping = false;
};

SilenceHeartbeat::SilenceHeartbeat(double now, const Clock &clock)
    : m_clock(clock), m_lastRealAudioAt(now), m_lastDeliveredAudioAt(now)
{
}

SilenceHeartbeat::~SilenceHeartbeat()
{
    stop();
}

void SilenceHeartbeat::reset(double now)
{
    std::lock_guard lock(m_stateLock);
    m_lastRealAudioAt = now;
    m_lastDeliveredAudioAt = now;
    m_isFillingSilence = false;
}

void SilenceHeartbeat::noteRealAudio(double now)
{
    std::lock_guard lock(m_stateLock);
    m_lastRealAudioAt = now;
    m_lastDeliveredAudioAt = now;
    m_isFillingSilence = false;
}

void SilenceHeartbeat::noteAudioTaken(double at)
{
    std::lock_guard lock(m_stateLock);
    if (at <= m_lastRealAudioAt)
        return;
    m_lastRealAudioAt = at;
    // If silence was already delivered past `at`, filling goes on: with silence up to 1.4, audio
    // taken at 1.2 moves just the real-audio time.
    if (at > m_lastDeliveredAudioAt) {
        m_lastDeliveredAudioAt = at;
        m_isFillingSilence = false;
    }
}

bool SilenceHeartbeat::isFillingSilence() const
{
    std::lock_guard lock(m_stateLock);
    return m_isFillingSilence;
}

std::vector<double> SilenceHeartbeat::tick(double now)
{
    double elapsed = 0;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_isFillingSilence && now - m_lastRealAudioAt < kGapSeconds)
            return {};
        elapsed = now - m_lastDeliveredAudioAt;
        if (elapsed < kMinimumElapsedSeconds)
            return {};
        m_lastDeliveredAudioAt = now;
        m_isFillingSilence = true;
    }
    std::vector<double> pieces;
    double remaining = elapsed;
    // An elapsed 0.25 gives 0.1, 0.1 and 0.05; 0.23 gives two pieces and drops 0.03.
    while (remaining >= kMinimumPieceSeconds - kTolerance) {
        const double piece = std::min(remaining, kLongestPieceSeconds);
        pieces.push_back(piece);
        remaining -= piece;
    }
    return pieces;
}

void SilenceHeartbeat::start(std::function<void(double deadline)> onTick)
{
    // Assigning to a thread that is still joinable would terminate the process.
    stop();
    auto timer = std::make_shared<Timer>();
    m_timer = timer;
    m_thread = std::thread([timer, &clock = m_clock, onTick = std::move(onTick)] {
        setCurrentThreadName("capture-silence");
        // The system clock's monotonic time is CLOCK_MONOTONIC: its epoch is the uptime's.
        const auto interval =
            std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::duration<double>(kIntervalSeconds));
        auto deadline = clock.monotonicNow() + interval;
        std::unique_lock lock(timer->mutex);
        for (;;) {
            while (!timer->stopping && clock.monotonicNow() < deadline)
                clock.waitUntil(lock, timer->wake, deadline);
            if (timer->stopping)
                return;
            // stop() called from onTick takes this mutex, which is not recursive.
            lock.unlock();
            onTick(std::chrono::duration<double>(deadline.time_since_epoch()).count());
            lock.lock();
            deadline += interval;
            const auto now = clock.monotonicNow();
            // With the deadline at 1000 ms and now at 1250, this adds 300 and waits for 1300.
            if (deadline <= now) // a tick ran late: keep to the grid, skip what has passed
                deadline += ((now - deadline) / interval + 1) * interval;
        }
    });
}

void SilenceHeartbeat::stop()
{
    if (!m_timer)
        return;
    {
        std::lock_guard lock(m_timer->mutex);
        m_timer->stopping = true;
    }
    m_timer->wake.notify_all();
    // A thread that joined itself would deadlock.
    if (isTimerThread())
        m_thread.detach(); // called from a tick: it ends once the tick returns
    else
        m_thread.join();
    m_timer.reset();
}

bool SilenceHeartbeat::isTimerThread() const
{
    return m_thread.joinable() && std::this_thread::get_id() == m_thread.get_id();
}

} // namespace voxlane

#pragma once

#include "model/Clock.h"

#include <QByteArray>
#include <QByteArrayView>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace voxlane {

// Keeps the recording of a live input that has no capture in step with its run: on a thread of
// its own ("live-silence") it hands one silent chunk (100 ms of 16 kHz mono PCM16) to `append` at
// once and then one for every further 100 ms of the clock's monotonic time. The pace is kept by
// deadline (start + chunks written × 100 ms): a thread that wakes late appends every chunk that is
// owed, so the recording's length stays that of the run over hours. After each chunk, `onChunk`
// runs on the same thread (it must return at once).
//
// Threads: create and stop from one thread (the main thread); the callbacks run on the filler's
// thread. After stop() returns, neither is called again.
class SilentRecordingFiller
{
public:
    static constexpr std::chrono::milliseconds kChunkDuration{100};
    static constexpr qsizetype kChunkBytes = 3200;

    SilentRecordingFiller(QByteArray silentChunk, std::function<void(QByteArrayView)> append,
                          std::function<void(const QByteArray &chunk)> onChunk, const Clock &clock = Clock::system());
    ~SilentRecordingFiller(); // stops
    SilentRecordingFiller(const SilentRecordingFiller &) = delete;
    SilentRecordingFiller &operator=(const SilentRecordingFiller &) = delete;

    // Ends the thread once it has appended every chunk owed at this moment (a thread held up
    // catches up first).
    void stop();
    std::int64_t chunksWritten() const;

private:
    void run();

    const QByteArray m_silentChunk;
    const std::function<void(QByteArrayView)> m_append;
    const std::function<void(const QByteArray &)> m_onChunk;
    const Clock &m_clock;
    const Clock::TimePoint m_start; // when it was made: the run's start, however late its thread runs

    mutable std::mutex m_mutex; // guards the three fields below
    std::condition_variable m_condition;
    bool m_stopping = false;
    Clock::TimePoint m_stoppedAt{};
    std::int64_t m_chunksWritten = 0;

    std::thread m_thread;
};

} // namespace voxlane

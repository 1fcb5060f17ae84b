#include "audio/SilentRecordingFiller.h"

#include "model/ThreadName.h"

namespace voxlane {

SilentRecordingFiller::SilentRecordingFiller(QByteArray silentChunk, std::function<void(QByteArrayView)> append,
                                             std::function<void(const QByteArray &)> onChunk, const Clock &clock)
    : m_silentChunk(std::move(silentChunk)), m_append(std::move(append)), m_onChunk(std::move(onChunk)), m_clock(clock),
      m_start(clock.monotonicNow())
{
    m_thread = std::thread([this] {
        setCurrentThreadName("live-silence");
        run();
    });
}

SilentRecordingFiller::~SilentRecordingFiller()
{
    stop();
}

void SilentRecordingFiller::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping)
            m_stoppedAt = m_clock.monotonicNow();
        m_stopping = true;
    }
    m_condition.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

std::int64_t SilentRecordingFiller::chunksWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_chunksWritten;
}

void SilentRecordingFiller::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Every chunk owed by now (by the stop, once stopping): the first at the start, then one
        // per 100 ms. A thread held up (late to start, or slow to wake) writes what it owes, even
        // when the stop comes meanwhile, so the recording is as long as the run.
        const bool stopping = m_stopping;
        const Clock::TimePoint until = stopping ? m_stoppedAt : m_clock.monotonicNow();
        const std::int64_t owed = (until - m_start) / kChunkDuration + 1;
        while (m_chunksWritten < owed) {
            lock.unlock();
            if (m_append)
                m_append(QByteArrayView(m_silentChunk));
            if (m_onChunk)
                m_onChunk(m_silentChunk);
            lock.lock();
            ++m_chunksWritten;
        }
        if (stopping)
            return;
        const Clock::TimePoint deadline = m_start + m_chunksWritten * kChunkDuration;
        while (!m_stopping && m_clock.monotonicNow() < deadline)
            m_clock.waitUntil(lock, m_condition, deadline);
    }
}

} // namespace voxlane

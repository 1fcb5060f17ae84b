#include "AudioChunkQueue.h"

namespace voxlane {

namespace {

constexpr size_t kCompactionThreshold = 256;
// Room for 60 s of 100 ms chunks, so that appending on the capture thread rarely has to grow the list.
constexpr size_t kInitialCapacity = 640;

} // namespace

AudioChunkQueue::AudioChunkQueue()
{
    m_buffers.reserve(kInitialCapacity);
}

void AudioChunkQueue::append(const QByteArray &chunk)
{
    m_buffers.push_back(chunk);
    m_bufferedBytes += chunk.size();
}

std::optional<QByteArray> AudioChunkQueue::takeNext()
{
    if (m_head >= m_buffers.size()) {
        m_buffers.clear();
        m_head = 0;
        return std::nullopt;
    }
    QByteArray chunk = std::move(m_buffers[m_head]);
    ++m_head;
    m_bufferedBytes -= chunk.size();
    if (m_head >= kCompactionThreshold && m_head * 2 >= m_buffers.size()) {
        m_buffers.erase(m_buffers.begin(), m_buffers.begin() + qsizetype(m_head));
        m_head = 0;
    }
    return chunk;
}

void AudioChunkQueue::discardAll()
{
    m_buffers.clear();
    m_head = 0;
    m_bufferedBytes = 0;
}

} // namespace voxlane

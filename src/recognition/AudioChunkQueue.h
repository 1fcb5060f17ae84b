#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace voxlane {

// The queue of audio chunks in front of a recognition client. Handing out a chunk moves a read
// position instead of shifting the list; the handed-out front is dropped only once it holds at least
// 256 chunks and half the list, so appending and taking cost constant time on average.
// Not thread-safe: its owner guards it.
class AudioChunkQueue
{
public:
    AudioChunkQueue();

    void append(const QByteArray &chunk);
    // The next chunk, or nothing when the queue is empty (the list is then emptied, keeping its storage).
    std::optional<QByteArray> takeNext();
    void discardAll();

    // Bytes queued and not yet handed out.
    qint64 bufferedBytes() const { return m_bufferedBytes; }
    // Entries held, handed-out ones included, and the read position.
    size_t storedCount() const { return m_buffers.size(); }
    size_t head() const { return m_head; }

private:
    std::vector<QByteArray> m_buffers;
    size_t m_head = 0;
    qint64 m_bufferedBytes = 0;
};

} // namespace voxlane

/*
 * A bounded first-in, first-out queue that hands audio blocks and tasks from pushing threads to
 * one consumer in run. push copies the audio into a byte ring, or into a heap block when it is too
 * large for the ring, and blocks when the backlog, the slots or the ring are full. run processes
 * each entry outside the lock and only then releases its slot and bytes. After stop, run empties
 * the queue and returns. One mutex guards the counts and ring positions.
 */
#include "audio/AudioRecordingQueue.h"

#include "audio/UnwrittenAudio.h"

#include <algorithm>
#include <cstring>

namespace voxlane {

namespace {
constexpr std::size_t kSlotCount = 8192;
constexpr std::size_t kAlignment = 16;
} // namespace

AudioRecordingQueue::AudioRecordingQueue(std::size_t ringBytes, std::int64_t backlogLimitFrames)
    : m_backlogLimitFrames(std::max<std::int64_t>(backlogLimitFrames, 1)), m_slots(kSlotCount),
      m_ring(new std::uint8_t[ringBytes]), m_ringCapacity(ringBytes)
{
}

AudioRecordingQueue::~AudioRecordingQueue() = default;

// Finds one contiguous space for a block, its size rounded up to 16 bytes. If the end of the ring
// is too short, the leftover is skipped and counted in consumed. With 1024 bytes, write at 960 and
// read at 512, 100 bytes become 112; only 64 are left at the end, so offset is 0 and consumed is
// 64 + 112 = 176.
bool AudioRecordingQueue::reserve(std::size_t bytes, std::size_t &offset, std::size_t &consumed)
{
    const std::size_t size = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    if (m_ringUsed == 0)
        m_ringWrite = m_ringRead = 0;
    if (size > m_ringCapacity)
        return false;
    // With bytes in use, equal positions mean full, so they count as wrapped and leave a gap of 0.
    const bool wrapped = m_ringUsed > 0 && m_ringWrite <= m_ringRead;
    if (!wrapped) {
        if (m_ringCapacity - m_ringWrite >= size) {
            offset = m_ringWrite;
            consumed = size;
        } else if (m_ringRead >= size) {
            offset = 0;
            consumed = (m_ringCapacity - m_ringWrite) + size;
        } else {
            return false;
        }
    } else {
        if (m_ringRead - m_ringWrite < size)
            return false;
        offset = m_ringWrite;
        consumed = size;
    }
    m_ringWrite = offset + size;
    m_ringUsed += consumed;
    return true;
}

void AudioRecordingQueue::push(Kind kind, std::int64_t frames, double level, bool formatMismatch,
                               const std::uint8_t *const *pieces, int pieceCount, std::size_t pieceBytes,
                               std::uint64_t captureMark)
{
    const std::size_t bytes = pieceCount > 0 ? std::size_t(pieceCount) * pieceBytes : 0;
    push(kind, frames, level, formatMismatch, bytes, pieces, pieceCount, pieceBytes, captureMark, {});
}

void AudioRecordingQueue::postTask(std::function<void()> task)
{
    push(Kind::Task, 0, 0, false, 0, nullptr, 0, 0, 0, std::move(task));
}

// Must not have to wait on the consumer's own thread: the entry being processed still counts, so
// m_count could not reach 0.
void AudioRecordingQueue::push(Kind kind, std::int64_t frames, double level, bool formatMismatch, std::size_t bytes,
                               const std::uint8_t *const *pieces, int pieceCount, std::size_t pieceBytes,
                               std::uint64_t captureMark, std::function<void()> task)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A limit of 48000 frames with 40000 queued makes a push of 10000 wait, while an empty
        // backlog takes even a block above the limit. Entries without frames, such as tasks, skip
        // this check.
        const bool backlogAllows = frames == 0 || m_queuedFrames == 0 || m_queuedFrames + frames <= m_backlogLimitFrames;
        if (backlogAllows && m_count < kSlotCount) {
            Slot &slot = m_slots[(m_head + m_count) % kSlotCount];
            std::size_t offset = 0, consumed = 0;
            bool placed = bytes == 0 || reserve(bytes, offset, consumed);
            if (!placed && m_count == 0) {
                // A single block is always accepted into an empty backlog, whatever its size.
                slot.heapData.reset(new std::uint8_t[bytes]);
                placed = true;
            }
            if (placed) {
                std::uint8_t *destination = slot.heapData ? slot.heapData.get() : m_ring.get() + offset;
                for (int i = 0; i < pieceCount; ++i)
                    std::memcpy(destination + std::size_t(i) * pieceBytes, pieces[i], pieceBytes);
                slot.offset = offset;
                slot.consumed = consumed;
                slot.entry.kind = kind;
                slot.entry.frames = frames;
                slot.entry.level = level;
                slot.entry.formatMismatch = formatMismatch;
                slot.entry.data = bytes > 0 ? destination : nullptr;
                slot.entry.length = bytes;
                slot.entry.task = std::move(task);
                if (kind != Kind::Task && pieceCount > 0) {
                    // m_handedFrames, before the addition below, is the position of this block's
                    // first frame.
                    if (m_keeper)
                        m_keeper->keep(m_handedFrames, pieces, pieceCount, pieceBytes, frames, captureMark);
                    m_handedFrames += frames;
                }
                ++m_count;
                m_queuedFrames += frames;
                m_workAvailable.notify_one();
                return;
            }
        }
        // Back-pressure: wait until the consumer has run everything handed to it.
        m_workDone.wait(lock, [this] { return m_count == 0; });
    }
}

void AudioRecordingQueue::run(const std::function<void(const Entry &)> &process)
{
    for (;;) {
        Slot *slot = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_workAvailable.wait(lock, [this] { return m_count > 0 || m_stopping; });
            if (m_count == 0)
                return; // stopping, and nothing left
            slot = &m_slots[m_head];
        }
        // The slot and its data stay put until it is released below.
        process(slot->entry);
        {
            std::lock_guard lock(m_mutex);
            if (slot->heapData) {
                slot->heapData.reset();
            } else if (slot->entry.length > 0) {
                // Set from the offset, not advanced by consumed, so it lands past a skipped end of
                // the ring; in the example at reserve it becomes 112, while m_ringUsed gives back
                // 176.
                m_ringRead = slot->offset + (slot->entry.length + kAlignment - 1) / kAlignment * kAlignment;
                m_ringUsed -= slot->consumed;
            }
            // Frees what the task captured now, not when the slot is used again.
            slot->entry.task = nullptr;
            m_queuedFrames = std::max<std::int64_t>(0, m_queuedFrames - slot->entry.frames);
            m_head = (m_head + 1) % kSlotCount;
            --m_count;
        }
        m_workDone.notify_all();
    }
}

void AudioRecordingQueue::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workAvailable.notify_all();
}

void AudioRecordingQueue::keepHandedAudioIn(UnwrittenAudio *ring)
{
    std::lock_guard lock(m_mutex);
    m_keeper = ring;
}

std::int64_t AudioRecordingQueue::queuedFrameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedFrames;
}

} // namespace voxlane

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlane {

class UnwrittenAudio;

// The recorder's hand-over: blocks of audio and small tasks, handed in from any thread (several at
// once, real-time audio threads included) and run in order by one consumer thread. Audio is copied
// into a byte ring made at creation, under one short lock, without allocating; a block that does
// not fit the ring is taken only into an empty queue (then on the heap). Back-pressure: a block
// that would take the waiting audio past the backlog limit waits until the consumer has run
// everything handed to it. (Unlike KeptCaptureRing, which serves one producer that never waits,
// this takes several producers, tasks and blocking.)
//
// Threads: push and postTask on any thread; run on the consumer's thread; stop on any thread.
class AudioRecordingQueue
{
public:
    enum class Kind { Native, Pcm16, Task };

    // One piece of work as the consumer sees it; `data` stays valid while it runs.
    struct Entry
    {
        Kind kind = Kind::Task;
        std::int64_t frames = 0;
        double level = 0;
        bool formatMismatch = false;
        const std::uint8_t *data = nullptr;
        std::size_t length = 0;
        std::function<void()> task;
    };

    // ringBytes of block memory; backlogLimitFrames of audio may wait before producers do.
    AudioRecordingQueue(std::size_t ringBytes, std::int64_t backlogLimitFrames);
    ~AudioRecordingQueue();

    // An audio block: `pieceCount` pieces of `pieceBytes` each, copied one after the other.
    // `captureMark` goes with it into the ring of keepHandedAudioIn.
    void push(Kind kind, std::int64_t frames, double level, bool formatMismatch, const std::uint8_t *const *pieces,
              int pieceCount, std::size_t pieceBytes, std::uint64_t captureMark = 0);
    void postTask(std::function<void()> task);

    // Runs every entry in order until stop() has been called and nothing is left.
    void run(const std::function<void(const Entry &)> &process);
    void stop();

    // Frames handed in and not yet run.
    std::int64_t queuedFrameCount() const;

    // Every audio block handed in from now on is also copied into `ring`, under the same lock,
    // stamped with the frames handed in before it; none stops that (the ring may then go).
    void keepHandedAudioIn(UnwrittenAudio *ring);

private:
    struct Slot
    {
        Entry entry;
        std::size_t offset = 0;   // of the data in `m_ring`
        std::size_t consumed = 0; // ring bytes freed with this entry (data and padding before it)
        std::unique_ptr<std::uint8_t[]> heapData; // a block too large for the ring
    };

    void push(Kind kind, std::int64_t frames, double level, bool formatMismatch, std::size_t bytes,
              const std::uint8_t *const *pieces, int pieceCount, std::size_t pieceBytes, std::uint64_t captureMark,
              std::function<void()> task);
    bool reserve(std::size_t bytes, std::size_t &offset, std::size_t &consumed);

    const std::int64_t m_backlogLimitFrames;
    mutable std::mutex m_mutex; // guards every field below
    std::condition_variable m_workAvailable;
    std::condition_variable m_workDone;
    std::vector<Slot> m_slots; // circular
    std::size_t m_head = 0;    // next to run
    std::size_t m_count = 0;
    std::unique_ptr<std::uint8_t[]> m_ring;
    std::size_t m_ringCapacity = 0;
    std::size_t m_ringWrite = 0;
    std::size_t m_ringRead = 0;
    std::size_t m_ringUsed = 0;
    std::int64_t m_queuedFrames = 0; // the backlog (frames handed in, not yet run)
    bool m_stopping = false;
    UnwrittenAudio *m_keeper = nullptr;
    std::int64_t m_handedFrames = 0; // audio frames handed in, all told
};

} // namespace voxlane

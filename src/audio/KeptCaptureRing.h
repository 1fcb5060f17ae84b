#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane {

// The packets of interleaved float samples an input's real-time callback takes, waiting for its
// worker: one producer that never waits, one consumer. Its storage is one mapping made, sized and
// touched whole at creation, positions included, so that neither side allocates, locks or makes a
// system call. For a recording (`keptFor`) the mapping is a file beside the recording's
// UnwrittenAudio (the user's runtime folder, 0600 from its creation), so that what waits for the
// worker when the program is killed is still there at the next start: each packet carries the
// number of its first frame and the recording settings it was taken with (muted, gain), and the
// worker lets a packet go only after its recorder has it. The worker hands each packet on with a
// mark (mark()) that the recorder stores with the block in its UnwrittenAudio; the recovery then
// knows which frames the recorder received and adds only those after them (readWaiting(),
// UnwrittenAudio::readLeft). Without a file (none asked for, or it could not be made) the same
// ring lives in anonymous memory and nothing is kept.
//
// Threads: push() on the producer thread; front(), copy() and release() on the consumer thread;
// create(), remove() and the static functions on any other (the input's control thread, the
// recovery's worker).
class KeptCaptureRing
{
public:
    // One packet as it waits: `sampleCount` samples from sample position `sampleStart`, the first
    // of its frames the `firstFrame`-th the ring took.
    struct Packet
    {
        std::uint64_t firstFrame = 0;
        std::uint64_t sampleStart = 0;
        std::uint64_t timeNs = 0;
        std::uint32_t sampleCount = 0;
        std::uint32_t muted = 0;
        float gainDecibels = 0;
        std::uint32_t reserved = 0;
    };

    // `sampleCapacity` and `packetCapacity` are rounded up to powers of two. None only when even
    // anonymous memory cannot be had.
    static std::unique_ptr<KeptCaptureRing> create(int channelCount, double sampleRate, std::size_t sampleCapacity,
                                                   std::size_t packetCapacity, const QString &keptFor = {});
    ~KeptCaptureRing(); // unmaps; a file stays until remove()
    KeptCaptureRing(const KeptCaptureRing &) = delete;
    KeptCaptureRing &operator=(const KeptCaptureRing &) = delete;

    // Whether a file keeps the ring for a kill.
    bool isKept() const { return !m_path.isEmpty() && !m_removed; }
    std::size_t sampleCapacity() const { return m_sampleCapacity; }

    // False (nothing written) when the packet does not fit.
    bool push(const float *samples, std::uint32_t sampleCount, std::uint64_t timeNs, bool muted, float gainDecibels);
    // The oldest packet, without taking it.
    bool front(Packet &packet) const;
    // Copies its samples to `out` (room for packet.sampleCount).
    void copy(const Packet &packet, float *out) const;
    // Lets the oldest packet go (once its audio is handed on).
    void release(const Packet &packet);
    // The mark of the audio handed on through the end of `packet`: 0 when nothing is kept.
    std::uint64_t markAfter(const Packet &packet) const;

    // Deletes the file (the input stopped: its worker handed on all the ring held).
    void remove();

    // A mark names a ring (a random number given at creation) and the frames taken through it.
    static std::uint64_t mark(std::uint32_t generation, std::uint64_t frames);
    static std::uint32_t generationOf(std::uint64_t mark) { return std::uint32_t(mark >> kMarkFrameBits); }
    static std::uint64_t framesOf(std::uint64_t mark) { return mark & ((std::uint64_t(1) << kMarkFrameBits) - 1); }

    // What a killed program left in the ring of a recording: the packets its worker had not let
    // go, their samples one after another (interleaved).
    struct Waiting
    {
        std::uint32_t generation = 0;
        int channelCount = 0;
        double sampleRate = 0;
        std::vector<Packet> packets; // in order; sampleStart rebased into `samples`
        std::vector<float> samples;
    };
    static std::optional<Waiting> readWaiting(const QString &recordingPath);
    // Where the ring of that recording lives.
    static QString pathFor(const QString &recordingPath);
    // The recording a ring's first bytes name, when they are a ring of ours.
    static std::optional<QString> recordingNamedBy(const char *bytes, std::size_t size);
    static constexpr char fileSuffix[] = ".capture";

private:
    static constexpr int kMarkFrameBits = 40;
    KeptCaptureRing() = default;

    struct Positions;
    Positions *positions() const;
    Packet *packets() const;
    float *samples() const;

    QString m_path;
    bool m_removed = false;
    std::uint8_t *m_map = nullptr;
    std::size_t m_mapBytes = 0;
    std::size_t m_sampleCapacity = 0;
    std::size_t m_packetCapacity = 0;
    std::uint32_t m_channels = 0;
    std::uint32_t m_generation = 0;
    std::uint64_t m_framesPushed = 0; // the producer's
};

} // namespace voxlane

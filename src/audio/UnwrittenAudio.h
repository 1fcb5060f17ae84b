#pragma once

#include "audio/PcmBuffer.h"
#include "model/Result.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane {

// The last seconds of audio handed to a live recorder, kept where a kill of the program leaves
// them: the audio waits in the recorder's queue and in its encoder before it reaches the segment
// file, and under load that can be more than half a second. A ring of fixed slots in a file of the
// user's runtime folder (<runtime>/VoxlaneUnwritten, in memory: writing never waits for a disk),
// mapped shared, 0600 from its creation; each block is stamped with its position in the
// recording's frames. The recorder notes which segment it writes and where that segment began; the
// next start's recovery adds what the segment's file lacks from the ring to it (encoded again with
// it for AAC, after its data for linear PCM, whose writer holds unwritten audio in its file buffer
// too; see RecordingRecovery) and removes the file.
//
// Threads: keep() on the thread that hands the audio in (a capture's worker or real-time thread,
// under the recorder queue's lock): it copies into memory mapped and touched at creation, no
// allocation, no system call, no lock of its own. markSegment() and remove() on the recorder's
// thread; readLeft() on any thread (the recovery's worker).
class UnwrittenAudio
{
public:
    ~UnwrittenAudio(); // unmaps; the file stays until remove()
    UnwrittenAudio(const UnwrittenAudio &) = delete;
    UnwrittenAudio &operator=(const UnwrittenAudio &) = delete;

    // The ring for the recording whose first segment's file is `recordingPath` (its final name, as
    // the session folder's path and the recording's relative path make it), holding at least
    // `seconds` of `format` (replacing one left there). None when the runtime folder or the file
    // cannot be made; the recording then goes on without it.
    static std::unique_ptr<UnwrittenAudio> create(const QString &recordingPath, const AudioFormat &format, double seconds);
    // Where the ring of that recording lives.
    static QString pathFor(const QString &recordingPath);

    // A block of `frames` frames at `position` (frames handed in before it): `planeCount` planes of
    // `planeBytes` each, laid out as `format` says. `captureMark`: the KeptCaptureRing mark of the
    // capture audio handed on through this block's end (0: none).
    void keep(std::int64_t position, const std::uint8_t *const *planes, int planeCount, std::size_t planeBytes,
              std::int64_t frames, std::uint64_t captureMark = 0);
    // The recorder writes segment `index` (1-based), which begins at frame `startFrame`.
    void markSegment(std::int64_t index, std::int64_t startFrame);
    // Deletes the file (the recording is finished or discarded); keep() does nothing after it.
    void remove();

    // The folder of the kept audio (<runtime>/VoxlaneUnwritten), and the name a recording's files
    // take there before their suffix.
    static QString keptFolder();
    static QByteArray keptStem(const QString &recordingPath);

    // What a killed recorder left, followed by what its capture's worker had not yet handed on
    // (KeptCaptureRing): that audio from the end of what the recorder received, as it would have
    // reached it (silenced when the input was muted, its gain applied).
    struct Left
    {
        AudioFormat format;
        std::int64_t segmentIndex = 0; // 0: none marked
        std::int64_t segmentStartFrame = 0;
        QDateTime changedAt; // of the ring's file
        // The audio from recording frame `from` on, as long as the ring holds it without a gap,
        // as 32-bit float interleaved samples; empty when the ring does not hold frame `from`.
        std::vector<float> interleavedFrom(std::int64_t from) const;
        // The same as 16-bit samples, converted as the recorder's WAV writer converts them.
        std::vector<std::int16_t> pcm16From(std::int64_t from) const;
        // Encodes into the whole AAC file `path` (the marked segment's, recovered) the audio of
        // the ring that follows what the file holds: the file is decoded and encoded again with
        // that audio after it, beside it under joinedSuffix, and the result renamed over it. The
        // frames added (0, the file untouched, when the ring holds none after the file's end), or
        // the reason it could not (the file is then as it was).
        Result<std::int64_t, QString> appendTo(const QString &path, std::int64_t bitRate) const;
        // The same for the 16-bit linear PCM WAV file `path` (its sizes those of the data it
        // holds): the ring's audio after its data is added to its end as the recorder's writer
        // would have written it, and the sizes set. A file its header never reached (shorter than
        // one) is made of that audio alone. Frames added, or the reason it could not.
        Result<std::int64_t, QString> appendToWav(const QString &path) const;

        struct Block
        {
            std::int64_t position = 0;
            std::int64_t frames = 0;
            std::size_t offset = 0; // of the slot's audio in `bytes`
        };
        std::vector<Block> blocks; // by position
        std::size_t slotFrames = 0;
        std::vector<std::uint8_t> bytes;
    };
    // Reads the ring of that recording (and its capture's); none when there is none or it is not
    // one of ours.
    static std::optional<Left> readLeft(const QString &recordingPath);
    // Removes the ring of that recording and its capture's, if any.
    static void removeLeft(const QString &recordingPath);
    // Removes the rings no recording claims any more: rings of ours (regular files of this user,
    // named and laid out as this class makes them; never a link) last changed before `leftBefore`,
    // kept for a recording inside `storeRoot` that has no partial segment file left (it was
    // finished, or its session is gone); the same for a capture's rings. A ring that names no
    // recording, or one outside the store, is left alone. Returns how many it removed.
    static int removeUnclaimed(const QString &storeRoot, const QDateTime &leftBefore);
    static constexpr char joinedSuffix[] = ".joined";

private:
    UnwrittenAudio() = default;

    QString m_path;
    std::uint8_t *m_map = nullptr;
    std::size_t m_mapBytes = 0;
    AudioFormat m_format;
    std::size_t m_slotFrames = 0;
    std::size_t m_slotCount = 0;
    std::size_t m_slotBytes = 0;
    std::size_t m_frameBytesPerPlane = 0;
    std::uint64_t m_sequence = 0;
    bool m_removed = false;
};

} // namespace voxlane

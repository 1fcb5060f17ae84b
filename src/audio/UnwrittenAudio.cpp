/*
 * Keeps a recording's latest audio in a ring of slots in a memory-mapped file, so that audio a
 * killed recorder had not yet put in its own file can still be added. While recording, create()
 * lays out the ring, keep() copies each block into the next slots and markSegment() notes where
 * the current segment starts; remove() deletes the file. Afterwards readLeft() copies the ring
 * into a Left, sorts its blocks and adds what the capture still held. Left::appendTo() and
 * Left::appendToWav() then count the frames a segment's file holds and add the gapless audio that
 * follows them. removeUnclaimed() deletes rings whose recording has no partial segment left.
 */
#include "UnwrittenAudio.h"

#include "audio/KeptCaptureRing.h"
#include "audio/LinearPcmWavWriter.h"
#include "audio/PcmConversion.h"
#include "model/FolderDescriptor.h"
#include "platform/AacFileWriter.h"
#include "platform/FragmentedMp4.h"
#include "platform/MediaFileReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlane {

Q_DECLARE_LOGGING_CATEGORY(lcRecording)

namespace {

// Not null-terminated, so it is copied and compared by its size.
constexpr char kMagic[8] = {'V', 'X', 'U', 'N', 'W', 'R', '0', '1'};
// The slots start here. The header and the recording's path must both fit before it, and
// removeUnclaimed() reads just this much of a file.
constexpr std::size_t kHeaderBytes = 4096;
// keep() splits longer blocks at this length. The value is also stored in the header, and
// readLeft() uses the stored one.
constexpr std::size_t kSlotFrames = 1024;
// The audio of a slot starts this far into it; the assertion below ties the number to the struct.
constexpr std::size_t kSlotHeaderBytes = 32;
// A ring larger than this is not one of ours (a minute of 64 channels of doubles is less).
constexpr std::size_t kLargestRing = std::size_t(1) << 30;

// Stored through std::atomic_ref: the file is read back with plain copies.
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

// The file's first page. Written whole at creation; afterwards only the segment fields change.
struct Header
{
    char magic[8];
    std::uint32_t sampleFormat;
    std::uint32_t channelCount;
    std::uint32_t interleaved;
    std::uint32_t slotFrames;
    double sampleRate;
    std::uint64_t slotCount;
    std::uint64_t slotBytes;
    // 0 while it changes: the recovery then uses no segment of the ring.
    std::int64_t segmentIndex;
    // The recording frame at which the segment's file begins. Adding the frames that file holds
    // gives the first frame missing from it.
    std::int64_t segmentStartFrame;
    // The recording's path (UTF-8, at kRecordingPathOffset), so that a ring nothing claims can be
    // found; 0 when it did not fit.
    std::uint32_t recordingPathBytes;
};
// This leaves 4096 − 256 = 3840 bytes for the path.
constexpr std::size_t kRecordingPathOffset = 256;
static_assert(sizeof(Header) <= kRecordingPathOffset);

// Each slot: this, then slotFrames frames of audio (plane after plane, each slotFrames long).
struct SlotHeader
{
    std::uint64_t sequence; // 0: empty or being written
    // The recording frame of the slot's first frame.
    std::int64_t position;
    // From 1 to slotFrames; a shorter block still takes a whole slot.
    std::int64_t frames;
    std::uint64_t captureMark; // of the capture audio handed on through the block's end; 0: none
};
static_assert(sizeof(SlotHeader) == kSlotHeaderBytes);

QString ringFolder()
{
    return UnwrittenAudio::keptFolder();
}

// The capture's ring has the same stem with another suffix. removeUnclaimed() recomputes this name
// to check a file against the path stored in it.
QByteArray ringName(const QString &recordingPath)
{
    return UnwrittenAudio::keptStem(recordingPath) + ".audio";
}

// Reads one sample through memcpy, since the address need not be aligned for its type. Integers
// are scaled by their negative limit, so an Int16 of -32768 becomes -1.0 and 16384 becomes 0.5.
float sampleAt(const std::uint8_t *at, SampleFormat format)
{
    switch (format) {
    case SampleFormat::Float32: {
        float value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    case SampleFormat::Float64: {
        double value;
        std::memcpy(&value, at, sizeof value);
        return float(value);
    }
    case SampleFormat::Int16: {
        std::int16_t value;
        std::memcpy(&value, at, sizeof value);
        return float(value) / 32768.0f;
    }
    case SampleFormat::Int32: {
        std::int32_t value;
        std::memcpy(&value, at, sizeof value);
        return float(double(value) / 2147483648.0);
    }
    }
    return 0;
}

// The recording a ring's first page names, when it is a ring of ours that names one.
std::optional<QString> recordingNamedByRing(const char *bytes, std::size_t size)
{
    Header header;
    // The size is checked before the copy, and the path's length before the text is made, so a
    // short or damaged file is never read past its first page.
    if (size < kHeaderBytes)
        return std::nullopt;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.recordingPathBytes == 0
        || header.recordingPathBytes > kHeaderBytes - kRecordingPathOffset)
        return std::nullopt;
    return QString::fromUtf8(bytes + kRecordingPathOffset, qsizetype(header.recordingPathBytes));
}

// Adds to what a killed recorder left the audio its capture's worker had not handed on yet: the
// frames of the capture's ring after those the recorder received (the newest mark it stored; none
// of this ring's: it received none of them), from the end of the recorder's audio on, each packet
// silenced or given its gain as the capture would have handed it on.
void addWaitingCapture(UnwrittenAudio::Left &left, const QString &recordingPath, std::uint64_t newestMark)
{
    const std::optional<KeptCaptureRing::Waiting> waiting = KeptCaptureRing::readWaiting(recordingPath);
    if (!waiting || waiting->packets.empty())
        return;
    const AudioFormat &format = left.format;
    // The samples are copied below as interleaved floats without conversion, so another layout,
    // channel count or rate would give wrong audio. The recorder's own blocks are kept in that
    // case.
    if (format.sampleFormat != SampleFormat::Float32 || !format.interleaved || format.channelCount != waiting->channelCount
        || format.sampleRate != waiting->sampleRate) {
        qCWarning(lcRecording) << "the capture audio kept for" << recordingPath << "is not in the recording's format";
        return;
    }
    // A mark holds a ring generation and a frame count. A count from another generation says
    // nothing about this ring, so all its packets are then taken as not received.
    const std::uint64_t received =
        KeptCaptureRing::generationOf(newestMark) == waiting->generation ? KeptCaptureRing::framesOf(newestMark) : 0;
    // The furthest end of the blocks, or 0 when there are none.
    std::int64_t position = 0;
    for (const UnwrittenAudio::Left::Block &block : left.blocks)
        position = std::max(position, block.position + block.frames);
    const auto channels = std::uint64_t(format.channelCount);
    std::int64_t added = 0;
    for (const KeptCaptureRing::Packet &packet : waiting->packets) {
        const std::uint64_t frames = packet.sampleCount / channels;
        // With 1000 frames received, a packet of 480 frames starting at 900 loses its first 100
        // and gives 380; one starting at 400 is skipped whole. Comparing before subtracting keeps
        // the unsigned difference from wrapping.
        const std::uint64_t skipped = received > packet.firstFrame ? std::min(received - packet.firstFrame, frames) : 0;
        if (skipped == frames)
            continue;
        const auto taken = std::uint32_t(frames - skipped);
        // Each packet gets a buffer of its own, so that its silence or gain touches no other
        // packet's frames.
        PcmBuffer buffer = PcmBuffer::make(format, taken);
        if (buffer.isNull() || !buffer.setFrameLength(taken))
            return;
        std::memcpy(buffer.channel<float>(0), waiting->samples.data() + packet.sampleStart + skipped * channels,
                    std::size_t(taken) * channels * sizeof(float));
        if (packet.muted)
            silencePCMBuffer(buffer);
        else
            applyRecognitionGain(buffer, double(packet.gainDecibels));
        // Taken before the insertion, which makes it the offset of this packet's first byte.
        const std::size_t offset = left.bytes.size();
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(buffer.channel<float>(0));
        left.bytes.insert(left.bytes.end(), bytes, bytes + std::size_t(taken) * channels * sizeof(float));
        // The block may be longer than slotFrames. That works because the format is interleaved
        // here, and samplesFrom() uses the plane stride just for planar audio. Positions start at
        // the end of the earlier blocks, so the list stays sorted.
        left.blocks.push_back({position, std::int64_t(taken), offset});
        position += taken;
        added += taken;
    }
    if (added > 0)
        qCInfo(lcRecording) << "found" << added << "frames its capture had taken and not yet handed on for" << recordingPath;
}

} // namespace

QString UnwrittenAudio::keptFolder()
{
    // Writing and recovery both find the folder through this function. A run that resolves it
    // differently would not see the rings an earlier one left.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return QDir(runtime).filePath(QStringLiteral("VoxlaneUnwritten"));
}

QByteArray UnwrittenAudio::keptStem(const QString &recordingPath)
{
    // The path is cleaned first, so that "/a//b.m4a" and "/a/b.m4a" give the same stem.
    // removeUnclaimed() expects exactly these 40 lower-case hex digits in a file's name.
    return QCryptographicHash::hash(QDir::cleanPath(recordingPath).toUtf8(), QCryptographicHash::Sha256).toHex().left(40);
}

// Releases the mapping but leaves the file, which only remove() or the functions for left rings
// delete. The map is null when create() gave up before it was made.
UnwrittenAudio::~UnwrittenAudio()
{
    if (m_map)
        ::munmap(m_map, m_mapBytes);
}

QString UnwrittenAudio::pathFor(const QString &recordingPath)
{
    return QDir(ringFolder()).filePath(QString::fromLatin1(ringName(recordingPath)));
}

// Returns null when the ring cannot be made; failures of the folder, the file or the mapping are
// also logged. Whatever the call has created by then is unlinked or released.
std::unique_ptr<UnwrittenAudio> UnwrittenAudio::create(const QString &recordingPath, const AudioFormat &format,
                                                       double seconds)
{
    if (!format.isValid() || format.bytesPerSample() == 0 || seconds <= 0)
        return nullptr;
    std::unique_ptr<UnwrittenAudio> ring(new UnwrittenAudio);
    ring->m_format = format;
    ring->m_slotFrames = kSlotFrames;
    ring->m_frameBytesPerPlane = std::size_t(format.bytesPerChannelBufferFrame());
    ring->m_slotBytes = kSlotHeaderBytes + kSlotFrames * ring->m_frameBytesPerPlane * std::size_t(format.channelBufferCount());
    // Rounded up to a multiple of 64, which also keeps each slot's 64-bit fields aligned for
    // atomic access. One plane of 8-byte frames needs 32 + 8192 = 8224 bytes and gets 8256.
    ring->m_slotBytes = (ring->m_slotBytes + 63) / 64 * 64;
    // Ten seconds at 48000 Hz are 468.75 slots, rounded up to 469, plus one: while a slot is being
    // rewritten the others still hold the whole time. This counts on full slots; many short blocks
    // use the ring up sooner.
    ring->m_slotCount = std::size_t(std::ceil(seconds * format.sampleRate / double(kSlotFrames))) + 1;
    ring->m_mapBytes = kHeaderBytes + ring->m_slotCount * ring->m_slotBytes;
    // readLeft() reads no more than this limit, so a larger ring could not be recovered.
    if (ring->m_mapBytes > kLargestRing)
        return nullptr;

    // The folder the user's alone, never through a link; the file new and private from its first
    // byte (one left by an earlier recording of the same name is replaced).
    const FolderDescriptor::Opened folder = FolderDescriptor::open(ringFolder(), true, true);
    if (!folder.folder.isOpen()) {
        qCWarning(lcRecording) << "could not keep the unwritten audio of" << recordingPath << ":" << folder.errorText;
        return nullptr;
    }
    const QByteArray name = ringName(recordingPath);
    ::unlinkat(folder.folder.fd(), name.constData(), 0);
    const int fd = ::openat(folder.folder.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcRecording) << "could not keep the unwritten audio of" << recordingPath << ":" << std::strerror(errno);
        return nullptr;
    }
    const bool sized = ::ftruncate(fd, off_t(ring->m_mapBytes)) == 0;
    // Shared, so that stores reach the file's pages and outlive the process when it is killed. The
    // mapping stays valid after the descriptor is closed.
    void *map = sized ? ::mmap(nullptr, ring->m_mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    ring->m_path = QDir(ringFolder()).filePath(QString::fromLatin1(name));
    if (map == MAP_FAILED) {
        qCWarning(lcRecording) << "could not keep the unwritten audio of" << recordingPath << ":" << std::strerror(errno);
        ::unlinkat(folder.folder.fd(), name.constData(), 0);
        return nullptr;
    }
    ring->m_map = static_cast<std::uint8_t *>(map);
    // Every page touched now, so that the audio thread's copies never wait for one to be made.
    std::memset(ring->m_map, 0, ring->m_mapBytes);
    // The page was zeroed just before, so all slots start as empty and the path length as 0.
    auto *header = new (ring->m_map) Header{};
    std::memcpy(header->magic, kMagic, sizeof kMagic);
    header->sampleFormat = std::uint32_t(format.sampleFormat);
    header->channelCount = std::uint32_t(format.channelCount);
    header->interleaved = format.interleaved ? 1 : 0;
    header->slotFrames = std::uint32_t(kSlotFrames);
    header->sampleRate = format.sampleRate;
    header->slotCount = ring->m_slotCount;
    header->slotBytes = ring->m_slotBytes;
    // Cleaned in the same way as in keptStem(), since removeUnclaimed() hashes this stored path
    // and compares the result with the file's name.
    const QByteArray recording = QDir::cleanPath(recordingPath).toUtf8();
    // A longer path is left out rather than cut. The ring can still be recovered through its name,
    // but removeUnclaimed() then passes over it.
    if (std::size_t(recording.size()) <= kHeaderBytes - kRecordingPathOffset) {
        std::memcpy(ring->m_map + kRecordingPathOffset, recording.constData(), std::size_t(recording.size()));
        header->recordingPathBytes = std::uint32_t(recording.size());
    }
    // Segments count from 1, because 0 stands for a change in progress.
    ring->markSegment(1, 0);
    return ring;
}

// Copies a block into the ring with nothing but memory writes: no lock, allocation or system call.
// `planeBytes` is the size of each plane, and a block whose planes are too short or of the wrong
// number is ignored as a whole, as is any block after remove().
void UnwrittenAudio::keep(std::int64_t position, const std::uint8_t *const *planes, int planeCount, std::size_t planeBytes,
                          std::int64_t frames, std::uint64_t captureMark)
{
    if (m_removed || frames <= 0 || planeCount != m_format.channelBufferCount()
        || planeBytes < std::size_t(frames) * m_frameBytesPerPlane)
        return;
    // A block of 2500 frames at position 5000 becomes pieces of 1024, 1024 and 452 frames at 5000,
    // 6024 and 7048.
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t chunk = std::min<std::int64_t>(frames - done, std::int64_t(m_slotFrames));
        // The running number picks the slot, so once the ring is full the oldest piece is
        // overwritten: with 470 slots, number 471 goes to slot 1.
        std::uint8_t *slot = m_map + kHeaderBytes + std::size_t(m_sequence % m_slotCount) * m_slotBytes;
        auto *slotHeader = reinterpret_cast<SlotHeader *>(slot);
        // Emptied first, stamped last: a slot a kill catches half written is never read.
        std::atomic_ref(slotHeader->sequence).store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slotHeader->position = position + done;
        slotHeader->frames = chunk;
        // Only the last piece carries the mark. On an earlier one, a kill before the rest was
        // copied would make the recovery skip capture audio that the ring does not hold.
        slotHeader->captureMark = done + chunk == frames ? captureMark : 0;
        std::uint8_t *audio = slot + kSlotHeaderBytes;
        // Planes lie a full slotFrames apart even when the piece is shorter, because samplesFrom()
        // finds channel n by that fixed stride.
        for (int i = 0; i < planeCount; ++i)
            std::memcpy(audio + std::size_t(i) * m_slotFrames * m_frameBytesPerPlane,
                        planes[i] + std::size_t(done) * m_frameBytesPerPlane, std::size_t(chunk) * m_frameBytesPerPlane);
        // Raised before it is stored, so that the stamp differs from the 0 of an empty slot; the
        // raised number also selects the next slot.
        std::atomic_ref(slotHeader->sequence).store(++m_sequence, std::memory_order_release);
        done += chunk;
    }
}

void UnwrittenAudio::markSegment(std::int64_t index, std::int64_t startFrame)
{
    if (m_removed || !m_map)
        return;
    auto *header = reinterpret_cast<Header *>(m_map);
    // Without this step, a kill between the next two stores could leave the new start frame beside
    // the old index, and audio would be placed wrongly in that segment.
    std::atomic_ref(header->segmentIndex).store(0, std::memory_order_release);
    std::atomic_ref(header->segmentStartFrame).store(startFrame, std::memory_order_release);
    std::atomic_ref(header->segmentIndex).store(index, std::memory_order_release);
}

// Deletes the file but keeps the mapping until the destructor. From then on keep() and
// markSegment() do nothing, and a second call has no effect.
void UnwrittenAudio::remove()
{
    if (m_removed)
        return;
    m_removed = true;
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

// Works on a copy of the ring and leaves the file in place; removeLeft() deletes it. Gives nothing
// when the ring is absent or its header does not hold together. A ring with no usable slot still
// gives a Left, with whatever the capture's ring adds.
std::optional<UnwrittenAudio::Left> UnwrittenAudio::readLeft(const QString &recordingPath)
{
    const FolderDescriptor::Opened folder = FolderDescriptor::open(ringFolder());
    if (!folder.folder.isOpen())
        return std::nullopt;
    const std::optional<QByteArray> content = folder.folder.readFile(ringName(recordingPath), qint64(kLargestRing));
    if (!content || std::size_t(content->size()) < kHeaderBytes)
        return std::nullopt;
    const auto *data = reinterpret_cast<const std::uint8_t *>(content->constData());
    Header header;
    std::memcpy(&header, data, sizeof header);
    // The offsets below are computed from these fields, so they are bounded first. The negated
    // comparison also turns away a rate that is not a number.
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.sampleFormat > 3 || header.channelCount == 0
        || header.channelCount > 64 || header.slotFrames == 0 || !(header.sampleRate > 0)
        || header.slotCount == 0)
        return std::nullopt;
    Left left;
    left.format.sampleFormat = SampleFormat(header.sampleFormat);
    left.format.sampleRate = header.sampleRate;
    left.format.channelCount = int(header.channelCount);
    left.format.interleaved = header.interleaved != 0;
    left.slotFrames = header.slotFrames;
    left.segmentIndex = header.segmentIndex;
    left.segmentStartFrame = header.segmentStartFrame;
    left.changedAt = QFileInfo(pathFor(recordingPath)).lastModified();
    const std::size_t audioBytes =
        left.slotFrames * std::size_t(left.format.bytesPerChannelBufferFrame()) * std::size_t(left.format.channelBufferCount());
    // A slot must have room for its audio and all slots must lie within the file. Dividing the
    // file's size, rather than multiplying count by size, cannot overflow.
    if (header.slotBytes < kSlotHeaderBytes + audioBytes
        || header.slotCount > (std::size_t(content->size()) - kHeaderBytes) / header.slotBytes)
        return std::nullopt;
    // The whole file is copied, header included, so a block's offset is simply its offset in the
    // file. Capture audio is later appended behind it.
    left.bytes.assign(data, data + content->size());
    // Below any valid position, so that a marked block at position 0 is accepted.
    std::int64_t markedAt = -1;
    std::uint64_t captureMark = 0; // the newest block's that has one
    for (std::size_t i = 0; i < header.slotCount; ++i) {
        const std::size_t at = kHeaderBytes + i * header.slotBytes;
        SlotHeader slot;
        std::memcpy(&slot, data + at, sizeof slot);
        // Slots that are empty, were caught half written or have impossible lengths are passed
        // over; the limit on frames keeps later reads inside the slot.
        if (slot.sequence == 0 || slot.frames <= 0 || std::size_t(slot.frames) > left.slotFrames || slot.position < 0)
            continue;
        left.blocks.push_back({slot.position, slot.frames, at + kSlotHeaderBytes});
        // Newest means the highest position, not the last slot: after the ring has wrapped, the
        // newest block can lie anywhere in it.
        if (slot.captureMark != 0 && slot.position >= markedAt) {
            markedAt = slot.position;
            captureMark = slot.captureMark;
        }
    }
    // Slot order is no longer time order once the ring has wrapped, and samplesFrom() relies on
    // rising positions.
    std::sort(left.blocks.begin(), left.blocks.end(),
              [](const Left::Block &a, const Left::Block &b) { return a.position < b.position; });
    addWaitingCapture(left, recordingPath, captureMark);
    return left;
}

// Deletes both the recorder's ring and the capture's for this recording. A file that is not there
// is no error, as the results are ignored.
void UnwrittenAudio::removeLeft(const QString &recordingPath)
{
    const FolderDescriptor::Opened folder = FolderDescriptor::open(ringFolder());
    if (!folder.folder.isOpen())
        return;
    ::unlinkat(folder.folder.fd(), ringName(recordingPath).constData(), 0);
    ::unlinkat(folder.folder.fd(), (keptStem(recordingPath) + KeptCaptureRing::fileSuffix).constData(), 0);
}

// Looks at each ring in the folder and deletes those last changed before `leftBefore` whose
// recording lies under `storeRoot` and has no partial segment. Returns how many files were
// deleted; whatever fails a check on the way stays.
int UnwrittenAudio::removeUnclaimed(const QString &storeRoot, const QDateTime &leftBefore)
{
    const FolderDescriptor::Opened folder = FolderDescriptor::open(ringFolder());
    if (!folder.folder.isOpen())
        return 0;
    // The closing slash keeps a store at "/data/rec" from matching recordings under "/data/rec2".
    const QString root = QDir::cleanPath(storeRoot) + u'/';
    const qint64 before = leftBefore.toMSecsSinceEpoch();
    int removed = 0;
    for (const QByteArray &name : folder.folder.entryNames()) {
        static const QRegularExpression ringNamePattern(QStringLiteral("^[0-9a-f]{40}\\.(audio|capture)$"));
        if (!ringNamePattern.match(QString::fromLatin1(name)).hasMatch())
            continue;
        // Only a regular file of this user, older than this run, read without following a link.
        const int fd = ::openat(folder.folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {};
        char bytes[kHeaderBytes];
        // The modification time is brought to milliseconds to match `before`; a file changed in
        // that very millisecond is kept.
        const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
            && qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000 < before;
        const bool read = regular && ::pread(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
        ::close(fd);
        if (!read)
            continue;
        const std::optional<QString> named = recordingNamedByRing(bytes, sizeof bytes);
        const std::optional<QString> capturing = KeptCaptureRing::recordingNamedBy(bytes, sizeof bytes);
        const QString recordingPath = named.value_or(capturing.value_or(QString()));
        // The path stored in the file must hash back to the file's own name. A renamed or damaged
        // ring therefore cannot name some other recording and be removed on its account.
        const QByteArray expected = named ? ringName(recordingPath) : keptStem(recordingPath) + KeptCaptureRing::fileSuffix;
        if (recordingPath.isEmpty() || expected != name || !recordingPath.startsWith(root))
            continue;
        // Claimed while a segment of the recording is still under its partial name: the recovery
        // adds the ring's audio to it (now, or at a later start when it could not yet).
        const QFileInfo recording(recordingPath);
        // For "talk.m4a" the stem is "talk" and the suffix ".partial.m4a", so "talk.partial.m4a"
        // and "talk-2.partial.m4a" both claim the ring. "talk-show.partial.m4a" does too: the
        // match errs on the side of keeping audio.
        const QString stem = recording.completeBaseName();
        const QString partialSuffix = QStringLiteral(".partial.") + recording.suffix();
        // Hidden files are listed as well, since a recording's name may begin with a dot. A folder
        // that no longer exists gives an empty list, and the ring then counts as unclaimed.
        const QStringList siblings = QDir(recording.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        const bool claimed = std::any_of(siblings.cbegin(), siblings.cend(), [&](const QString &sibling) {
            return sibling.endsWith(partialSuffix)
                && (sibling == stem + partialSuffix || sibling.startsWith(stem + u'-'));
        });
        if (claimed)
            continue;
        if (::unlinkat(folder.folder.fd(), name.constData(), 0) == 0) {
            ++removed;
            qCInfo(lcRecording) << "removed the kept audio of a recording that no longer needs it:" << recordingPath;
        }
    }
    return removed;
}

namespace {

// The ring's audio from recording frame `from` on, as long as it holds it without a gap,
// interleaved, each sample as `convert` makes it of the bytes stored.
template <typename Sample, typename Convert>
std::vector<Sample> samplesFrom(const UnwrittenAudio::Left &left, std::int64_t from, Convert convert)
{
    std::vector<Sample> samples;
    const auto &blocks = left.blocks;
    // The blocks are sorted by position, so this is the earliest one that reaches past `from`.
    const auto first = std::find_if(blocks.begin(), blocks.end(),
                                    [&](const auto &block) { return block.position + block.frames > from; });
    // The frame at `from` itself is no longer held. Starting later would join audio across a hole,
    // so nothing is returned.
    if (first == blocks.end() || first->position > from)
        return samples;
    const AudioFormat &format = left.format;
    const int channels = format.channelCount;
    const int sampleBytes = format.bytesPerSample();
    // Measured with the slot's full length, as keep() lays the planes out, not with the block's
    // own frame count.
    const std::size_t planeStride = left.slotFrames * std::size_t(format.bytesPerChannelBufferFrame());
    std::int64_t next = from;
    // Stops at the first gap: with blocks over frames 0 to 1023, 1024 to 2047 and 3072 to 4095, a
    // start at 500 gives frames 500 to 2047.
    for (auto block = first; block != blocks.end() && block->position <= next; ++block) {
        if (block->position + block->frames <= next)
            continue; // a repeat of audio already taken
        // Starts inside the block when it overlaps what was already taken, so no frame comes out
        // twice.
        for (std::int64_t frame = next - block->position; frame < block->frames; ++frame) {
            for (int channel = 0; channel < channels; ++channel) {
                // In planar audio of 4-byte samples with 1024-frame slots, frame 10 of channel 1
                // lies 4096 + 40 bytes into the block's audio.
                const std::size_t at = format.interleaved
                    ? block->offset + std::size_t(frame) * std::size_t(channels * sampleBytes) + std::size_t(channel * sampleBytes)
                    : block->offset + std::size_t(channel) * planeStride + std::size_t(frame) * std::size_t(sampleBytes);
                samples.push_back(convert(left.bytes.data() + at, format.sampleFormat));
            }
        }
        next = block->position + block->frames;
    }
    return samples;
}

} // namespace

std::vector<float> UnwrittenAudio::Left::interleavedFrom(std::int64_t from) const
{
    return samplesFrom<float>(*this, from, sampleAt);
}

std::vector<std::int16_t> UnwrittenAudio::Left::pcm16From(std::int64_t from) const
{
    return samplesFrom<std::int16_t>(*this, from, LinearPcmWavWriter::toPcm16);
}

// Adds the missing frames by writing a second file: the old audio decoded and encoded again, then
// the ring's tail. `path` changes only through the rename at the end, so a failure leaves it as it
// was. Returns the number of frames added, where 0 means the ring has nothing that follows the
// file.
Result<std::int64_t, QString> UnwrittenAudio::Left::appendTo(const QString &path, std::int64_t bitRate) const
{
    const int rate = int(std::lround(format.sampleRate));
    const int channels = format.channelCount;
    // A file that holds no audio (the kill came before the segment's first fragment) is made of the
    // ring's audio alone.
    const std::optional<FragmentedMp4::AudioLength> length = FragmentedMp4::audioLength(path);
    const std::int64_t fileFrames = length ? length->frames : 0;
    if (fileFrames > 0 && length->sampleRate != rate)
        return QStringLiteral("%1 is not at the rate of its unwritten audio").arg(path);
    // A first check by the length the file states, which saves decoding it when nothing would be
    // added. The exact starting frame is worked out again after decoding.
    if (interleavedFrom(segmentStartFrame + fileFrames).empty())
        return std::int64_t(0);

    const ConverterStreamFormat layout{ConverterStreamFormat::Sample::Float32, rate, channels, false};
    std::unique_ptr<MediaFileReader> reader;
    if (fileFrames > 0) {
        auto opened = MediaFileReader::open(path, layout);
        if (!opened)
            return QStringLiteral("cannot read %1: %2").arg(path, opened.error().message);
        reader = std::move(opened).value();
    }
    const QString joined = path + QLatin1StringView(joinedSuffix);
    // Written as the recorder writes its files, in fragments, and made whole the same way.
    auto writer = AacFileWriter::open(joined, layout, int(bitRate), AacFileWriter::Layout::fragmented);
    if (!writer)
        return QStringLiteral("cannot write %1: %2").arg(joined, writer.error());
    // Discards the unfinished output and the copy made from it, then passes the reason on. Every
    // failure after the writer is open must go through here, or those files would stay behind.
    const auto fail = [&](const QString &reason) -> Result<std::int64_t, QString> {
        (*writer)->abandon();
        QFile::remove(joined);
        QFile::remove(joined + QLatin1StringView(FragmentedMp4::wholeFileSuffix));
        return reason;
    };
    constexpr int kFrames = 4096;
    std::vector<float> buffer(std::size_t(kFrames) * std::size_t(channels));
    std::int64_t decoded = 0;
    // Skipped altogether when there is no reader, so that the output begins with the ring's audio.
    while (reader) {
        const auto read = reader->read(reinterpret_cast<std::uint8_t *>(buffer.data()), kFrames);
        if (!read)
            return fail(QStringLiteral("cannot decode %1: %2").arg(path, read.error()));
        if (*read == 0)
            break;
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(buffer.data())};
        if (const auto written = (*writer)->write(planes, *read); !written)
            return fail(written.error());
        decoded += *read;
    }
    // Counts from the frames really decoded instead of the stated length. If the two differ, the
    // tail still follows the last written frame with no gap or repeat.
    const std::vector<float> tail = interleavedFrom(segmentStartFrame + decoded);
    const std::int64_t added = std::int64_t(tail.size()) / channels;
    // Decoding may reach further than the stated length and cover all the ring holds. The original
    // file is then kept.
    if (added == 0) {
        (*writer)->abandon();
        QFile::remove(joined);
        return std::int64_t(0);
    }
    // Written in steps of at most 4096 frames: a tail of 10000 goes out as 4096, 4096 and 1808.
    for (std::int64_t done = 0; done < added; done += kFrames) {
        const int frames = int(std::min<std::int64_t>(kFrames, added - done));
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(tail.data() + std::size_t(done) * std::size_t(channels))};
        if (const auto written = (*writer)->write(planes, frames); !written)
            return fail(written.error());
    }
    if (const auto finished = (*writer)->finish(); !finished)
        return fail(finished.error());
    const Result<std::int64_t, QString> whole = FragmentedMp4::replaceWithWholeFile(joined);
    if (!whole)
        return fail(whole.error());
    // The original is about to be replaced, so the new file must first be shown to hold each frame
    // that was put into it.
    if (*whole != decoded + added)
        return fail(QStringLiteral("%1 holds %2 frames, not the %3 written into it (%4 of them decoded from the file)")
                        .arg(joined)
                        .arg(*whole)
                        .arg(decoded + added)
                        .arg(decoded));
    // The two names differ only in the suffix, so they share a folder, and the rename swaps the
    // files in one step: a reader finds either the old file or the complete new one.
    if (::rename(QFile::encodeName(joined).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QStringLiteral("cannot rename %1: %2").arg(joined, QString::fromLocal8Bit(std::strerror(errno))));
    return added;
}

// Adds the missing frames to the end of the file itself, without a second copy, as linear PCM
// needs no encoding. Returns the frames added, or 0 with the file unchanged when the ring has
// nothing that follows it.
Result<std::int64_t, QString> UnwrittenAudio::Left::appendToWav(const QString &path) const
{
    const int rate = int(std::lround(format.sampleRate));
    const int channels = format.channelCount;
    // Two bytes for each channel's 16-bit sample.
    const qint64 frameBytes = qint64(channels) * 2;
    // The segment's own file (0600 since the recorder made it): never one made here.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    const qint64 size = file.size();
    // A linear PCM header is 44 bytes long. Reading fewer means the recorder had not finished it,
    // and the file is then treated as holding no audio.
    const QByteArray header = file.read(44);
    qint64 dataBytes = 0;
    if (size >= 44) {
        // Only a file as the recorder writes it at the ring's format, its sizes those of its data.
        dataBytes = qint64(std::uint8_t(header[40])) | qint64(std::uint8_t(header[41])) << 8
            | qint64(std::uint8_t(header[42])) << 16 | qint64(std::uint8_t(header[43])) << 24;
        if (header != LinearPcmWavWriter::makeHeader(rate, channels, std::uint32_t(dataBytes)) || size != 44 + dataBytes
            || dataBytes % frameBytes != 0)
            return QStringLiteral("%1 is not a linear PCM file at the format of its unwritten audio").arg(path);
    }
    // The stored bytes are converted straight to 16-bit samples here, not by way of
    // interleavedFrom().
    const std::vector<std::int16_t> tail = pcm16From(segmentStartFrame + dataBytes / frameBytes);
    if (tail.empty())
        return std::int64_t(0);
    const qint64 tailBytes = qint64(tail.size()) * 2;
    // Checked before the sum is narrowed to the header's 32-bit size field, where a larger value
    // would wrap.
    if (std::uint64_t(dataBytes + tailBytes) > LinearPcmWavWriter::maximumDataByteCount)
        return QStringLiteral("%1 cannot hold its unwritten audio").arg(path);
    // The audio first, then the sizes: a kill between the two leaves sizes the next attempt sets
    // from the data on disk, and finds the audio there.
    const QByteArray closed = LinearPcmWavWriter::makeHeader(rate, channels, std::uint32_t(dataBytes + tailBytes));
    // A file too short for a header is first emptied and given one that states no data. Each step
    // runs only if the one before succeeded, so the final sizes are not written unless all the
    // audio was.
    const bool written = (size >= 44 || (file.resize(0) && file.write(LinearPcmWavWriter::makeHeader(rate, channels, 0)) == 44))
        && file.seek(44 + dataBytes) && file.write(reinterpret_cast<const char *>(tail.data()), tailBytes) == tailBytes
        && file.flush() && file.seek(0) && file.write(closed) == closed.size() && file.flush();
    if (!written)
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    // The tail counts samples, and dividing by the channels gives frames, the unit appendTo()
    // returns too.
    return std::int64_t(tail.size()) / channels;
}

} // namespace voxlane

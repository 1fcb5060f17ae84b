/*
 * Carries packets of audio from a real-time callback to a worker through one mapping, laid out as
 * a header page, packet records and float samples, and reads that layout back from a file after
 * the program was killed. The producer copies samples and a record in and publishes them by
 * advancing the heads; the consumer looks at the oldest packet, copies its samples and advances
 * the tails to give the room back. Those positions are the only synchronisation between the two
 * sides. The recovery checks the header, the positions and each packet before it uses them.
 */
#include "audio/KeptCaptureRing.h"

#include "audio/UnwrittenAudio.h"
#include "model/FolderDescriptor.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlane {

Q_DECLARE_LOGGING_CATEGORY(lcCapture)

namespace {

constexpr char kCaptureMagic[8] = {'V', 'X', 'C', 'A', 'P', 'T', '0', '1'};
// The header and the packet area both take whole pages of this size, so the samples start at a
// multiple of 4096.
constexpr std::size_t kCapturePageBytes = 4096;
constexpr std::size_t kCaptureHeaderBytes = kCapturePageBytes;
// Offsets within the header page: the fixed fields end before 128, the positions fill 128 to 255,
// and the recording's path has the remaining 3840 bytes. Moving one changes the file format, which
// only the magic identifies.
constexpr std::size_t kCapturePositionsOffset = 128;
constexpr std::size_t kCaptureRecordingPathOffset = 256;
// A ring larger than this is not one of ours.
constexpr std::size_t kLargestCaptureRing = std::size_t(1) << 31;

// A lock hidden inside atomic_ref could make the real-time callback wait for the worker.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

// The file's first bytes, written at creation and never changed.
struct CaptureFileHeader
{
    char magic[8];
    std::uint32_t channelCount;
    std::uint32_t generation;
    double sampleRate;
    std::uint64_t sampleCapacity;
    std::uint64_t packetCapacity;
    std::uint32_t recordingPathBytes; // at kCaptureRecordingPathOffset; 0 when it did not fit
};
static_assert(sizeof(CaptureFileHeader) <= kCapturePositionsOffset);

// Rounds the packet area up to whole pages: 256 packets of 40 bytes are 10240 bytes and become
// 12288, three pages. Writer and recovery both take the sample offset from here, so they agree on
// it.
std::size_t capturePacketBytesFor(std::size_t packetCapacity)
{
    const std::size_t bytes = packetCapacity * sizeof(KeptCaptureRing::Packet);
    return (bytes + kCapturePageBytes - 1) / kCapturePageBytes * kCapturePageBytes;
}

} // namespace

// Each side's positions on a cache line of its own, in the mapping (read back after a kill). Each
// counts what passed since creation; only its own side writes it.
struct KeptCaptureRing::Positions
{
    // Positions only grow and are masked into a slot on use. Equal head and tail therefore mean
    // empty, and a difference of the whole capacity means full, with no slot kept free to tell the
    // two apart.
    alignas(64) std::uint64_t sampleHead; // producer
    std::uint64_t packetHead;
    alignas(64) std::uint64_t sampleTail; // consumer
    std::uint64_t packetTail;
};
KeptCaptureRing::Positions *KeptCaptureRing::positions() const
{
    // Two 64-byte lines from offset 128 end exactly at 256, so another line in Positions would run
    // into the path.
    static_assert(kCapturePositionsOffset + sizeof(Positions) <= kCaptureRecordingPathOffset);
    return reinterpret_cast<Positions *>(m_map + kCapturePositionsOffset);
}

KeptCaptureRing::Packet *KeptCaptureRing::packets() const
{
    return reinterpret_cast<Packet *>(m_map + kCaptureHeaderBytes);
}

float *KeptCaptureRing::samples() const
{
    return reinterpret_cast<float *>(m_map + kCaptureHeaderBytes + capturePacketBytesFor(m_packetCapacity));
}

// Must build the same name that create() and readWaiting() open relative to the folder's
// descriptor, since remove() deletes the file through this path.
QString KeptCaptureRing::pathFor(const QString &recordingPath)
{
    return QDir(UnwrittenAudio::keptFolder()).filePath(QString::fromLatin1(UnwrittenAudio::keptStem(recordingPath) + fileSuffix));
}

// Tries a shared file mapping when a recording is given and falls back to anonymous memory if that
// fails, so a missing file costs only the recovery. Unusable arguments also give null.
std::unique_ptr<KeptCaptureRing> KeptCaptureRing::create(int channelCount, double sampleRate, std::size_t sampleCapacity,
                                                         std::size_t packetCapacity, const QString &keptFor)
{
    // The negated comparison refuses a NaN rate too. readCaptureHeader() applies the same limit of
    // 64 channels.
    if (channelCount <= 0 || channelCount > 64 || !(sampleRate > 0))
        return nullptr;
    std::unique_ptr<KeptCaptureRing> ring(new KeptCaptureRing);
    ring->m_channels = std::uint32_t(channelCount);
    // A power of two lets a mask turn a position into a slot: a request for 48000 samples gives
    // 65536, masked with 65535.
    ring->m_sampleCapacity = std::bit_ceil(std::max<std::size_t>(sampleCapacity, 2));
    ring->m_packetCapacity = std::bit_ceil(std::max<std::size_t>(packetCapacity, 2));
    ring->m_mapBytes = kCaptureHeaderBytes + capturePacketBytesFor(ring->m_packetCapacity) + ring->m_sampleCapacity * sizeof(float);
    // Between 1 and 2^24 - 1, the 24 bits a mark has above its frame count. Zero is left out so
    // that the mark of a kept ring is never 0, which stands for nothing kept.
    ring->m_generation = QRandomGenerator::global()->bounded(1u, 1u << (64 - kMarkFrameBits));

    void *map = MAP_FAILED;
    if (!keptFor.isEmpty() && ring->m_mapBytes <= kLargestCaptureRing) {
        // As the recorder's UnwrittenAudio: the folder the user's alone, never through a link, the
        // file new and private from its first byte, its pages reserved (a full runtime folder
        // fails here, not with a fault on the audio thread).
        const FolderDescriptor::Opened folder = FolderDescriptor::open(UnwrittenAudio::keptFolder(), true, true);
        // A ring left under this name is unlinked first, because O_EXCL fails on an existing file.
        // Whatever it still held is lost then, so a recovery has to read it before a new ring is
        // created for the same recording.
        const QByteArray name = UnwrittenAudio::keptStem(keptFor) + fileSuffix;
        int fd = -1;
        if (folder.folder.isOpen()) {
            ::unlinkat(folder.folder.fd(), name.constData(), 0);
            fd = ::openat(folder.folder.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        int error = fd < 0 ? errno : 0;
        // posix_fallocate returns its error number instead of setting errno, hence the assignment
        // inside the condition.
        if (fd >= 0 && (error = ::posix_fallocate(fd, 0, off_t(ring->m_mapBytes))) == 0) {
            map = ::mmap(nullptr, ring->m_mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            error = map == MAP_FAILED ? errno : 0;
        }
        // The mapping stays valid without the descriptor. Below, fd only tells whether a file was
        // created that has to be unlinked.
        if (fd >= 0)
            ::close(fd);
        if (map != MAP_FAILED) {
            // Set only once the file is mapped, because a path that is not empty is what makes
            // isKept() true and gives marks.
            ring->m_path = pathFor(keptFor);
        } else {
            qCWarning(lcCapture) << "could not keep the audio waiting for the capture's worker for" << keptFor << ":"
                                 << (folder.folder.isOpen() ? QString::fromLocal8Bit(std::strerror(error)) : folder.errorText);
            if (fd >= 0)
                ::unlinkat(folder.folder.fd(), name.constData(), 0);
        }
    }
    if (map == MAP_FAILED)
        map = ::mmap(nullptr, ring->m_mapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    ring->m_map = static_cast<std::uint8_t *>(map);
    // Every page touched now, so that the real-time callback's copies never wait for one.
    std::memset(ring->m_map, 0, ring->m_mapBytes);
    // Copied in last, over zeroed memory: a file whose program died before that has no magic and
    // is refused by readCaptureHeader(). The zeroed positions already describe an empty ring.
    CaptureFileHeader header{};
    std::memcpy(header.magic, kCaptureMagic, sizeof kCaptureMagic);
    header.channelCount = ring->m_channels;
    header.generation = ring->m_generation;
    header.sampleRate = sampleRate;
    header.sampleCapacity = ring->m_sampleCapacity;
    header.packetCapacity = ring->m_packetCapacity;
    // Cleaned the same way as the path readWaiting() compares it with. A path over 3840 bytes is
    // left out and its length stays 0; the ring works as usual, but readWaiting() does not accept
    // it.
    const QByteArray recording = QDir::cleanPath(keptFor).toUtf8();
    if (!keptFor.isEmpty() && std::size_t(recording.size()) <= kCaptureHeaderBytes - kCaptureRecordingPathOffset) {
        std::memcpy(ring->m_map + kCaptureRecordingPathOffset, recording.constData(), std::size_t(recording.size()));
        header.recordingPathBytes = std::uint32_t(recording.size());
    }
    std::memcpy(ring->m_map, &header, sizeof header);
    return ring;
}

KeptCaptureRing::~KeptCaptureRing()
{
    if (m_map)
        ::munmap(m_map, m_mapBytes);
}

// Room for the record and for all samples is checked before anything is copied. sampleCount should
// be a multiple of the channel count, as frames are counted by integer division and readWaiting()
// skips a packet with a partial frame.
bool KeptCaptureRing::push(const float *from, std::uint32_t sampleCount, std::uint64_t timeNs, bool muted, float gainDecibels)
{
    Positions &at = *positions();
    const std::uint64_t sampleHead = std::atomic_ref(at.sampleHead).load(std::memory_order_relaxed);
    const std::uint64_t packetHead = std::atomic_ref(at.packetHead).load(std::memory_order_relaxed);
    // The differences are fill levels: with capacity 8, head 14 and tail 9, five samples are used
    // and three free, so a packet of 4 is refused. The acquire loads pair with the stores in
    // release(), so the consumer has finished copying from any room that appears free here.
    if (packetHead - std::atomic_ref(at.packetTail).load(std::memory_order_acquire) >= m_packetCapacity
        || m_sampleCapacity - (sampleHead - std::atomic_ref(at.sampleTail).load(std::memory_order_acquire)) < sampleCount)
        return false;
    // The copy splits at the end of the buffer: with capacity 8, head 14 and 4 samples, start is
    // 6, so two samples go to slots 6 and 7 and two to slots 0 and 1. Without a wrap the second
    // length is zero.
    const std::size_t start = std::size_t(sampleHead) & (m_sampleCapacity - 1);
    const std::size_t first = std::min<std::size_t>(sampleCount, m_sampleCapacity - start);
    std::memcpy(samples() + start, from, first * sizeof(float));
    std::memcpy(samples(), from + first, (sampleCount - first) * sizeof(float));
    packets()[std::size_t(packetHead) & (m_packetCapacity - 1)] =
        Packet{m_framesPushed, sampleHead, timeNs, sampleCount, muted ? 1u : 0u, gainDecibels, 0};
    m_framesPushed += sampleCount / m_channels;
    // Stored before the packet head, so that a published packet does not reach past the sample
    // head, which readWaiting() checks.
    std::atomic_ref(at.sampleHead).store(sampleHead + sampleCount, std::memory_order_relaxed);
    std::atomic_ref(at.packetHead).store(packetHead + 1, std::memory_order_release); // publishes the rest
    return true;
}

// The acquire load pairs with the release store in push(): once the new head is seen, the record
// and its samples are complete. Repeated calls give the same packet until release().
bool KeptCaptureRing::front(Packet &packet) const
{
    Positions &at = *positions();
    const std::uint64_t packetTail = std::atomic_ref(at.packetTail).load(std::memory_order_relaxed);
    if (std::atomic_ref(at.packetHead).load(std::memory_order_acquire) == packetTail)
        return false;
    packet = packets()[std::size_t(packetTail) & (m_packetCapacity - 1)];
    return true;
}

// Valid only until the packet is released, as the producer may then overwrite its slots. The split
// is the one push() made.
void KeptCaptureRing::copy(const Packet &packet, float *out) const
{
    const std::size_t start = std::size_t(packet.sampleStart) & (m_sampleCapacity - 1);
    const std::size_t first = std::min<std::size_t>(packet.sampleCount, m_sampleCapacity - start);
    std::memcpy(out, samples() + start, first * sizeof(float));
    std::memcpy(out + first, samples(), (packet.sampleCount - first) * sizeof(float));
}

// Expects the packet front() gave: the sample tail is set from that packet's end, while the packet
// tail just advances by one. The release order keeps the producer from reusing slots before the
// consumer's reads are done.
void KeptCaptureRing::release(const Packet &packet)
{
    Positions &at = *positions();
    std::atomic_ref(at.sampleTail).store(packet.sampleStart + packet.sampleCount, std::memory_order_release);
    std::atomic_ref(at.packetTail).store(std::atomic_ref(at.packetTail).load(std::memory_order_relaxed) + 1,
                                         std::memory_order_release);
}

// Counts frames, not samples: a stereo packet of 960 samples whose first frame is 960 gives a mark
// for 1440 frames.
std::uint64_t KeptCaptureRing::markAfter(const Packet &packet) const
{
    return m_path.isEmpty() ? 0 : mark(m_generation, packet.firstFrame + packet.sampleCount / m_channels);
}

// The generation takes the upper 24 bits and the frames the lower 40, so generation 3 with 1440
// frames is 3 * 2^40 + 1440. The mask keeps a larger count from spilling into the generation.
std::uint64_t KeptCaptureRing::mark(std::uint32_t generation, std::uint64_t frames)
{
    return std::uint64_t(generation) << kMarkFrameBits | (frames & ((std::uint64_t(1) << kMarkFrameBits) - 1));
}

// m_removed is set before the unlink, so a second call does nothing even if the first failed. The
// mapping outlives the file's name and stays usable until the destructor.
void KeptCaptureRing::remove()
{
    if (m_removed || m_path.isEmpty())
        return;
    m_removed = true;
    if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT)
        qCWarning(lcCapture) << "could not remove" << m_path << ":" << std::strerror(errno);
}

namespace {

// Bounds the fields that later act as divisor, mask or size: a single set bit excludes a capacity
// of 0, and the upper limits keep the byte sizes from overflowing. A NaN rate fails the
// comparisons.
bool readCaptureHeader(const char *bytes, std::size_t size, CaptureFileHeader &header)
{
    if (size < kCaptureHeaderBytes)
        return false;
    std::memcpy(&header, bytes, sizeof header);
    return std::memcmp(header.magic, kCaptureMagic, sizeof kCaptureMagic) == 0 && header.channelCount > 0 && header.channelCount <= 64
        && header.sampleRate > 0 && header.sampleRate <= 1e6 && std::has_single_bit(header.sampleCapacity)
        && std::has_single_bit(header.packetCapacity) && header.packetCapacity <= kLargestCaptureRing / sizeof(KeptCaptureRing::Packet)
        && header.sampleCapacity <= kLargestCaptureRing / sizeof(float);
}

// Goes on after short reads and interrupted calls until all bytes are there. Reaching the end of
// the file is a failure; a length of zero succeeds without a read, as for a packet that does not
// wrap.
bool readCaptureBytesAt(int fd, void *into, std::size_t bytes, std::size_t offset)
{
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t got = ::pread(fd, static_cast<char *>(into) + done, bytes - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

} // namespace

std::optional<QString> KeptCaptureRing::recordingNamedBy(const char *bytes, std::size_t size)
{
    CaptureFileHeader header;
    if (!readCaptureHeader(bytes, size, header) || header.recordingPathBytes == 0
        || header.recordingPathBytes > kCaptureHeaderBytes - kCaptureRecordingPathOffset)
        return std::nullopt;
    return QString::fromUtf8(bytes + kCaptureRecordingPathOffset, qsizetype(header.recordingPathBytes));
}

// Gives nothing when the file is absent, unreadable or inconsistent, but an empty Waiting when the
// ring is sound and no packet was left. The file itself stays.
std::optional<KeptCaptureRing::Waiting> KeptCaptureRing::readWaiting(const QString &recordingPath)
{
    const FolderDescriptor::Opened folder = FolderDescriptor::open(UnwrittenAudio::keptFolder());
    if (!folder.folder.isOpen())
        return std::nullopt;
    const QByteArray name = UnwrittenAudio::keptStem(recordingPath) + fileSuffix;
    // O_NONBLOCK keeps the open from hanging on a FIFO of this name; the fstat check then refuses
    // anything but a regular file of this user.
    const int fd = ::openat(folder.folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    char page[kCaptureHeaderBytes];
    CaptureFileHeader header;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || !readCaptureBytesAt(fd, page, sizeof page, 0) || !readCaptureHeader(page, sizeof page, header))
        return std::nullopt;
    const std::size_t packetBytes = capturePacketBytesFor(header.packetCapacity);
    const std::size_t samplesOffset = kCaptureHeaderBytes + packetBytes;
    // A ring without a stored path fails here as well, since an empty optional equals no string.
    if (std::uint64_t(status.st_size) < samplesOffset + header.sampleCapacity * sizeof(float)
        || recordingNamedBy(page, sizeof page) != QDir::cleanPath(recordingPath))
        return std::nullopt;
    Positions at;
    std::memcpy(&at, page + kCapturePositionsOffset, sizeof at);
    // The differences are unsigned, so a tail past its head becomes a huge number and is refused
    // too. This also limits the loop below to packetCapacity rounds.
    if (at.packetHead - at.packetTail > header.packetCapacity || at.sampleHead - at.sampleTail > header.sampleCapacity)
        return std::nullopt;

    Waiting waiting;
    waiting.generation = header.generation;
    waiting.channelCount = int(header.channelCount);
    waiting.sampleRate = header.sampleRate;
    const std::uint64_t mask = header.packetCapacity - 1;
    const std::uint64_t sampleMask = header.sampleCapacity - 1;
    for (std::uint64_t p = at.packetTail; p != at.packetHead; ++p) {
        Packet packet;
        if (!readCaptureBytesAt(fd, &packet, sizeof packet, kCaptureHeaderBytes + std::size_t(p & mask) * sizeof(Packet)))
            return std::nullopt;
        // A packet whose audio the worker let go (a kill between its two stores) is the
        // recorder's; one outside what the producer had published is none of the ring's.
        if (packet.sampleStart < at.sampleTail || packet.sampleStart + packet.sampleCount > at.sampleHead
            || packet.sampleCount % header.channelCount != 0)
            continue;
        // Frame numbers have to follow on: after a stereo packet of 960 samples at frame 480, the
        // next must start at frame 960.
        if (!waiting.packets.empty()) {
            const Packet &before = waiting.packets.back();
            if (packet.firstFrame != before.firstFrame + before.sampleCount / header.channelCount)
                return std::nullopt; // not one ring's packets in order
        }
        const std::size_t offset = waiting.samples.size();
        waiting.samples.resize(offset + packet.sampleCount);
        const std::size_t start = std::size_t(packet.sampleStart & sampleMask);
        const std::size_t first = std::min<std::size_t>(packet.sampleCount, header.sampleCapacity - start);
        if (!readCaptureBytesAt(fd, waiting.samples.data() + offset, first * sizeof(float), samplesOffset + start * sizeof(float))
            || !readCaptureBytesAt(fd, waiting.samples.data() + offset + first, (packet.sampleCount - first) * sizeof(float),
                       samplesOffset))
            return std::nullopt;
        // From here on an index into waiting.samples instead of a position in the ring.
        packet.sampleStart = offset;
        waiting.packets.push_back(packet);
    }
    return waiting;
}

} // namespace voxlane

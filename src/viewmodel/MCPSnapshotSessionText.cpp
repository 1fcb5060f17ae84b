/*
 * Keeps the active session's JSON text split between the file written last and a small encoded
 * remainder in memory. update() encodes the utterances the file does not hold yet; write() reads
 * the earlier ones back, joins both and replaces the file, then notes where they stand in it and
 * empties the remainder. Since the file is then the only place holding the encoded utterances, its
 * identity, size and checksum are compared before they are reused. On a mismatch all state is
 * dropped, and the caller has to start again with the whole session.
 */
#include "MCPSnapshotSessionText.h"

#include "MCPEncodedUtterances.h"

#include "model/FolderDescriptor.h"

#include <QHashFunctions>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace voxlane {

namespace {

// The `length` bytes at `offset` of the open file `fd`; none when they cannot all be read.
std::optional<QByteArray> readRange(int fd, qint64 offset, qint64 length)
{
    // Left uninitialized because the loop either fills every byte or returns none.
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        // pread may deliver less than asked: with 300 bytes wanted and 100 read, the next call
        // asks for 200 at offset + 100. An interrupted call is repeated; the end of the file
        // before `length` counts as failure.
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (got > 0)
            done += got;
        else if (got == 0 || errno != EINTR)
            return std::nullopt;
    }
    return bytes;
}

} // namespace

bool MCPSnapshotSessionText::update(const std::optional<MCPSessionSnapshot> &session, MCPTranscriptRevision revision,
                                    qsizetype from)
{
    if (!session) {
        clear();
        return m_pending.update(std::nullopt);
    }
    // The session's utterances from `from` on.
    const QList<TranscriptItem> &items = session->transcripts;
    const bool continues = MCPEncodedUtterances{m_sessionID, m_revision, m_count, m_lastID}.continuedBy(session->id, items,
                                                                                                      revision, from);
    if (!continues) {
        // The utterances before `from` are not in this call, so the text cannot be rebuilt from
        // it.
        if (from > 0) {
            clear();
            return false;
        }
        m_written.reset();
        m_pending.clear();
    }
    // What is not written yet is encoded apart: the utterances after those written, of which those
    // already encoded are kept.
    const qsizetype written = m_written ? m_written->count : 0;
    // m_fields keeps the session without its utterances, so that write() can encode the bare
    // fields again later.
    MCPSessionSnapshot rest = *session;
    rest.transcripts = {};
    m_fields = rest;
    rest.transcripts = from > 0 ? items : items.mid(written);
    // The index is counted from the first unwritten utterance. With 100 written and 5 pending, a
    // call with `from` 105 becomes 5 for m_pending; with `from` 0 the list is cut at 100 instead.
    if (!m_pending.update(rest, revision, from > 0 ? from - written : 0)) {
        clear();
        return false;
    }
    m_sessionID = session->id;
    m_revision = revision.revision;
    m_count = from + items.size();
    m_lastID = MCPEncodedUtterances::lastIDAfter(m_lastID, items, from);
    return true;
}

bool MCPSnapshotSessionText::write(const FolderDescriptor &folder, const QByteArray &name, QByteArrayView before,
                                   QByteArrayView after)
{
    // The utterances written before, read back from the file written last (held only while the new
    // one is written).
    QByteArray written;
    if (m_written && m_written->itemsLength > 0) {
        // The flags refuse a symbolic link in the file's place and keep the open from waiting on a
        // pipe.
        const int fd = ::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const std::optional<QByteArray> range =
            isWrittenFile(fd) ? readRange(fd, m_written->itemsOffset, m_written->itemsLength) : std::nullopt;
        if (fd >= 0)
            ::close(fd);
        // The same file with other bytes (its inode reused) is told by the checksum.
        if (!range || qHashBits(range->constData(), size_t(range->size())) != m_written->checksum) {
            clear();
            return false;
        }
        written = *range;
    }
    // These views point into m_pending and must be used before its next update below.
    const QList<QByteArrayView> session = m_pending.parts();
    // A comma only between two non-empty runs: "a,b" and "c" give "a,b,c", while an empty side
    // adds none.
    if (!written.isEmpty() && !session.at(1).isEmpty())
        written += ',';
    written += session.at(1);
    const QList<QByteArrayView> parts{before, session.at(0), written, session.at(2), after};
    // Nothing has been changed yet, so the same write can be tried again.
    if (!folder.writeFileAtomically(name, parts).ok())
        return false;
    // The new file's inode and size are what later calls recognize it by.
    struct stat status {};
    if (::fstatat(folder.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
        clear();
        return false;
    }
    // The utterances start after `before` and the session's head: with 40 and 120 bytes, at offset
    // 160.
    m_written = Written{status.st_dev,
                        status.st_ino,
                        status.st_size,
                        qint64(before.size() + session.at(0).size()),
                        qint64(written.size()),
                        qHashBits(written.constData(), size_t(written.size())),
                        m_count};
    // Frees the joined text before the fields are encoded; the views in `parts` are not used after
    // this.
    written.clear();
    // Only the session's fields stay here.
    if (m_fields && !m_pending.update(*m_fields))
        clear();
    // True even if the fields could not be encoded again, because the file itself was written.
    return true;
}

bool MCPSnapshotSessionText::keepsWrittenFile(const FolderDescriptor &folder, const QByteArray &name)
{
    if (!m_written)
        return true;
    // Compares identity and size only; the checksum is compared in write(), which reads the bytes
    // anyway.
    const int fd = ::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool kept = isWrittenFile(fd);
    if (fd >= 0)
        ::close(fd);
    if (!kept)
        clear();
    return kept;
}

bool MCPSnapshotSessionText::isWrittenFile(int fd) const
{
    struct stat status {};
    // The order matters: `status` is read only after fstat has filled it, and a failed open (fd
    // below 0) simply gives false.
    return fd >= 0 && m_written && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
           && status.st_dev == m_written->device && status.st_ino == m_written->inode && status.st_size == m_written->size;
}

void MCPSnapshotSessionText::clear()
{
    m_written.reset();
    m_pending.clear();
    m_fields.reset();
    m_sessionID.reset();
    m_revision = 0;
    m_count = 0;
    m_lastID.reset();
}

} // namespace voxlane

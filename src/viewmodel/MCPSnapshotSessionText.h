#pragma once

#include "MCPSessionJsonCache.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

#include <sys/types.h>

namespace voxlane {

class FolderDescriptor;

// The active session's text in "snapshot.json" (MCPSessionSnapshot::toCompactJsonText), kept in
// the file itself once written: the next file takes the utterances written before from the one
// written last, and only those encoded since are held here. Holding the encoding of every
// utterance of a live run cost about as much memory again as the utterances themselves. When only
// utterances were appended after those written, only they are encoded (MCPSessionJsonCache). One
// thread at a time.
class MCPSnapshotSessionText
{
public:
    // Brings the text up to date with the session (none: "null"); false, everything let go, when it
    // cannot be encoded. With `from` > 0 the session carries only its utterances from that index
    // on, which must follow exactly those encoded (MCPSessionJsonCache::update), else they are
    // refused (false, everything let go: update with the whole session again).
    bool update(const std::optional<MCPSessionSnapshot> &session, MCPTranscriptRevision revision = {},
                qsizetype from = 0);
    // Writes `before`, the session's text and `after` as the file `name` of `folder`, atomically.
    // False when it was not written: the write failed (the text stays as it was), or the file
    // written last is no longer that file as it was written (everything is let go: update with the
    // whole session again).
    bool write(const FolderDescriptor &folder, const QByteArray &name, QByteArrayView before, QByteArrayView after);
    // Whether the file `name` of `folder` is still the one written last, as written (when one was);
    // when it is not, everything is let go (update with the whole session again).
    bool keepsWrittenFile(const FolderDescriptor &folder, const QByteArray &name);
    void clear();

private:
    bool isWrittenFile(int fd) const;

    // The file written last and where the session's utterances stand in it.
    struct Written {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 itemsOffset = 0;
        qint64 itemsLength = 0;
        size_t checksum = 0; // of those bytes
        qsizetype count = 0;
    };
    std::optional<Written> m_written;
    // The session's fields with the utterances not written yet.
    MCPSessionJsonCache m_pending;
    std::optional<MCPSessionSnapshot> m_fields; // the session without its utterances
    std::optional<QUuid> m_sessionID;
    quint64 m_revision = 0;        // the view model's revision of the utterances encoded (0: not known)
    qsizetype m_count = 0;         // how many are encoded, written or not
    std::optional<QUuid> m_lastID; // the last one's id
};

} // namespace voxlane

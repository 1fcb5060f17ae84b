#pragma once

#include "MCPSnapshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

// The view model's revision of the snapshot's utterances (0: not known) and the oldest revision
// from which on utterances were only appended to them: a reader holding the utterances of a
// revision in between encodes only what follows them.
struct MCPTranscriptRevision {
    quint64 revision = 0;
    quint64 appendedOnlySince = 0;
};

// The compact JSON text of the active session as "snapshot.json" carries it
// (MCPSessionSnapshot::toCompactJsonText), kept from one snapshot to the next: when the view model
// only appended utterances since the revision encoded last (a live result) and they follow the
// last one encoded, only the added ones are encoded, and the rest of the session (its few fields)
// anew. Nothing of the caller's list is kept, and nothing of it is read but the added utterances
// and the one before them. A caller that knows what is encoded may hand over only the utterances
// after it (`from`). One thread at a time.
class MCPSessionJsonCache
{
public:
    // Brings the text up to date with the session (none: "null"); false, the text emptied, when it
    // cannot be encoded. With `from` > 0 the session carries its utterances from that index on:
    // they must follow exactly the ones encoded (the same session, only appends since their
    // revision, as many encoded as `from`), else they are refused (false, the text emptied).
    bool update(const std::optional<MCPSessionSnapshot> &session, MCPTranscriptRevision revision = {},
                qsizetype from = 0);
    // The text in parts, to be written one after the other (valid until the next update).
    QList<QByteArrayView> parts() const;
    QByteArray text() const;
    void clear();

private:
    QByteArray m_head;  // up to and with the '[' of "transcripts"
    QByteArray m_items; // the utterances, separated by ','
    QByteArray m_tail;  // from its ']' on
    std::optional<QUuid> m_sessionID;
    quint64 m_revision = 0;           // the view model's revision of the utterances encoded (0: not known)
    qsizetype m_count = 0;            // how many are encoded
    std::optional<QUuid> m_lastID;    // the last one's id
};

} // namespace voxlane

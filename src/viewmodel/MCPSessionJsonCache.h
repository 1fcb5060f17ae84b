#pragma once

#include "MCPSnapshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

// The compact JSON text of the active session as "snapshot.json" carries it
// (MCPSessionSnapshot::toCompactJsonText), kept from one snapshot to the next: when the session's
// utterances begin with those encoded last (a live result adds at the end), only the added ones
// are encoded, and the rest of the session (its few fields) anew. The utterances encoded are kept
// as copies of their own, so the caller's list is never held. One thread at a time.
class MCPSessionJsonCache
{
public:
    // Brings the text up to date with the session (none: "null"); false, the text emptied, when it
    // cannot be encoded.
    bool update(const std::optional<MCPSessionSnapshot> &session);
    // The text in parts, to be written one after the other (valid until the next update).
    QList<QByteArrayView> parts() const;
    QByteArray text() const;
    void clear();

private:
    QByteArray m_head;  // up to and with the '[' of "transcripts"
    QByteArray m_items; // the utterances, separated by ','
    QByteArray m_tail;  // from its ']' on
    std::optional<QUuid> m_sessionID;
    QList<TranscriptItem> m_encodedItems;
};

} // namespace voxlane

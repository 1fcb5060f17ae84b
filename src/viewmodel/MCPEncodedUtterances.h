#pragma once

#include "MCPSessionJsonCache.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

// What the bridge's encoders of a session's utterances (the snapshot file's text and its JSON
// cache) know of what they have encoded: the session, the view model's revision of its utterances,
// how many and the last one's id.
struct MCPEncodedUtterances {
    std::optional<QUuid> sessionID;
    quint64 revision = 0; // 0: not known
    qsizetype count = 0;
    std::optional<QUuid> lastID;

    // Whether `items`, the session's utterances from `from` on, continue those encoded: only appends
    // came after their revision and those appends all stand after them in this order. A tail
    // (`from` > 0) must start exactly where the encoded ones end; a whole list must still hold the
    // last one encoded in its place.
    bool continuedBy(const QUuid &session, const QList<TranscriptItem> &items, MCPTranscriptRevision given,
                     qsizetype from) const
    {
        const bool onlyAppended = sessionID == session && revision != 0 && given.revision >= revision
                                  && given.appendedOnlySince <= revision;
        return onlyAppended
               && (from > 0 ? from == count : items.size() >= count && (count == 0 || items.at(count - 1).id == lastID));
    }

    // The last one's id once `items`, from `from` on, are encoded.
    static std::optional<QUuid> lastIDAfter(const std::optional<QUuid> &before, const QList<TranscriptItem> &items,
                                            qsizetype from)
    {
        if (!items.isEmpty())
            return items.constLast().id;
        return from == 0 ? std::nullopt : before;
    }
};

} // namespace voxlane

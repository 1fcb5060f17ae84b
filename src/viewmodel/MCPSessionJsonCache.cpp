/*
 * Keeps a session's compact JSON in three pieces, so that appended utterances cost only their own
 * encoding. Each update encodes the other fields anew, splits that text inside its empty
 * transcripts list, and extends or rebuilds the utterances that belong between. When update
 * returns false the cache has been emptied, so the next call must bring the whole list.
 */
#include "MCPSessionJsonCache.h"

#include "MCPEncodedUtterances.h"

#include "model/StoredJson.h"

namespace voxlane {

bool MCPSessionJsonCache::update(const std::optional<MCPSessionSnapshot> &session, MCPTranscriptRevision revision,
                                 qsizetype from)
{
    if (!session) {
        clear();
        m_head = QByteArrayLiteral("null");
        return true;
    }
    MCPSessionSnapshot fields = *session;
    fields.transcripts = {};
    const QByteArray text = fields.toCompactJsonText();
    // Keys are sorted and a quote inside a text is always escaped: the last match is the key.
    static const QByteArray emptyList = QByteArrayLiteral("\"transcripts\":[]");
    const qsizetype list = text.lastIndexOf(emptyList);
    if (text.isEmpty() || list < 0) {
        clear();
        return false;
    }
    // The session's utterances from `from` on.
    const QList<TranscriptItem> &items = session->transcripts;
    const bool continues = MCPEncodedUtterances{m_sessionID, m_revision, m_count, m_lastID}.continuedBy(session->id, items,
                                                                                                      revision, from);
    if (!continues) {
        // A tail alone cannot rebuild the list, because the utterances before `from` are not in
        // it.
        if (from > 0) {
            clear();
            return false;
        }
        m_items.clear();
        m_count = 0;
    }
    // `n` counts within `items`. With 5 encoded, a whole list of 7 starts at n = 5, and a tail
    // from 5 starts at n = 0.
    for (qsizetype n = m_count - from; n < items.size(); ++n) {
        const StoredJsonResult item = writeStoredJson(QJsonValue(voxlane::toJson(items.at(n))), StoredJsonStyle::Compact);
        if (!item.ok()) {
            clear();
            return false;
        }
        if (from + n > 0)
            m_items.append(',');
        m_items.append(item.value());
    }
    m_count = from + items.size();
    m_lastID = MCPEncodedUtterances::lastIDAfter(m_lastID, items, from);
    m_revision = revision.revision;
    m_sessionID = session->id;
    // The cut falls between the brackets: the head ends with "[" and the tail starts with "]".
    m_head = text.first(list + emptyList.size() - 1);
    m_tail = text.sliced(list + emptyList.size() - 1);
    return true;
}

QList<QByteArrayView> MCPSessionJsonCache::parts() const
{
    // The views point into the members, so they hold only until the next update or clear.
    return {m_head, m_items, m_tail};
}

QByteArray MCPSessionJsonCache::text() const
{
    return m_head + m_items + m_tail;
}

void MCPSessionJsonCache::clear()
{
    m_head.clear();
    m_items.clear();
    m_tail.clear();
    m_sessionID.reset();
    m_revision = 0;
    m_count = 0;
    m_lastID.reset();
}

} // namespace voxlane

#include "MCPSessionJsonCache.h"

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
    // The list encoded is a beginning of this one when only appends came after its revision, and
    // those appends all stand after it in this order (its last utterance kept its place).
    const bool onlyAppended = m_sessionID == session->id && m_revision != 0 && revision.revision >= m_revision
                              && revision.appendedOnlySince <= m_revision;
    const bool continues = onlyAppended
                           && (from > 0 ? from == m_count
                                        : items.size() >= m_count && (m_count == 0 || items.at(m_count - 1).id == m_lastID));
    if (!continues) {
        if (from > 0) {
            clear();
            return false;
        }
        m_items.clear();
        m_count = 0;
    }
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
    if (!items.isEmpty())
        m_lastID = items.constLast().id;
    else if (from == 0)
        m_lastID.reset();
    m_revision = revision.revision;
    m_sessionID = session->id;
    m_head = text.first(list + emptyList.size() - 1);
    m_tail = text.sliced(list + emptyList.size() - 1);
    return true;
}

QList<QByteArrayView> MCPSessionJsonCache::parts() const
{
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

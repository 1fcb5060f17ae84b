#include "MCPSessionJsonCache.h"

#include "model/StoredJson.h"

namespace voxlane {

bool MCPSessionJsonCache::update(const std::optional<MCPSessionSnapshot> &session)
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
    const QList<TranscriptItem> &items = session->transcripts;
    bool continues = m_sessionID == session->id && items.size() >= m_encodedItems.size();
    for (qsizetype n = 0; continues && n < m_encodedItems.size(); ++n)
        continues = items.at(n) == m_encodedItems.at(n);
    if (!continues) {
        m_items.clear();
        m_encodedItems.clear();
    }
    m_encodedItems.reserve(items.size());
    for (qsizetype n = m_encodedItems.size(); n < items.size(); ++n) {
        const StoredJsonResult item = writeStoredJson(QJsonValue(voxlane::toJson(items.at(n))), StoredJsonStyle::Compact);
        if (!item.ok()) {
            clear();
            return false;
        }
        if (n > 0)
            m_items.append(',');
        m_items.append(item.value());
        m_encodedItems.append(items.at(n));
    }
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
    m_encodedItems.clear();
}

} // namespace voxlane

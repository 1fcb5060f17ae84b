// The record of utterances appended to a stored session between writes of its document.

#include "SessionStore.h"

#include "SessionFolderLink.h"
#include "StoreThreadCheck.h"
#include "TranscriptRecord.h"

namespace voxlane {

SessionStoreResult<bool> SessionStore::appendTranscripts(const QUuid &sessionID,
                                                         const std::optional<QString> &ownerAccountID,
                                                         const std::optional<QUuid> &afterID,
                                                         const QList<TranscriptItem> &items, const QDateTime &updatedAt)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    if (!passesOwnershipRule(sessionID, ownerAccountID))
        return SessionStoreError::accountAccessDenied();
    const auto tail = m_recordTails.find(sessionID);
    if (tail == m_recordTails.end() || tail->lastID != afterID)
        return false;
    // The document must be the one this store wrote (a save of another store, or a copy put in
    // its place, leaves the record to a whole save).
    const std::optional<storefiles::FileStamp> document = storefiles::fileStamp(sessionFilePath(sessionID));
    if (!document || *document != tail->document) {
        m_recordTails.erase(tail);
        return false;
    }
    if (items.isEmpty())
        return true;
    const StoredJsonResult line = transcriptrecord::encodeLine(tail->documentMark, afterID, items, updatedAt);
    if (!line.ok())
        return SessionStoreError::encoding(QStringLiteral("セッションを書き出せません: ") + line.error());
    const SessionStoreResult<bool> appended =
        appendInSessionFolder(sessionFolder(sessionID), transcriptrecord::fileName, line.value(), tail->recordSize);
    if (!appended || !appended.value()) {
        m_recordTails.erase(tail);
        return appended;
    }
    tail->recordSize += line.value().size();
    tail->lastID = items.constLast().id;
    return true;
}

} // namespace voxlane

// The session list, the archive marker and the deletion of single sessions.

#include "SessionStore.h"
#include "StoreThreadCheck.h"

#include "SessionFolderLink.h"
#include "StoredSessionFileScan.h"

#include "AtomicFile.h"
#include "SortOrders.h"

#include <QFile>

#include <algorithm>

namespace voxlane {

using namespace Qt::StringLiterals;

namespace {

// archiveMarkedSourceIDs looks only at whether the marker file exists, so its presence carries the
// state and this text is not parsed there.
const QByteArray archiveMarkerText = QByteArrayLiteral("{\"archived\":true}");

} // namespace

// Answers from m_scannedDocuments while the file's stamp is unchanged, otherwise scans the
// document and remembers the result. The map is changed here without taking a lock, so the caller
// must hold m_ioLock. Ownership is not checked: makeSummary does that for the list, while
// deleteSession needs the headers of every account.
std::optional<StoredSessionHeader> SessionStore::scanDocument(const QString &entry)
{
    const QString folder = m_rootDirectory + u'/' + entry;
    const QString path = folder + u"/session.json"_s;
    // A folder that is a link is neither listed nor read, whatever was read of it before.
    const std::optional<storefiles::FileStamp> before =
        refuseLinkedSessionFolder(folder) ? storefiles::fileStamp(path) : std::nullopt;
    if (!before) {
        m_scannedDocuments.remove(entry);
        return std::nullopt;
    }
    // The remembered header may itself be empty: a document whose scan gave none is not scanned
    // again until its stamp changes.
    if (const auto cached = m_scannedDocuments.constFind(entry);
        cached != m_scannedDocuments.constEnd() && cached->stamp == *before)
        return cached->header;
    // Read a piece at a time: a long session's document is never held for its row.
    QFile file(path);
    std::optional<StoredSessionHeader> header;
    if (file.open(QIODevice::ReadOnly))
        header = scanStoredSessionFile(file);
    // A file that could not be opened or read to the end is told apart from one that scans to
    // nothing. The failure is not remembered, so the next call tries again.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        m_scannedDocuments.remove(entry);
        return std::nullopt;
    }
    // Kept only when no writer replaced or changed the file while it was read.
    if (storefiles::fileStamp(path) == before)
        m_scannedDocuments.insert(entry, ScannedDocument{*before, header});
    else
        m_scannedDocuments.remove(entry);
    // A header read while the file was changing is still returned. It is only left out of the map,
    // so the next call reads the file afresh.
    return header;
}

// The ownership rule is applied to the ID written inside the document, not to the folder's name.
// Needs m_ioLock, like scanDocument.
std::optional<SessionSummary> SessionStore::makeSummary(const QString &entry)
{
    const std::optional<StoredSessionHeader> header = scanDocument(entry);
    if (!header || !header->summary || !passesOwnershipRule(header->summary->id, header->ownerAccountID))
        return std::nullopt;
    return header->summary;
}

// Since the lock is released between entries, the list is no snapshot: a session saved or deleted
// meanwhile may or may not be in it. A root that cannot be listed gives an empty list and leaves
// the remembered headers alone.
QList<SessionSummary> SessionStore::listSummaries()
{
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
    if (!entries)
        return {};
    QList<SessionSummary> summaries;
    // Holds every entry of the root, also those that give no summary, so that a header is dropped
    // because its folder is gone and not because the current account may not see it.
    QSet<QString> listed;
    for (const QString &entry : entries.value()) {
        listed.insert(entry);
        // One document at a time: a save or a load waits for one document's reading, never the list's.
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        if (std::optional<SessionSummary> summary = makeSummary(entry))
            summaries.append(std::move(*summary));
    }
    {
        // Headers of folders that are gone are forgotten.
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        // erase returns the iterator after the removed element, so the loop advances in both
        // branches. A folder that appeared after the listing may lose its header here as well,
        // which costs one more scan and nothing else.
        for (auto it = m_scannedDocuments.begin(); it != m_scannedDocuments.end();)
            it = listed.contains(it.key()) ? std::next(it) : m_scannedDocuments.erase(it);
    }
    std::stable_sort(summaries.begin(), summaries.end(), sessionSummaryNewestFirstOrder);
    return summaries;
}

// The marker is a file of its own beside session.json, so archiving changes neither the document
// nor its stamp. The session is loaded first for its owner and role; a session that is not a
// source is refused for both values of archived.
SessionStoreStatus SessionStore::setArchived(const QUuid &sessionID, bool archived)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    const SessionStoreResult<VoxlaneSession> session = loadSessionFile(sessionID);
    if (!session)
        return session.error();
    if (SessionStoreStatus access = ensureAccessible(session.value()); !access)
        return access;
    if (session.value().sessionRole != VoxlaneSessionRole::source)
        return SessionStoreError::archiveRequiresParent();
    if (archived)
        return writeInSessionFolder(sessionFolder(sessionID), "archived.json", archiveMarkerText);
    return removeInSessionFolder(sessionFolder(sessionID), "archived.json");
}

// Without given summaries the store is listed here. A given list is used as it is, even when
// empty, so a caller that has just listed avoids a second pass over the folders.
QSet<QUuid> SessionStore::archivedSessionIDs(const std::optional<QList<SessionSummary>> &givenSummaries)
{
    const QList<SessionSummary> summaries = givenSummaries ? *givenSummaries : listSummaries();
    return withArchivedDescendants(summaries, archiveMarkedSourceIDs(summaries));
}

// A marker in the folder of a session that is not a source has no effect.
QSet<QUuid> SessionStore::archiveMarkedSourceIDs(const QList<SessionSummary> &summaries) const
{
    // A file status per source, without the lock: the thread check covers it all the same.
    StoreThreadCheck::check(this);
    QSet<QUuid> marked;
    for (const SessionSummary &summary : summaries) {
        if (summary.sessionRole == VoxlaneSessionRole::source
            && storefiles::entryExists(sessionFolder(summary.id) + u"/archived.json"_s))
            marked.insert(summary.id);
    }
    return marked;
}

SessionListing SessionStore::listSessions()
{
    SessionListing listing;
    listing.summaries = listSummaries();
    // Uses the list just made, so the archived IDs are worked out from the same rows the caller
    // receives.
    listing.archivedIDs = archivedSessionIDs(listing.summaries);
    return listing;
}

SessionStoreResult<QList<QUuid>> SessionStore::archivedSessionFamilyIDs(const QUuid &sessionID)
{
    // Only the role leaves the locked block. The lock is given up before the listings below, which
    // take it again for each document.
    VoxlaneSessionRole role;
    {
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        const SessionStoreResult<VoxlaneSession> session = loadSessionFile(sessionID);
        if (!session)
            return session.error();
        if (SessionStoreStatus access = ensureAccessible(session.value()); !access)
            return access.error();
        role = session.value().sessionRole;
    }
    // A session that is not a source and a source that is not archived give the same error.
    if (role != VoxlaneSessionRole::source || !archivedSessionIDs().contains(sessionID))
        return SessionStoreError::archiveRequiresParent();
    QList<QUuid> family;
    for (const SessionSummary &summary : listSummaries()) {
        if (summary.sourceSessionID() == sessionID)
            family.append(summary.id);
    }
    // The source comes last because deleteSession refuses a source while a child exists. For a
    // source S with children A and B the result holds A and B in list order, then S, and can be
    // deleted from front to back.
    family.append(sessionID);
    return family;
}

SessionStoreStatus SessionStore::deleteSession(const QUuid &sessionID)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(sessionFilePath(sessionID));
    const DecodeResult<VoxlaneSession> session =
        bytes ? decodeSession(bytes.value()) : DecodeResult<VoxlaneSession>(DecodingError{});
    // The owner of a missing or undecodable document is unknown, so a store that requires an
    // account refuses. Without that requirement the deletion goes on, and a damaged session can
    // still be removed.
    if (!session.ok()) {
        if (m_requiresAccount)
            return SessionStoreError::accountAccessDenied();
    } else {
        if (SessionStoreStatus access = ensureAccessible(session.value()); !access)
            return access;
        if (session.value().sessionRole == VoxlaneSessionRole::source) {
            // A child of any account blocks the deletion of its source.
            const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
            for (const QString &entry : entries ? entries.value() : QStringList()) {
                // scanDocument is used instead of makeSummary, which would hide the children of
                // other accounts.
                const std::optional<StoredSessionHeader> child = scanDocument(entry);
                if (child && child->summary && child->summary->sourceSessionID() == sessionID)
                    return SessionStoreError::translationChildrenExist();
            }
        }
    }

    // The previous layout's copy goes first, so that no later start migrates the session back.
    if (SessionStoreStatus legacy = removeLegacyCopies({sessionID}); !legacy)
        return legacy;
    if (SessionStoreStatus removed = storefiles::removeEntry(sessionFolder(sessionID)); !removed)
        return removed;
    // Done only after the folder is gone, so a failed deletion leaves the session usable. In a
    // store that requires an account, the remembered ID makes passesOwnershipRule refuse a late
    // save of the same session. The rule is published after the insertion because publishing
    // copies the set.
    m_deletedSessionIDs.insert(sessionID);
    publishAccessRuleLocked();
    m_audioAccessCache.remove(sessionID);
    return storeSuccess();
}

// The summaries choose the IDs, then each document is decoded in full. A session that disappears
// between the two steps is left out by loadSessions.
QList<VoxlaneSession> SessionStore::loadAccessibleSessions()
{
    QList<QUuid> ids;
    for (const SessionSummary &summary : listSummaries())
        ids.append(summary.id);
    return loadSessions(ids);
}

// Decodes every accessible session before filtering, so the cost grows with the whole store and
// not with the number of children.
QList<VoxlaneSession> SessionStore::childSessions(const QUuid &sessionID)
{
    QList<VoxlaneSession> children = loadAccessibleSessions();
    children.removeIf([&](const VoxlaneSession &session) { return session.sourceSessionID() != sessionID; });
    return children;
}

// Narrower than childSessions: the role must be translation and the metadata must be present.
// translationSession relies on this when it dereferences translationMetadata unchecked.
QList<VoxlaneSession> SessionStore::translationChildren(const QUuid &sourceSessionID)
{
    QList<VoxlaneSession> children = loadAccessibleSessions();
    children.removeIf([&](const VoxlaneSession &session) {
        return session.sessionRole != VoxlaneSessionRole::translation || !session.translationMetadata
            || session.translationMetadata->sourceSessionID != sourceSessionID;
    });
    return children;
}

std::optional<VoxlaneSession> SessionStore::translationSession(const QUuid &sourceSessionID,
                                                               const QString &languageCode)
{
    // Both codes go through the same normalisation before they are compared. If several children
    // match, the first in list order is returned.
    const QString wanted = normalizedTranslationLanguageCode(languageCode);
    for (VoxlaneSession &session : translationChildren(sourceSessionID)) {
        if (normalizedTranslationLanguageCode(session.translationMetadata->targetLanguageCode) == wanted)
            return std::move(session);
    }
    return std::nullopt;
}

} // namespace voxlane

// Account scoping: activation (with owners for ownerless documents), the remembered current
// session of each account, and the journalled deletion of an account's sessions.

#include "SessionStore.h"
#include "StoreThreadCheck.h"

#include "SessionFolderLink.h"

#include "AtomicFile.h"
#include "SessionStoreLog.h"
#include "StoredJson.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace voxlane {

using namespace Qt::StringLiterals;

namespace {

constexpr auto currentSessionsFileName = "account-current-sessions.json"_L1;
constexpr auto pendingDeletionsFileName = "pending-account-deletions.json"_L1;

using AccountSessions = QMap<QString, QSet<QUuid>>;

// The error for a journal that is a JSON object but has a malformed entry; `what` is the account
// key at which reading stopped.
SessionStoreError journalError(const QString &what)
{
    return SessionStoreError::decoding(DecodingError{DecodingErrorKind::dataCorrupted, QString(),
                                                     u"「pending-account-deletions.json」を読み取れません: "_s + what});
}

// The text is complete before the file is touched, so an encoding error leaves the earlier file as
// it was.
SessionStoreStatus writeCompactJson(const QString &path, const QJsonObject &object)
{
    const StoredJsonResult text = writeStoredJson(object, StoredJsonStyle::Compact);
    if (!text.ok())
        return SessionStoreError::encoding(text.error());
    if (const auto written = writeFileAtomically(path, text.value()); !written)
        return SessionStoreError::fileSystem(written.error());
    return storeSuccess();
}

// account ID -> session; a file that is missing, unreadable or malformed counts as empty.
QMap<QString, QUuid> readCurrentSessions(const QString &path)
{
    const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(path);
    if (!bytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.value());
    if (!document.isObject())
        return {};
    QMap<QString, QUuid> sessions;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const std::optional<QUuid> id = it.value().isString() ? parseStoredUuid(it.value().toString()) : std::nullopt;
        // A single bad value discards the entries already read as well, so callers get the whole
        // map or an empty one.
        if (!id)
            return {};
        sessions.insert(it.key(), *id);
    }
    return sessions;
}

SessionStoreStatus writeCurrentSessions(const QString &path, const QMap<QString, QUuid> &sessions)
{
    QJsonObject object;
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it)
        object.insert(it.key(), formatStoredUuid(it.value()));
    return writeCompactJson(path, object);
}

// The journal of account deletions; missing: empty; unreadable or malformed: the error.
SessionStoreResult<AccountSessions> readPendingDeletions(const QString &path)
{
    // Only a missing file means that nothing is pending. If a read failure counted as empty too,
    // the next write would replace the journal and lose the deletions it still names.
    if (!storefiles::entryExists(path))
        return AccountSessions();
    const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(path);
    if (!bytes)
        return bytes.error();
    const DecodeResult<QJsonObject> object = parseJsonObject(bytes.value());
    if (!object.ok())
        return SessionStoreError::decoding(object.error());
    AccountSessions journal;
    for (auto it = object.value().constBegin(); it != object.value().constEnd(); ++it) {
        if (!it.value().isArray())
            return journalError(it.key());
        // The entry is created before its ids are read, so an account with an empty array stays in
        // the journal and is still resumed.
        QSet<QUuid> &sessions = journal[it.key()];
        for (const QJsonValue &element : it.value().toArray()) {
            const std::optional<QUuid> id = element.isString() ? parseStoredUuid(element.toString()) : std::nullopt;
            if (!id)
                return journalError(it.key());
            sessions.insert(*id);
        }
    }
    return journal;
}

SessionStoreStatus writePendingDeletions(const QString &path, const AccountSessions &journal)
{
    QJsonObject object;
    for (auto it = journal.constBegin(); it != journal.constEnd(); ++it) {
        // A set: written in one fixed order so that equal journals give equal files.
        QStringList ids;
        for (const QUuid &id : it.value())
            ids.append(formatStoredUuid(id));
        ids.sort();
        object.insert(it.key(), QJsonArray::fromStringList(ids));
    }
    // An empty journal is written as an empty object; the file is not removed.
    return writeCompactJson(path, object);
}

} // namespace

// What activateAccount keeps of each document so that resolveOwnerAccountID can walk from a child
// to its source without reading files again.
struct SessionStore::OwnerLink {
    QString path;
    std::optional<QString> ownerAccountID; // a non-empty owner
    bool hasChildMetadata = false;
    std::optional<QUuid> sourceSessionID;
};

// Works in three stages: no account is made active, the documents are read one by one, then owners
// are written and the account is set. `listed` runs with m_accountLock held and m_ioLock released,
// and may already have received summaries when a later step fails.
SessionStoreStatus SessionStore::activateAccount(const std::optional<QString> &accountID,
                                                 const SummaryBatchHandler &listed)
{
    // Held from the first document read to the last owner written: two activations reading the
    // store side by side would each give the ownerless documents they found to their own account.
    std::lock_guard accounts(StoreThreadCheck::checked(this, m_accountLock));
    {
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        // From here on any failure leaves no account active.
        m_accountID.reset();
        publishAccessRuleLocked();
        m_audioAccessCache.clear();
        // No account, or an empty id, is a valid request: the store stays without an active
        // account and reports success.
        if (!accountID || accountID->isEmpty())
            return storeSuccess();
    }

    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
    if (!entries)
        return entries.error();

    // Only what gives owners is kept of each document; its header stays for the list. The lock is
    // taken for one document at a time, so that the store stays usable while a large one is read.
    QHash<QUuid, OwnerLink> documents;
    QList<SessionSummary> batch;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    for (const QString &entry : entries.value()) {
        const QString path = m_rootDirectory + u'/' + entry + u"/session.json"_s;
        std::optional<StoredSessionHeader> header;
        {
            std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
            // Entries without a session.json and linked folders are passed over without the
            // warning below. They do not enter `documents`, so they are given no owner.
            if (!storefiles::entryExists(path) || !refuseLinkedSessionFolder(m_rootDirectory + u'/' + entry))
                continue;
            // A document that cannot be read never blocks the store: it is skipped and left as it is.
            header = scanDocument(entry);
            // A document without an owner does not match here, so it is in none of the batches
            // even if it is given this account further down.
            if (header && listed && header->summary && header->ownerAccountID == *accountID
                && !m_deletedSessionIDs.contains(header->id))
                batch.append(*header->summary);
        }
        if (!header) {
            qCWarning(lcSessionStore) << "skipping a session file without a session:" << path;
            continue;
        }
        OwnerLink link{path, header->ownerAccountID, header->hasChildMetadata, header->childSourceSessionID};
        // An empty owner counts as none, so the code below only has to ask whether an owner is
        // set.
        if (link.ownerAccountID && link.ownerAccountID->isEmpty())
            link.ownerAccountID.reset();
        // Keyed by the id inside the document, not by folder name, because children name their
        // source by id. If two documents hold the same id, the one read later replaces the
        // earlier.
        documents.insert(header->id, std::move(link));
        // A few batches a second: the list grows as the store is read.
        if (!batch.isEmpty() && sinceBatch.elapsed() >= 100) {
            listed(std::exchange(batch, {}));
            sinceBatch.restart();
        }
    }
    // Hands over what gathered since the last timed batch; a store read in under 100 ms arrives
    // here in one piece.
    if (!batch.isEmpty())
        listed(batch);

    // Held to the end, so that code taking m_ioLock sees either no active account or the account
    // with its owners written.
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        if (it->ownerAccountID)
            continue;
        // `documents` is not updated as owners are written and need not be: an ownerless child
        // walks on through its ownerless source and ends at the same owner the source gets.
        const SessionStoreResult<QString> owner = resolveOwnerAccountID(it.key(), {}, documents, *accountID);
        // Owners written so far stay on disk while no account becomes active; a later activation
        // finds those documents owned and goes on with the rest.
        if (!owner)
            return owner.error();
        // Read again, alone: the document is written back as it is, with its owner, into the
        // folder it was read from (never through a link swapped in for it meanwhile).
        const QString folder = it->path.chopped(QStringLiteral("/session.json").size());
        // A folder that became a link since it was read is skipped here. Left to
        // rewriteInSessionFolder, the refusal would come back as an error and end the whole
        // activation.
        if (!refuseLinkedSessionFolder(folder))
            continue;
        const QString ownerID = owner.value();
        const SessionStoreStatus written = rewriteInSessionFolder(
            folder, "session.json", [&ownerID](const QByteArray &bytes) -> SessionStoreResult<std::optional<QByteArray>> {
                // The whole object is parsed and written back, so fields this code does not know
                // are kept. Bytes that are not a JSON object give an empty one and leave the file
                // alone.
                QJsonObject object = QJsonDocument::fromJson(bytes).object();
                if (object.isEmpty())
                    return std::optional<QByteArray>(); // replaced by something that is no session since it was read
                if (!object.value("ownerAccountID"_L1).toString().isEmpty())
                    return std::optional<QByteArray>(); // given an owner since it was read: an owner is never replaced
                object.insert("ownerAccountID"_L1, ownerID);
                const StoredJsonResult text = writeStoredJson(object, StoredJsonStyle::PrettySorted);
                if (!text.ok())
                    return SessionStoreError::encoding(text.error());
                return std::optional<QByteArray>(text.value());
            });
        if (!written)
            return written.error();
    }

    // Set last: until here, calls that compare their account with m_accountID are turned down for
    // this account too.
    m_accountID = *accountID;
    publishAccessRuleLocked();
    return storeSuccess();
}

// Follows the sources until one has an owner. If A comes from B, B from C and C belongs to x, then
// A gets x. If A and B name each other, A is met a second time and access is denied.
SessionStoreResult<QString> SessionStore::resolveOwnerAccountID(const QUuid &sessionID, QSet<QUuid> visited,
                                                                const QHash<QUuid, OwnerLink> &documents,
                                                                const QString &activatedAccountID) const
{
    // Sources that name each other in a circle have no owner to inherit.
    if (visited.contains(sessionID))
        return SessionStoreError::accountAccessDenied();
    const auto document = documents.constFind(sessionID);
    // A source that was not read, because it is gone or unreadable, ends the walk, and the session
    // goes to the account being activated.
    if (document == documents.constEnd())
        return activatedAccountID;
    if (document->ownerAccountID)
        return *document->ownerAccountID;
    // A child inherits the owner of its source.
    if (!document->hasChildMetadata || !document->sourceSessionID)
        return activatedAccountID;
    visited.insert(sessionID);
    return resolveOwnerAccountID(*document->sourceSessionID, std::move(visited), documents, activatedAccountID);
}

// Waiting for m_accountLock lets a running activation finish first; otherwise it could set its
// account after this call had cleared it. Methods here that need both locks take m_accountLock
// before m_ioLock, and keeping that order avoids a deadlock.
void SessionStore::clearAccount()
{
    std::lock_guard accounts(StoreThreadCheck::checked(this, m_accountLock));
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    m_accountID.reset();
    publishAccessRuleLocked();
    m_audioAccessCache.clear();
}

// Answers for the active account only; with none active, m_accountID equals no string. The session
// is not checked to exist still, and initialSessionID copes with a remembered id that is no longer
// listed.
std::optional<QUuid> SessionStore::currentSessionID(const QString &accountID)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    if (m_accountID != accountID)
        return std::nullopt;
    const QMap<QString, QUuid> sessions = readCurrentSessions(m_rootDirectory + u'/' + currentSessionsFileName);
    const auto it = sessions.constFind(accountID);
    if (it == sessions.constEnd())
        return std::nullopt;
    return *it;
}

SessionStoreStatus SessionStore::setCurrentSessionID(const QUuid &sessionID, const QString &accountID)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    if (m_accountID != accountID)
        return SessionStoreError::accountAccessDenied();
    // The session must load and be accessible before it is remembered, so an id that fails either
    // test leaves the file unchanged.
    const SessionStoreResult<VoxlaneSession> session = loadSessionFile(sessionID);
    if (!session)
        return session.error();
    if (SessionStoreStatus access = ensureAccessible(session.value()); !access)
        return access;
    const QString path = m_rootDirectory + u'/' + currentSessionsFileName;
    // Read again before writing, because the file holds one entry for each account and the others
    // must be carried over.
    QMap<QString, QUuid> sessions = readCurrentSessions(path);
    sessions.insert(accountID, sessionID);
    return writeCurrentSessions(path, sessions);
}

// A remembered session is taken if it is listed, otherwise the first of the list: with R
// remembered and A, B listed, the result is A. Only when nothing is remembered is the default live
// source session looked for, and without one there is no initial session.
std::optional<QUuid> SessionStore::initialSessionID(const QList<SessionSummary> &summaries,
                                                    const std::optional<QUuid> &rememberedSessionID)
{
    if (rememberedSessionID) {
        for (const SessionSummary &summary : summaries) {
            if (summary.id == *rememberedSessionID)
                return summary.id;
        }
        if (summaries.isEmpty())
            return std::nullopt;
        return summaries.first().id;
    }
    for (const SessionSummary &summary : summaries) {
        if (summary.title == u"デフォルト"_s && summary.sessionRole == VoxlaneSessionRole::source
            && summary.sessionType == VoxlaneSessionType::live)
            return summary.id;
    }
    return std::nullopt;
}

// Takes no lock itself: both callers hold m_accountLock and m_ioLock. The account need not be the
// active one, since resumed deletions come through here as well.
SessionStoreResult<QSet<QUuid>> SessionStore::deleteSessions(const QString &accountID)
{
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
    if (!entries)
        return entries.error();
    const QString journalPath = m_rootDirectory + u'/' + pendingDeletionsFileName;
    SessionStoreResult<AccountSessions> journal = readPendingDeletions(journalPath);
    if (!journal)
        return journal.error();
    // Starts from the ids already in the journal, because a session whose document went in an
    // interrupted run is no longer found by the scan below.
    QSet<QUuid> sessions = journal.value().value(accountID);
    for (const QString &entry : entries.value()) {
        const std::optional<QUuid> id = parseStoredUuid(entry);
        if (!id)
            continue;
        const SessionStoreResult<VoxlaneSession> session = loadSessionFile(*id);
        // A document that cannot be loaded shows no owner, so the scan does not add it.
        if (session && session.value().ownerAccountID == accountID)
            sessions.insert(*id);
    }

    // The journal names every session to delete before anything is removed, so that an
    // interrupted deletion is finished at the next start.
    journal.value().insert(accountID, sessions);
    if (SessionStoreStatus written = writePendingDeletions(journalPath, journal.value()); !written)
        return written.error();
    // Done only after the journal is on disk: if that write fails, no session is marked as deleted
    // and the access rule stays as it was.
    m_deletedSessionIDs.unite(sessions);
    publishAccessRuleLocked();

    for (const QUuid &id : std::as_const(sessions)) {
        const SessionStoreResult<VoxlaneSession> session = loadSessionFile(id);
        // A journalled id may by now belong to a document with another owner, and this stops
        // before removing it. A document that fails to load does not stop the removal, so a folder
        // left half deleted can still be cleared.
        if (session && session.value().ownerAccountID != accountID)
            return SessionStoreError::accountAccessDenied();
        // If this or the folder removal fails, the journal still names the session, and the next
        // attempt takes it up again.
        if (SessionStoreStatus legacy = removeLegacyCopies({id}); !legacy)
            return legacy.error();
        if (SessionStoreStatus removed = storefiles::removeEntry(sessionFolder(id)); !removed)
            return removed.error();
        m_audioAccessCache.remove(id);
    }

    const QString currentPath = m_rootDirectory + u'/' + currentSessionsFileName;
    QMap<QString, QUuid> current = readCurrentSessions(currentPath);
    // The remembered session was one of those just deleted, so the account's entry goes too; other
    // accounts keep theirs.
    current.remove(accountID);
    if (SessionStoreStatus written = writeCurrentSessions(currentPath, current); !written)
        return written.error();
    // The account's journal entry is still there on return. Until removePendingAccountDeletion
    // takes it out, each resume runs this deletion again.
    return sessions;
}

SessionStoreResult<QSet<QUuid>> SessionStore::deleteLocalSessions(const QString &accountID)
{
    std::lock_guard accounts(StoreThreadCheck::checked(this, m_accountLock));
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    if (m_accountID != accountID)
        return SessionStoreError::accountAccessDenied();
    return deleteSessions(accountID);
}

// Walks the journal as it was read at the start, so deleteSessions can rewrite the file for each
// account without disturbing the loop. The first failure ends the run, and the accounts not
// reached stay in the journal for the next one.
SessionStoreResult<QMap<QString, QSet<QUuid>>> SessionStore::resumePendingAccountDeletions()
{
    std::lock_guard accounts(StoreThreadCheck::checked(this, m_accountLock));
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    const SessionStoreResult<AccountSessions> journal =
        readPendingDeletions(m_rootDirectory + u'/' + pendingDeletionsFileName);
    if (!journal)
        return journal.error();
    for (auto it = journal.value().constBegin(); it != journal.value().constEnd(); ++it) {
        if (SessionStoreResult<QSet<QUuid>> deleted = deleteSessions(it.key()); !deleted)
            return deleted.error();
    }
    return journal.value();
}

// To be called once the account's deletion is complete, since resumePendingAccountDeletions finds
// unfinished work only through this entry. An account that is not in the journal is no error; the
// file is still written, and created when missing.
SessionStoreStatus SessionStore::removePendingAccountDeletion(const QString &accountID)
{
    std::lock_guard accounts(StoreThreadCheck::checked(this, m_accountLock));
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    const QString path = m_rootDirectory + u'/' + pendingDeletionsFileName;
    SessionStoreResult<AccountSessions> journal = readPendingDeletions(path);
    if (!journal)
        return journal.error();
    journal.value().remove(accountID);
    return writePendingDeletions(path, journal.value());
}

} // namespace voxlane

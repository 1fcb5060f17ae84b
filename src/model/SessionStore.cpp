/*
 * Opens a store that keeps each session in its own folder under a root, and loads, saves and
 * guards those sessions by owning account. Calls that touch the documents take m_ioLock and pass
 * the work to helpers such as loadSessionFile and saveLocked, which expect it to be held. File
 * stamps tie m_audioAccessCache and m_recordTails to one exact document, so owners can be checked
 * without decoding and a changed file drops out of use. The account and the deleted IDs are also
 * published as an immutable snapshot, which accountID, isDeleted and isAccessible read without
 * waiting for file work.
 */
#include "SessionStore.h"
#include "StoreThreadCheck.h"

#include "SessionFolderLink.h"

#include "AtomicFile.h"
#include "SessionOperations.h"
#include "StoredJson.h"
#include "TranscriptRecord.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

#include <time.h>

namespace voxlane {

using namespace Qt::StringLiterals;

// ---- construction and paths -------------------------------------------------------------------

QString SessionStore::defaultRootDirectory()
{
    // The generic data location does not depend on the application's name, so the folder name is
    // spelled out here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Voxlane/SessionsV4"_s;
}

QString SessionStore::defaultLegacyRootDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Voxlane/SessionsV3"_s;
}

// Both roots are made absolute and clean, so a later change of the working directory does not move
// the store. The steps run in order: leftovers of interrupted writes go first, then the previous
// layout is migrated, and the maintenance pass comes last so that it also covers the migrated
// folders.
SessionStore::SessionStore(std::optional<QString> rootDirectory, std::optional<QString> legacyRootDirectory,
                           bool requiresAccount, const Clock &clock, SessionStoreMaintenance maintenance)
    : m_rootDirectory(QDir::cleanPath(QDir(rootDirectory.value_or(defaultRootDirectory())).absolutePath()))
    , m_legacyRootDirectory(
          QDir::cleanPath(QDir(legacyRootDirectory.value_or(defaultLegacyRootDirectory())).absolutePath()))
    , m_requiresAccount(requiresAccount)
    , m_clock(clock)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now); // the clock file times come from
    m_openedAt = {now.tv_sec, now.tv_nsec};
    // A root that cannot be created shows up as the error of every later write.
    (void)storefiles::makeFolder(m_rootDirectory);
    removeInterruptedWrites();
    migrateLegacySessions();
    // Deferring skips only the pass over the folders; the cleanup and the migration above have
    // already run.
    if (maintenance == SessionStoreMaintenance::deferred)
        return;
    if (const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory)) {
        for (const QString &entry : entries.value())
            maintainSessionFolder(entry, false);
    }
}

SessionStoreMaintenanceReport SessionStore::maintenanceReport() const
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    return m_maintenanceReport;
}

QString SessionStore::sessionFolder(const QUuid &sessionID) const
{
    return m_rootDirectory + u'/' + formatStoredUuid(sessionID);
}

QString SessionStore::sessionFilePath(const QUuid &sessionID) const
{
    return sessionFolder(sessionID) + u"/session.json"_s;
}

QString SessionStore::accessDeniedPath() const
{
    // Session folders are named by formatted UUIDs, so this name cannot coincide with one of them.
    return m_rootDirectory + u"/access-denied"_s;
}

// Call with m_ioLock held, after a change to m_accountID or m_deletedSessionIDs; until then
// readers of the snapshot see the old rule. The new rule is built before m_accessRuleLock is
// taken, which then covers only the exchange of the pointer.
void SessionStore::publishAccessRuleLocked()
{
    auto rule = std::make_shared<const AccessRule>(AccessRule{m_accountID, m_deletedSessionIDs});
    std::lock_guard lock(m_accessRuleLock);
    m_accessRule = std::move(rule);
}

// The returned pointer keeps its rule alive and unchanged even if another is published meanwhile.
// Callers dereference it unchecked, so m_accessRule must never be null.
std::shared_ptr<const SessionStore::AccessRule> SessionStore::accessRule() const
{
    std::lock_guard lock(m_accessRuleLock);
    return m_accessRule;
}

std::optional<QString> SessionStore::accountID() const
{
    return accessRule()->accountID;
}

bool SessionStore::isDeleted(const QUuid &sessionID) const
{
    return accessRule()->deletedSessionIDs.contains(sessionID);
}

// ---- access -----------------------------------------------------------------------------------

bool SessionStore::passesOwnershipRule(const VoxlaneSession &session) const
{
    return passesOwnershipRule(session.id, session.ownerAccountID);
}

// Reads the members directly and so belongs under m_ioLock; isAccessible is the counterpart for
// callers without it. Where an account is required, a missing current account or a session without
// an owner means refusal. Where none is required everything passes, deleted IDs included.
bool SessionStore::passesOwnershipRule(const QUuid &sessionID, const std::optional<QString> &ownerAccountID) const
{
    if (!m_requiresAccount)
        return true;
    return m_accountID && ownerAccountID && *ownerAccountID == *m_accountID && !m_deletedSessionIDs.contains(sessionID);
}

SessionStoreStatus SessionStore::ensureAccessible(const VoxlaneSession &session) const
{
    if (!passesOwnershipRule(session))
        return SessionStoreError::accountAccessDenied();
    return storeSuccess();
}

bool SessionStore::isAccessible(const VoxlaneSession &session) const
{
    if (!m_requiresAccount)
        return true;
    // One snapshot serves the whole test, so the account and the deleted IDs belong together even
    // if the account changes meanwhile. The condition has to stay the same as in
    // passesOwnershipRule.
    const std::shared_ptr<const AccessRule> rule = accessRule();
    return rule->accountID && session.ownerAccountID && *session.ownerAccountID == *rule->accountID
        && !rule->deletedSessionIDs.contains(session.id);
}

// Reads the document, adds its recorded utterances and refreshes the owner cache. Call with
// m_ioLock held. Ownership is not checked, because saveLocked needs the owner of sessions the
// account may not read; other callers must apply the rule to the result.
SessionStoreResult<VoxlaneSession> SessionStore::loadSessionFile(const QUuid &sessionID)
{
    if (SessionStoreStatus folder = refuseLinkedSessionFolder(sessionFolder(sessionID)); !folder)
        return folder.error();
    const QString path = sessionFilePath(sessionID);
    const std::optional<storefiles::FileStamp> before = storefiles::fileStamp(path);
    SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(path);
    if (!bytes)
        return bytes.error();
    DecodeResult<VoxlaneSession> decoded = decodeSession(bytes.value());
    if (!decoded.ok())
        return SessionStoreError::decoding(decoded.error());
    // The owner is remembered only when no writer replaced or changed the file while it was read.
    const std::optional<storefiles::FileStamp> after = storefiles::fileStamp(path);
    // Utterances appended since the document was written wait in its record.
    const QString recordPath = sessionFolder(sessionID) + u'/' + QLatin1StringView(transcriptrecord::fileName);
    // The record's mark is computed from the stamp and the bytes, so it means something only if
    // both describe the same file. A missing or unreadable record leaves the session as the
    // document has it.
    if (before && after && *before == *after && storefiles::entryKind(recordPath) == storefiles::EntryKind::file) {
        if (const SessionStoreResult<QByteArray> record = storefiles::readWholeFile(recordPath))
            transcriptrecord::apply(decoded.value(), transcriptrecord::documentMark(*before, bytes.value()),
                                    record.value());
    }
    // The key is the ID asked for and the entry holds the ID found in the document. The two can
    // differ, which is why canAccessAudio looks up both among the deleted ones.
    if (before && after && *before == *after)
        m_audioAccessCache.insert(sessionID,
                                  AudioAccessEntry{decoded.value().id, decoded.value().ownerAccountID, *before});
    else
        m_audioAccessCache.remove(sessionID);
    return std::move(decoded).value();
}

// Decides from the cache where it can, so repeated requests for audio paths do not decode the
// document each time. Call with m_ioLock held.
bool SessionStore::canAccessAudio(const QUuid &sessionID)
{
    if (!m_accountID || m_deletedSessionIDs.contains(sessionID) || !refuseLinkedSessionFolder(sessionFolder(sessionID))) {
        m_audioAccessCache.remove(sessionID);
        return false;
    }
    const std::optional<storefiles::FileStamp> stamp = storefiles::fileStamp(sessionFilePath(sessionID));
    if (!stamp) {
        m_audioAccessCache.remove(sessionID);
        return false;
    }
    const auto cached = m_audioAccessCache.constFind(sessionID);
    // With an equal stamp the remembered owner decides, for a refusal as well as for access.
    if (cached != m_audioAccessCache.constEnd() && cached->stamp == *stamp) {
        if (!cached->ownerAccountID || *cached->ownerAccountID != *m_accountID)
            return false;
        return !m_deletedSessionIDs.contains(cached->sessionID);
    }
    // No entry fits the file, so the document is decoded once; loadSessionFile also stores the
    // entry for the next request.
    const SessionStoreResult<VoxlaneSession> loaded = loadSessionFile(sessionID);
    if (!loaded) {
        m_audioAccessCache.remove(sessionID);
        return false;
    }
    return ensureAccessible(loaded.value()).ok();
}

// Returns a path in every case: a refusal gives accessDeniedPath instead of an error, so callers
// find out when they use the file.
QString SessionStore::audioFileURL(const QUuid &sessionID, const QString &relativePath)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    if (m_requiresAccount && !canAccessAudio(sessionID))
        return accessDeniedPath();
    const QString folder = QDir::cleanPath(sessionFolder(sessionID));
    const QString candidate = QDir::cleanPath(folder + u'/' + relativePath);
    // The paths are compared after cleaning, so "audio/../../x" has already become a path outside
    // the folder and is refused. The slash is part of the test: without it, a sibling folder whose
    // name merely begins with this one's would match. An empty relative path gives the folder
    // itself and is refused too.
    if (candidate.startsWith(folder + u'/'))
        return candidate;
    return accessDeniedPath();
}

// Takes a folder instead of a session ID and works on the text of the paths alone, without looking
// at the disk. A path named twice in the recording appears twice.
QStringList SessionStore::recordingFileURLs(const AudioRecording &recording, const QString &sessionFolder)
{
    QStringList paths;
    const auto add = [&](const QString &relativePath) {
        paths.append(QDir::cleanPath(sessionFolder + u'/' + relativePath));
    };
    add(recording.relativePath);
    if (recording.waveformRelativePath)
        add(*recording.waveformRelativePath);
    for (const AudioRecordingSegment &segment : recording.segments) {
        add(segment.relativePath);
        add(segment.waveformRelativePath);
    }
    return paths;
}

// ---- saving and loading -----------------------------------------------------------------------

SessionStoreStatus SessionStore::save(const VoxlaneSession &session)
{
    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    return saveLocked(session);
}

// Call with m_ioLock held. All checks and the encoding come before the first write, so a refused
// or failed check leaves the stored document as it was.
SessionStoreStatus SessionStore::saveLocked(const VoxlaneSession &session)
{
    if (SessionStoreStatus access = ensureAccessible(session); !access)
        return access;
    if (SessionStoreStatus folder = refuseLinkedSessionFolder(sessionFolder(session.id)); !folder)
        return folder;

    // A save never hands an existing session to another owner. A stored file that cannot be read
    // or decoded is simply replaced. While the file is the one whose owner the cache remembers
    // (the one this store wrote or read last), the owner comes from the cache: a live session of
    // many items is saved again and again without decoding its previous state each time.
    const QString path = sessionFilePath(session.id);
    const std::optional<storefiles::FileStamp> stamp = storefiles::fileStamp(path);
    const auto cached = m_audioAccessCache.constFind(session.id);
    if (stamp && cached != m_audioAccessCache.constEnd() && cached->stamp == *stamp) {
        // The owners are compared as optionals, so a session without an owner cannot gain one by a
        // save, nor lose the one it has. This holds even where no account is required.
        if (cached->ownerAccountID != session.ownerAccountID)
            return SessionStoreError::accountAccessDenied();
    } else if (const SessionStoreResult<VoxlaneSession> existing = loadSessionFile(session.id);
               existing && existing.value().ownerAccountID != session.ownerAccountID) {
        return SessionStoreError::accountAccessDenied();
    }

    // A child is saved only while its source and artifact owners exist and belong to the account.
    if (m_requiresAccount) {
        QList<QUuid> related;
        // The session's own ID is skipped, since on a first save it has no document to load yet.
        // Duplicates are dropped: a translation whose source and artifact owner are both S loads S
        // once.
        const auto addRelated = [&](const std::optional<QUuid> &id) {
            if (id && *id != session.id && !related.contains(*id))
                related.append(*id);
        };
        addRelated(session.sourceSessionID());
        addRelated(session.subtitleMetadata ? std::optional(session.subtitleMetadata->artifactOwnerSessionID)
                                            : std::nullopt);
        addRelated(session.translationMetadata ? std::optional(session.translationMetadata->artifactOwnerSessionID)
                                               : std::nullopt);
        for (const QUuid &relatedID : std::as_const(related)) {
            const SessionStoreResult<VoxlaneSession> relatedSession = loadSessionFile(relatedID);
            if (!relatedSession)
                return relatedSession.error();
            const VoxlaneSession &other = relatedSession.value();
            if (!m_accountID || !other.ownerAccountID || *other.ownerAccountID != *m_accountID
                || m_deletedSessionIDs.contains(other.id))
                return SessionStoreError::accountAccessDenied();
        }
    }

    const StoredJsonResult text = encodeSession(session);
    if (!text.ok())
        return SessionStoreError::encoding(u"セッションを書き出せません: "_s + text.error());
    // Into the folder as opened, never through a link swapped in since the check above.
    if (SessionStoreStatus written = writeInSessionFolder(sessionFolder(session.id), "session.json", text.value()); !written)
        return written;
    // The record of appended utterances is folded into the document now. (Should its removal fail,
    // its lines name the document they extend, which is gone: they no longer apply.)
    const SessionStoreStatus removedRecord = removeInSessionFolder(sessionFolder(session.id), transcriptrecord::fileName);
    // The cache now describes the new file; any later change by another writer changes its stamp.
    if (const std::optional<storefiles::FileStamp> written = storefiles::fileStamp(path)) {
        m_audioAccessCache.insert(session.id, AudioAccessEntry{session.id, session.ownerAccountID, *written});
        // The new tail starts with an empty record and the last utterance of the document.
        // appendTranscripts accepts only items that follow this ID: after a document ending in U
        // it must be given U, after one without utterances no ID. Without a tail it returns false.
        if (removedRecord.ok())
            m_recordTails.insert(session.id, RecordTail{*written, transcriptrecord::documentMark(*written, text.value()), 0,
                                                        session.transcripts.isEmpty()
                                                            ? std::nullopt
                                                            : std::optional<QUuid>(session.transcripts.constLast().id)});
        else
            m_recordTails.remove(session.id);
    } else {
        // The document is written, but without a stamp nothing can be tied to it. The save still
        // succeeds; the next one has to decode the file.
        m_audioAccessCache.remove(session.id);
        m_recordTails.remove(session.id);
    }
    return storeSuccess();
}

// Turns states that only a running process can leave into final ones, and saves if there is
// something to write. The given session must already contain the recorded utterances, as
// loadSessionFile returns it, because the save removes the record.
SessionStoreResult<VoxlaneSession> SessionStore::saveInterruptedSession(const VoxlaneSession &session)
{
    VoxlaneSession corrected = session;
    if (corrected.state == VoxlaneSessionState::importing)
        corrected.state = VoxlaneSessionState::failed;
    else if (corrected.state == VoxlaneSessionState::recognizing)
        corrected.state = VoxlaneSessionState::ready;

    // Comes after the general correction so that it has the last word: a translation in
    // recognizing is first set to ready, then to failed if its generation was still under way.
    if (corrected.sessionRole == VoxlaneSessionRole::translation && corrected.translationMetadata
        && (corrected.translationMetadata->generationState == TranslationGenerationState::generating
            || corrected.translationMetadata->generationState == TranslationGenerationState::updating)) {
        corrected.translationMetadata->generationState = TranslationGenerationState::failed;
        corrected.state = VoxlaneSessionState::failed;
    }

    // One time is used for the cancelled runs and for updatedAt, so they agree exactly.
    const QDateTime now = m_clock.now();
    for (RecognitionRun &run : corrected.recognitionRuns) {
        if (run.state != RecognitionRunState::running && run.state != RecognitionRunState::queued)
            continue;
        // A file recognition that did not finish leaves no partial transcript behind; an
        // interrupted live run keeps what it recognised.
        if (corrected.sessionRole == VoxlaneSessionRole::source && run.mode == RecognitionRunMode::mediaFile)
            removeTranscripts(corrected, run.id);
        run.state = RecognitionRunState::cancelled;
        run.completedAt = now;
        run.providerStatus = u"cancelled"_s;
    }

    // Compared before updatedAt is set, since the new time alone would make every session look
    // changed. An unchanged session is still saved if a record exists, to fold it into the
    // document, and then keeps its old updatedAt.
    const bool changed = corrected != session;
    if (!changed
        && !storefiles::entryExists(sessionFolder(session.id) + u'/' + QLatin1StringView(transcriptrecord::fileName)))
        return corrected;
    if (changed)
        corrected.updatedAt = now;
    if (SessionStoreStatus saved = save(corrected); !saved)
        return saved.error();
    return corrected;
}

SessionStoreResult<VoxlaneSession> SessionStore::loadSession(const QUuid &sessionID)
{
    // The lambda limits the lock to the reading and the access check. The observer runs after it
    // is released, so it does not hold up other calls, and it is told of failed and refused loads
    // too.
    SessionStoreResult<VoxlaneSession> loaded = [&]() -> SessionStoreResult<VoxlaneSession> {
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        SessionStoreResult<VoxlaneSession> read = loadSessionFile(sessionID);
        if (!read)
            return read;
        if (SessionStoreStatus access = ensureAccessible(read.value()); !access)
            return access.error();
        return read;
    }();
    if (m_sessionReadObserver)
        m_sessionReadObserver(sessionID);
    return loaded;
}

// The observer is set and called without a lock, so it has to be in place before other threads
// load sessions. Only loadSession calls it; loadSessions does not.
void SessionStore::setSessionReadObserver(std::function<void(const QUuid &sessionID)> observer)
{
    m_sessionReadObserver = std::move(observer);
}

// Keeps the order of the IDs but leaves out sessions that cannot be loaded or belong to another
// account, so the result can be shorter than the request. The lock is taken for each session,
// which lets other calls in between.
QList<VoxlaneSession> SessionStore::loadSessions(const QList<QUuid> &sessionIDs)
{
    QList<VoxlaneSession> sessions;
    for (const QUuid &id : sessionIDs) {
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        SessionStoreResult<VoxlaneSession> loaded = loadSessionFile(id);
        if (loaded && passesOwnershipRule(loaded.value()))
            sessions.append(std::move(loaded).value());
    }
    return sessions;
}

} // namespace voxlane

#pragma once

#include "AudioRecording.h"
#include "Clock.h"
#include "SessionStoreError.h"
#include "SessionStoreFiles.h"
#include "SessionSummary.h"
#include "StoredSessionHeader.h"
#include "VoxlaneSession.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace voxlane {

// What the start-up maintenance of a store left for the user to know about.
struct SessionStoreMaintenanceReport {
    // Audio files under a ".partial." name that no recording names: what a crash left of an
    // unfinished recording. They are kept, never cleaned up (absolute paths).
    QStringList keptPartialRecordings;
    // Symbolic links met where the clean-up of the audio folders or the copying of the previous
    // layout's sessions would have had to go through them: a session folder, an "audio" folder or
    // anything below one. They are left where they are, never followed, removed or copied
    // (absolute paths).
    QStringList skippedLinks;
};

// When the maintenance of the session folders runs: while the store is made (before it is shared),
// or when the owner calls runDeferredMaintenance (the application: on a worker after its first
// frame, so that a large store never holds up the window).
enum class SessionStoreMaintenance { atConstruction, deferred };

// The one on-disk store of session documents and their audio, below one root folder:
//
//   <root>/<SESSION UUID>/session.json      the document (pretty, sorted keys)
//   <root>/<SESSION UUID>/archived.json     archive marker of a source session: {"archived":true}
//   <root>/<SESSION UUID>/audio/...         recordings and waveforms, named by the document
//   <root>/account-current-sessions.json    account ID -> its last opened session (compact)
//   <root>/pending-account-deletions.json   account ID -> its sessions being deleted (compact)
//   <root>/.migrating-<SESSION UUID>/        a session of the previous layout while it is copied
//
// Session folders are named by the upper-case UUID text of the session's `id`; every path the
// store builds comes from a UUID and these fixed names. Other entries of the root are tolerated and
// skipped: a folder whose "session.json" cannot be read never blocks the store.
//
// The store shows one account's sessions at a time. While `requiresAccount` is true (always in the
// application) a document is accessible only when an account is active, the document's
// `ownerAccountID` is that account, and the session was not deleted in this run; ownerless
// documents get an owner when an account is activated.
//
// Every stored file is written atomically (a failed write leaves the previous file as it was).
//
// Threads: one instance is shared by the main thread and the workers (the live save coordinator,
// media import, export). Every operation may be called from any thread; one lock (not re-entrant)
// serialises all file work of the store, so a call waits for a save in progress. Composite
// operations take the lock only inside the operations they call.
class SessionStore
{
public:
    // The application's folders: GenericDataLocation + "/Voxlane/SessionsV4", and the previous
    // layout's "/Voxlane/SessionsV3".
    static QString defaultRootDirectory();
    static QString defaultLegacyRootDirectory();

    // Creates the root folder (a failure shows in later writes), then, before returning, brings
    // the root up to date: removes what interrupted writes of its own files left and copies
    // sessions of the previous layout that the root does not hold yet. The maintenance of the
    // session folders follows (at once, or deferred, see runDeferredMaintenance): it removes what
    // interrupted writes left, gives inputs and transcript items without a recognition language
    // "ja", and removes audio files that no recording names (but keeps ".partial." files, see
    // maintenanceReport()). None of this goes through a symbolic link: links are left alone and
    // reported. Nothing of this fails the construction; entries that cannot be handled are skipped.
    // The clock gives the times the store stamps on sessions.
    explicit SessionStore(std::optional<QString> rootDirectory = std::nullopt,
                          std::optional<QString> legacyRootDirectory = std::nullopt, bool requiresAccount = true,
                          const Clock &clock = Clock::system(),
                          SessionStoreMaintenance maintenance = SessionStoreMaintenance::atConstruction);
    SessionStore(const SessionStore &) = delete;
    SessionStore &operator=(const SessionStore &) = delete;

    QString rootDirectory() const { return m_rootDirectory; }
    QString legacyRootDirectory() const { return m_legacyRootDirectory; }
    bool requiresAccount() const { return m_requiresAccount; }
    // What the maintenance found so far (all of it once it has run).
    SessionStoreMaintenanceReport maintenanceReport() const;

    // The maintenance of the session folders for a store made with `deferred`, while the store is
    // in use: one folder at a time, each document read without the lock and changed under it only
    // while it is still the document that was read; an audio file written since the store was
    // made is never removed. Any thread; blocking (it reads every document once); a stop request
    // ends it after the folder in hand.
    void runDeferredMaintenance(std::stop_token stop = {});

    // The active account, if any.
    std::optional<QString> accountID() const;
    // Whether the session was deleted in this run (it then stays inaccessible).
    bool isDeleted(const QUuid &sessionID) const;

    // ---- access and audio locations --------------------------------------------------------

    // The absolute path of a file of a session's folder (a recording or waveform). When the active
    // account may not read the session, or the path leaves the session's folder (".." climbing
    // out, an empty path), the path of "<root>/access-denied" instead, where no file ever exists.
    // Answers from a cache while "session.json" is unchanged.
    QString audioFileURL(const QUuid &sessionID, const QString &relativePath);

    // Whether the active account may read a session document it already holds. Never waits for
    // a file operation of another thread (like accountID() and isDeleted()).
    bool isAccessible(const VoxlaneSession &session) const;

    // The files of one recording in a session folder, standardised: its relativePath, its
    // waveformRelativePath, then each segment's two paths. Duplicates stay; nothing is tested.
    static QStringList recordingFileURLs(const AudioRecording &recording, const QString &sessionFolder);

    // ---- saving and loading ----------------------------------------------------------------

    // Writes the session's "session.json". Refused (accountAccessDenied) for a session of another
    // account, an ownerless or deleted one, one whose stored file names another owner, and a child
    // whose source or artifact owner is missing (that read error), deleted or of another account.
    SessionStoreStatus save(const VoxlaneSession &session);

    // Adds utterances after the last one stored for the session without writing its whole
    // document: they go as one line to a record beside "session.json" (TranscriptRecord.h), with
    // the session's updatedAt, which loadSession applies and the next save() folds into the
    // document (and removes). `afterID` is the utterance they follow (none: the list was empty).
    // Only while the store knows its files of the session end with that utterance: the last
    // save() or append of this store wrote them and nobody changed them since. Otherwise false,
    // nothing written: the caller saves the whole session. Refused like save() for a session the
    // active account may not write (the owner given is the document's). Any thread.
    SessionStoreResult<bool> appendTranscripts(const QUuid &sessionID, const std::optional<QString> &ownerAccountID,
                                               const std::optional<QUuid> &afterID,
                                               const QList<TranscriptItem> &items, const QDateTime &updatedAt);

    // Closes what an earlier run left unfinished (importing -> failed, recognizing -> ready, an
    // unfinished translation -> failed, running and queued runs -> cancelled; the items of an
    // unfinished file recognition of a source session are removed) and saves the session when that
    // changed anything, with updatedAt now, or when utterances appended to it wait in its record
    // (folded into the document). Returns the corrected session.
    SessionStoreResult<VoxlaneSession> saveInterruptedSession(const VoxlaneSession &session);

    // Reads one accessible session.
    SessionStoreResult<VoxlaneSession> loadSession(const QUuid &sessionID);

    // Called with the session's ID each time loadSession() has read it, on the reading thread,
    // outside the store's lock: a test holds a reader there to order it against the others. Set
    // before the store is shared with other threads.
    void setSessionReadObserver(std::function<void(const QUuid &sessionID)> observer);

    // The sessions of the list that can be read and are accessible, in the list's order.
    QList<VoxlaneSession> loadSessions(const QList<QUuid> &sessionIDs);

    // ---- list, archive, deletion -----------------------------------------------------------

    // A summary of every accessible session, newest created first (equal dates keep the folder
    // listing's order). Archived sessions are included: split them off with archivedSessionIDs.
    // A document is read only when it changed since the store last read it (its file's status
    // tells); the store keeps the headers it read (StoredSessionHeader), never the sessions.
    QList<SessionSummary> listSummaries();

    // Writes ({"archived":true}) or removes the archive marker of a source session;
    // archiveRequiresParent for a child session.
    SessionStoreStatus setArchived(const QUuid &sessionID, bool archived);

    // The archived sessions among the summaries (the store's own list when none are given): every
    // source with a marker and every descendant of one.
    QSet<QUuid> archivedSessionIDs(const std::optional<QList<SessionSummary>> &summaries = std::nullopt);
    // The sources among the summaries that carry an archive marker (one file status each); with
    // withArchivedDescendants they give archivedSessionIDs, for a list put together in parts.
    QSet<QUuid> archiveMarkedSourceIDs(const QList<SessionSummary> &summaries) const;
    // listSummaries and archivedSessionIDs in one: what the session list shows.
    SessionListing listSessions();

    // The direct children of an archived source, then the source itself; archiveRequiresParent
    // for anything else.
    SessionStoreResult<QList<QUuid>> archivedSessionFamilyIDs(const QUuid &sessionID);

    // Deletes a session's folder with everything in it, and every copy of it in the previous
    // layout. A source that any stored session names as its parent is refused
    // (translationChildrenExist). The session stays inaccessible for the rest of the run.
    SessionStoreStatus deleteSession(const QUuid &sessionID);

    // Every accessible session, newest created first.
    QList<VoxlaneSession> loadAccessibleSessions();
    // The accessible sessions whose parent is the session, newest created first.
    QList<VoxlaneSession> childSessions(const QUuid &sessionID);
    // The accessible translation sessions of a source, newest created first.
    QList<VoxlaneSession> translationChildren(const QUuid &sourceSessionID);
    // The first translation of a source into a language (codes compared normalised: "ZH_TW" finds
    // "zh-Hant"), or none.
    std::optional<VoxlaneSession> translationSession(const QUuid &sourceSessionID, const QString &languageCode);

    // ---- accounts ----------------------------------------------------------------------------

    // Makes an account's sessions visible (none or the empty text: no account). Ownerless
    // documents are given an owner first: a child its source's owner, any other the account.
    // Documents that cannot be read are skipped and left untouched. Sources that name each other
    // in a circle fail the activation (accountAccessDenied); any failure leaves no account active.
    // Reads every document's header once (the list reuses them), taking the lock for one document
    // at a time; only the ownerless ones are read in full, one at a time, to be written back with
    // their owner. `listed`, when given, is called on the calling thread with batches of the
    // account's summaries as they are found, for a list that fills while a large store is read; the
    // list of listSummaries after the activation is the complete one. Activations, clearings and
    // account deletions run one at a time: one asked while another runs waits for it, so that the
    // ownerless documents are given to one account only.
    using SummaryBatchHandler = std::function<void(const QList<SessionSummary> &)>;
    SessionStoreStatus activateAccount(const std::optional<QString> &accountID,
                                       const SummaryBatchHandler &listed = {});
    void clearAccount();

    // The session remembered for the account, when it is the active one.
    std::optional<QUuid> currentSessionID(const QString &accountID);
    SessionStoreStatus setCurrentSessionID(const QUuid &sessionID, const QString &accountID);

    // The session to open first: the remembered one if listed, else the newest; without a
    // remembered one the live source session titled "デフォルト", else none. Pure.
    static std::optional<QUuid> initialSessionID(const QList<SessionSummary> &summaries,
                                                 const std::optional<QUuid> &rememberedSessionID);

    // Deletes the sessions of the accounts that an interrupted account deletion left in the
    // journal; returns the journal as it was read (account -> its sessions).
    SessionStoreResult<QMap<QString, QSet<QUuid>>> resumePendingAccountDeletions();
    // Deletes every local session of the active account, journalled first; returns their IDs.
    SessionStoreResult<QSet<QUuid>> deleteLocalSessions(const QString &accountID);
    // Ends an account's deletion once the caller has removed its other local data.
    SessionStoreStatus removePendingAccountDeletion(const QString &accountID);

    // ---- waveforms -------------------------------------------------------------------------

    // The waveform levels (0 to 1) of a time range of a recording of the session, from its
    // waveform files (one per segment, or one for the whole recording). The range is clamped to
    // the recording; no end means its end. A file that cannot be read fails the whole call.
    SessionStoreResult<QList<double>> waveformSamples(const QUuid &sessionID, const AudioRecording &recording,
                                                      qint64 startMilliseconds,
                                                      std::optional<qint64> endMilliseconds = std::nullopt);

    // The levels of one waveform file (one byte per sample, spread evenly over its audio's
    // duration) that fall into the window from a to b milliseconds. Pure.
    static QList<double> waveformSlice(const QByteArray &waveform, qint64 startMilliseconds, qint64 endMilliseconds,
                                       qint64 durationMilliseconds);

private:
    struct AudioAccessEntry {
        QUuid sessionID;
        std::optional<QString> ownerAccountID;
        storefiles::FileStamp stamp;
    };

    // What the activation of an account knows of a document to give it an owner.
    struct OwnerLink;
    // A document's header as read, with the status of its file at that time.
    struct ScannedDocument {
        storefiles::FileStamp stamp;
        std::optional<StoredSessionHeader> header; // none: the file holds no session
    };

    // Paths.
    QString sessionFolder(const QUuid &sessionID) const;
    QString sessionFilePath(const QUuid &sessionID) const;
    QString accessDeniedPath() const;

    // Lock held by the caller.
    bool passesOwnershipRule(const VoxlaneSession &session) const;
    bool passesOwnershipRule(const QUuid &sessionID, const std::optional<QString> &ownerAccountID) const;
    // The header of the document of a root entry, from the cache while its file is unchanged.
    std::optional<StoredSessionHeader> scanDocument(const QString &entry);
    SessionStoreStatus ensureAccessible(const VoxlaneSession &session) const;
    SessionStoreResult<VoxlaneSession> loadSessionFile(const QUuid &sessionID);
    bool canAccessAudio(const QUuid &sessionID);
    SessionStoreStatus saveLocked(const VoxlaneSession &session);
    std::optional<SessionSummary> makeSummary(const QString &entry);
    SessionStoreResult<QSet<QUuid>> deleteSessions(const QString &accountID);
    SessionStoreResult<QString> resolveOwnerAccountID(const QUuid &sessionID, QSet<QUuid> visited,
                                                      const QHash<QUuid, OwnerLink> &documents,
                                                      const QString &activatedAccountID) const;
    // Removes every entry of the previous layout that holds one of the sessions: by its folder's
    // name (either case) or by the `id` inside its "session.json".
    SessionStoreStatus removeLegacyCopies(const QSet<QUuid> &sessionIDs) const;

    // The start-up maintenance of the root, before the store is shared (no lock).
    void removeInterruptedWrites();
    QString migrationStagingFolder(const QUuid &sessionID) const;
    void migrateLegacySessions();
    // The maintenance of one session folder (takes the lock for each change). While the store is
    // shared, audio files written since it was made stay.
    void maintainSessionFolder(const QString &entry, bool isShared);
    // Logs a link left alone and adds it to the maintenance report (takes the lock).
    void reportSkippedLink(const QString &path);

    QString m_rootDirectory;
    QString m_legacyRootDirectory;
    const bool m_requiresAccount;
    const Clock &m_clock;
    // When the store was made (seconds and nanoseconds of the epoch, as file times are given).
    std::pair<qint64, qint64> m_openedAt;

    // The account and the deleted sessions as the checks of isAccessible(), accountID() and
    // isDeleted() read them: a copy made under m_ioLock whenever either changes, so that those
    // checks (the main thread's) never wait while a file is read or written.
    struct AccessRule {
        std::optional<QString> accountID;
        QSet<QUuid> deletedSessionIDs;
    };
    // Call with m_ioLock held, after m_accountID or m_deletedSessionIDs changed.
    void publishAccessRuleLocked();
    std::shared_ptr<const AccessRule> accessRule() const;
    mutable std::mutex m_accessRuleLock; // guards m_accessRule (the pointer; the rule never changes)
    std::shared_ptr<const AccessRule> m_accessRule = std::make_shared<const AccessRule>();

    // Set before the store is shared; only read afterwards.
    std::function<void(const QUuid &)> m_sessionReadObserver;

    // Held through a whole change of account (an activation with its owners for ownerless
    // documents, a clearing, an account's deletion), so that those run one at a time; taken before
    // m_ioLock, never while holding it. Guards no field.
    std::mutex m_accountLock;

    // Guards every field below and every file operation of the store.
    mutable std::mutex m_ioLock;
    std::optional<QString> m_accountID;
    QSet<QUuid> m_deletedSessionIDs; // only grows during a run
    QHash<QUuid, AudioAccessEntry> m_audioAccessCache;
    QHash<QString, ScannedDocument> m_scannedDocuments; // by root entry name
    SessionStoreMaintenanceReport m_maintenanceReport;
    // Per session: what this store last wrote of it, for appendTranscripts.
    struct RecordTail {
        storefiles::FileStamp document;  // "session.json" as written
        QString documentMark;            // its mark (TranscriptRecord.h)
        qint64 recordSize = 0;           // the bytes of its record (none after a save)
        std::optional<QUuid> lastID;     // the last utterance of document and record
    };
    QHash<QUuid, RecordTail> m_recordTails;
};

} // namespace voxlane

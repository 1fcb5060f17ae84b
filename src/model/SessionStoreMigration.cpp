// The start-up maintenance of the store (removing what interrupted writes left, copying the
// previous layout's sessions, filling in recognition languages, removing audio files no recording
// names) and the removal of a deleted session's copies in the previous layout.

#include "SessionStore.h"
#include "StoreThreadCheck.h"

#include "SessionFolderLink.h"

#include "AtomicFile.h"
#include "SessionStoreLog.h"
#include "StoredJson.h"
#include "StoredSessionUpkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace voxlane {

using namespace Qt::StringLiterals;

namespace {

// The name a session copied from the previous layout has in the root until its copy is complete:
// the prefix, then the session's UUID as its folder is named.
const QString migrationStagingPrefix = u".migrating-"_s;

// A recording in progress is written under a ".partial." name and renamed when it ends; one that
// is still there after a crash is the only copy of the end of that recording.
bool isPartialRecording(const QString &fileName)
{
    return fileName.contains(".partial."_L1);
}

// A descriptor closed with the last holder.
struct Descriptor
{
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

// The names in an open folder, "." and ".." left out.
QList<QByteArray> namesIn(int folderFd)
{
    QList<QByteArray> names;
    const int listed = ::dup(folderFd);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    ::rewinddir(entries);
    while (const dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(entries);
    return names;
}

// Fills in "recognitionLanguage": "ja" where an element of the array lacks it or holds null. An
// array that holds anything but objects is left alone. Returns whether anything changed.
bool backfillLanguages(QJsonObject &document, QLatin1StringView key)
{
    const QJsonValue value = document.value(key);
    if (!value.isArray())
        return false;
    QJsonArray elements = value.toArray();
    for (const QJsonValue &element : std::as_const(elements)) {
        if (!element.isObject())
            return false;
    }
    bool changed = false;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        QJsonObject element = elements.at(i).toObject();
        const QJsonValue language = element.value("recognitionLanguage"_L1);
        if (language.isUndefined() || language.isNull()) {
            element.insert("recognitionLanguage"_L1, "ja"_L1);
            elements.replace(i, element);
            changed = true;
        }
    }
    if (changed)
        document.insert(key, elements);
    return changed;
}

} // namespace

QString SessionStore::migrationStagingFolder(const QUuid &sessionID) const
{
    return m_rootDirectory + u'/' + migrationStagingPrefix + formatStoredUuid(sessionID);
}

void SessionStore::removeInterruptedWrites()
{
    // The root's own files, read before anything else; those of the session folders go with the
    // rest of each folder's maintenance.
    for (const QString &path : removeInterruptedWritesIn(m_rootDirectory, [](QStringView name) {
             return name == "account-current-sessions.json"_L1 || name == "pending-account-deletions.json"_L1;
         }))
        qCInfo(lcSessionStore) << "removed what an interrupted write left:" << path;
}

void SessionStore::migrateLegacySessions()
{
    // A start that was killed while it copied a session left its staging folder: the copy is redone.
    if (const SessionStoreResult<QStringList> names = storefiles::listFolder(m_rootDirectory)) {
        for (const QString &name : names.value()) {
            const std::optional<QUuid> id = name.startsWith(migrationStagingPrefix)
                ? parseStoredUuid(name.sliced(migrationStagingPrefix.size()))
                : std::nullopt;
            if (id && name == migrationStagingPrefix + formatStoredUuid(*id))
                (void)storefiles::removeEntry(m_rootDirectory + u'/' + name);
        }
    }
    if (!storefiles::entryExists(m_legacyRootDirectory))
        return;
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_legacyRootDirectory);
    if (!entries)
        return;
    for (const QString &entry : entries.value()) {
        const QString legacyFolder = m_legacyRootDirectory + u'/' + entry;
        const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(legacyFolder + u"/session.json"_s);
        if (!bytes)
            continue;
        const DecodeResult<VoxlaneSession> session = decodeSession(bytes.value());
        if (!session.ok())
            continue;
        // A session the current store already holds is never overwritten.
        const QString target = sessionFolder(session.value().id);
        if (storefiles::entryExists(target))
            continue;

        // Copy what the entry points at, never a link to the previous layout: the rewrite below
        // must not reach into it. Links inside it stay behind (reported): from the new place a
        // link would point elsewhere, and the store never goes through one.
        // The copy is made under a staging name and takes the session's name only once complete,
        // so that a copy cut short is never taken for a migrated session.
        const QString source = QFileInfo(legacyFolder).canonicalFilePath();
        const QString staging = migrationStagingFolder(session.value().id);
        (void)storefiles::removeEntry(staging);
        QStringList skippedLinks;
        bool migrated = !source.isEmpty() && storefiles::copyFolder(source, staging, skippedLinks).ok();
        for (const QString &link : std::as_const(skippedLinks))
            reportSkippedLink(link);
        if (migrated) {
            const StoredJsonResult text = encodeSession(session.value());
            migrated = text.ok() && writeFileAtomically(staging + u"/session.json"_s, text.value()).ok()
                && storefiles::renameEntry(staging, target).ok();
        }
        // The next start tries again.
        if (!migrated)
            (void)storefiles::removeEntry(staging);
    }
}

void SessionStore::runDeferredMaintenance(std::stop_token stop)
{
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
    if (!entries)
        return;
    for (const QString &entry : entries.value()) {
        if (stop.stop_requested())
            return;
        maintainSessionFolder(entry, true);
    }
    // Every document of the store has been read (for the list, then here) one at a time, each
    // freed once its header was taken; what the allocator keeps of those reads between the
    // headers it left is handed back, so that the store keeps the size of its list.
    malloc_trim(0);
}

void SessionStore::maintainSessionFolder(const QString &entry, bool isShared)
{
    const QString folder = m_rootDirectory + u'/' + entry;
    // A session folder that is a link lies outside the store: nothing in it is read or changed.
    if (storefiles::entryKind(folder) == storefiles::EntryKind::link) {
        (void)refuseLinkedSessionFolder(folder);
        reportSkippedLink(folder);
        return;
    }
    // Everything below is read, written and removed through the folder as it was checked, never
    // through a link swapped in for it (or for anything in it) meanwhile.
    bool isLink = false;
    const auto folderFd = std::make_shared<Descriptor>(openCheckedSessionFolder(folder, isLink));
    if (folderFd->fd < 0) {
        if (isLink)
            reportSkippedLink(folder);
        return;
    }
    {
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        for (const QString &removed : removeInterruptedWritesAt(folderFd->fd, folder, [](QStringView name) {
                 return name == "session.json"_L1 || name == "archived.json"_L1;
             }))
            qCInfo(lcSessionStore) << "removed what an interrupted write left:" << removed;
    }

    // The document is read and looked at without the lock, a piece at a time (a long session costs
    // one of its utterances, never its text); whatever is changed is changed under the lock and only
    // while the document is still the one that was read.
    std::optional<storefiles::FileStamp> stamp = fileStampIn(folderFd->fd, "session.json");
    const auto readUpkeep = [&]() -> std::optional<StoredSessionUpkeep> {
        const int fd = openFileIn(folderFd->fd, "session.json");
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            return std::nullopt;
        }
        return readStoredSessionUpkeepFile(file);
    };
    std::optional<StoredSessionUpkeep> upkeep = readUpkeep();
    if (upkeep && upkeep->lacksRecognitionLanguages) {
        // Filled in once, from the whole text.
        const std::optional<QByteArray> bytes = readFileIn(folderFd->fd, "session.json");
        if (!bytes)
            return;
        bool rewritten = false;
        {
            std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
            // Into the folder that was checked, and only over the very document that was read.
            if (fileStampIn(folderFd->fd, "session.json") == stamp) {
                const QByteArray &read = *bytes;
                const SessionStoreStatus written = rewriteInSessionFolder(
                    folder, "session.json", [&](const QByteArray &current) -> SessionStoreResult<std::optional<QByteArray>> {
                        if (current != read)
                            return std::optional<QByteArray>();
                        QJsonObject document = QJsonDocument::fromJson(read).object();
                        backfillLanguages(document, "inputs"_L1);
                        backfillLanguages(document, "transcripts"_L1);
                        const StoredJsonResult text = writeStoredJson(document, StoredJsonStyle::PrettySorted);
                        if (!text.ok())
                            return SessionStoreError::encoding(text.error());
                        rewritten = true;
                        return std::optional<QByteArray>(text.value());
                    });
                rewritten = rewritten && written.ok();
            }
        }
        if (rewritten) {
            stamp = fileStampIn(folderFd->fd, "session.json");
            upkeep = readUpkeep();
        }
    }

    // Without a readable document nothing tells which files belong: everything stays.
    if (!upkeep || !upkeep->audio)
        return;
    const StoredSessionAudio stored = std::move(*upkeep->audio);
    upkeep.reset();
    QSet<QString> keep;
    // Later segments of a recording that the document does not list yet (the program ended
    // between a segment's rename and the save that lists it) are recovered at start, not removed.
    QStringList segmentStems;
    for (const AudioRecording &recording : stored.recordings) {
        for (const QString &file : recordingFileURLs(recording, folder))
            keep.insert(file);
        if (!recording.relativePath.isEmpty()) {
            const QFileInfo first(QDir::cleanPath(folder + u'/' + recording.relativePath));
            segmentStems.append(first.path() + u'/' + first.completeBaseName() + u'-');
        }
    }
    const auto isLaterSegment = [&segmentStems](const QString &file) {
        return std::any_of(segmentStems.cbegin(), segmentStems.cend(),
                           [&file](const QString &stem) { return file.startsWith(stem); });
    };
    // Nor are the files in the folder of a run the document lists (the program ended before the
    // session listed the run's recordings): the recovery at start makes them its recordings.
    QSet<QString> runFolders;
    for (const QUuid &run : stored.runIDs)
        runFolders.insert(QDir::cleanPath(folder + u"/audio/"_s + formatStoredUuid(run)));

    // Only the session's own audio folder is cleaned. A link in place of its "audio" or of
    // anything below would lead the removal elsewhere (another session, the store itself, the
    // user's files): it is left alone, never followed. Each folder is opened relative to the one
    // above it, and each file removed relative to its own folder.
    const QString audio = folder + u"/audio"_s;
    const auto audioFd = std::make_shared<Descriptor>(
        ::openat(folderFd->fd, "audio", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (audioFd->fd < 0) {
        struct stat status {};
        if (::fstatat(folderFd->fd, "audio", &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            reportSkippedLink(audio);
        return;
    }

    // Walks the audio folder without hidden entries.
    struct Unreferenced
    {
        std::shared_ptr<Descriptor> in; // its folder
        QByteArray name;
    };
    std::vector<Unreferenced> unreferenced;
    std::vector<std::pair<std::shared_ptr<Descriptor>, QString>> pending{{audioFd, audio}};
    while (!pending.empty()) {
        const auto [current, currentPath] = pending.back();
        pending.pop_back();
        for (const QByteArray &nativeName : namesIn(current->fd)) {
            const QString name = QFile::decodeName(nativeName);
            if (name.startsWith(u'.'))
                continue;
            const QString file = QDir::cleanPath(currentPath + u'/' + name);
            struct stat status {};
            if (::fstatat(current->fd, nativeName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(status.st_mode)) {
                reportSkippedLink(file);
            } else if (S_ISDIR(status.st_mode)) {
                auto below = std::make_shared<Descriptor>(
                    ::openat(current->fd, nativeName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (below->fd >= 0)
                    pending.emplace_back(std::move(below), file);
            } else if (S_ISREG(status.st_mode)) {
                if (keep.contains(file) || isLaterSegment(file) || runFolders.contains(currentPath))
                    continue;
                if (isPartialRecording(name)) {
                    {
                        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
                        m_maintenanceReport.keptPartialRecordings.append(file);
                    }
                    qCWarning(lcSessionStore) << "keeping an unfinished recording left by an earlier run:" << file;
                    continue;
                }
                unreferenced.push_back({current, nativeName});
            }
        }
    }
    if (unreferenced.empty())
        return;

    std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
    // A document saved since it was read may name files this walk took for unreferenced.
    if (fileStampIn(folderFd->fd, "session.json") != stamp)
        return;
    for (const Unreferenced &file : unreferenced) {
        // While the store is shared, a file written in this run (a recording just finished whose
        // session is not saved yet) is never taken for a leftover.
        if (isShared) {
            const std::optional<storefiles::FileStamp> fileStamp = fileStampIn(file.in->fd, file.name);
            if (!fileStamp
                || std::pair(fileStamp->modifiedSeconds, fileStamp->modifiedNanoseconds) >= m_openedAt)
                continue;
        }
        (void)::unlinkat(file.in->fd, file.name.constData(), 0);
    }
}

void SessionStore::reportSkippedLink(const QString &path)
{
    {
        std::lock_guard lock(StoreThreadCheck::checked(this, m_ioLock));
        m_maintenanceReport.skippedLinks.append(path);
    }
    qCWarning(lcSessionStore) << "leaving a symbolic link alone; start-up maintenance never follows one:" << path;
}

SessionStoreStatus SessionStore::removeLegacyCopies(const QSet<QUuid> &sessionIDs) const
{
    if (sessionIDs.isEmpty() || !storefiles::entryExists(m_legacyRootDirectory))
        return storeSuccess();
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_legacyRootDirectory);
    if (!entries) {
        // Without a listing only the folders named by the UUIDs can be found.
        for (const QUuid &id : sessionIDs) {
            const QString upper = formatStoredUuid(id);
            for (const QString &name : {upper, upper.toLower()}) {
                if (SessionStoreStatus removed = storefiles::removeEntry(m_legacyRootDirectory + u'/' + name); !removed)
                    return removed;
            }
        }
        return storeSuccess();
    }
    for (const QString &entry : entries.value()) {
        const QString path = m_legacyRootDirectory + u'/' + entry;
        std::optional<QUuid> id = parseStoredUuid(entry);
        if (!id || !sessionIDs.contains(*id)) {
            // The folder's name plays no part in the migration: the id inside the document does.
            const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(path + u"/session.json"_s);
            const QJsonValue storedID = bytes ? QJsonDocument::fromJson(bytes.value()).object().value("id"_L1)
                                              : QJsonValue();
            id = storedID.isString() ? parseStoredUuid(storedID.toString()) : std::nullopt;
        }
        if (id && sessionIDs.contains(*id)) {
            if (SessionStoreStatus removed = storefiles::removeEntry(path); !removed)
                return removed;
        }
    }
    return storeSuccess();
}

} // namespace voxlane

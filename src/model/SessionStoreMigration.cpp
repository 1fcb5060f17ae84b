// The start-up maintenance of the store (copying the previous layout's sessions, filling in
// recognition languages, removing audio files no recording names) and the removal of a deleted
// session's copies in the previous layout.

#include "SessionStore.h"

#include "AtomicFile.h"
#include "SessionStoreLog.h"
#include "StoredJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace voxlane {

using namespace Qt::StringLiterals;

namespace {

// A recording in progress is written under a ".partial." name and renamed when it ends; one that
// is still there after a crash is the only copy of the end of that recording.
bool isPartialRecording(const QString &fileName)
{
    return fileName.contains(".partial."_L1);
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

void SessionStore::migrateLegacySessions()
{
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
        // must not reach into it.
        const QString source = QFileInfo(legacyFolder).canonicalFilePath();
        bool migrated = !source.isEmpty() && storefiles::copyFolder(source, target).ok();
        if (migrated) {
            const QString sessionFile = target + u"/session.json"_s;
            if (QFileInfo(sessionFile).isSymLink())
                migrated = storefiles::removeEntry(sessionFile).ok();
            const StoredJsonResult text = encodeSession(session.value());
            migrated = migrated && text.ok() && writeFileAtomically(sessionFile, text.text).isEmpty();
        }
        // The next start tries again.
        if (!migrated)
            (void)storefiles::removeEntry(target);
    }
}

void SessionStore::backfillRecognitionLanguages()
{
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
    if (!entries)
        return;
    for (const QString &entry : entries.value()) {
        const QString path = m_rootDirectory + u'/' + entry + u"/session.json"_s;
        const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(path);
        if (!bytes)
            continue;
        const QJsonDocument parsed = QJsonDocument::fromJson(bytes.value());
        if (!parsed.isObject())
            continue;
        QJsonObject document = parsed.object();
        const bool inputsChanged = backfillLanguages(document, "inputs"_L1);
        const bool transcriptsChanged = backfillLanguages(document, "transcripts"_L1);
        if (!inputsChanged && !transcriptsChanged)
            continue;
        const StoredJsonResult text = writeStoredJson(document, StoredJsonStyle::PrettySorted);
        if (text.ok())
            (void)writeFileAtomically(path, text.text);
    }
}

void SessionStore::removeUnreferencedAudioFiles()
{
    const SessionStoreResult<QStringList> entries = storefiles::listFolder(m_rootDirectory);
    if (!entries)
        return;
    for (const QString &entry : entries.value()) {
        const QString folder = m_rootDirectory + u'/' + entry;
        // Without a readable document nothing tells which files belong: everything stays.
        const SessionStoreResult<QByteArray> bytes = storefiles::readWholeFile(folder + u"/session.json"_s);
        if (!bytes)
            continue;
        const DecodeResult<VoxlaneSession> session = decodeSession(bytes.value());
        if (!session.ok())
            continue;
        QSet<QString> keep;
        for (const AudioRecording &recording : session.value().recordings) {
            for (const QString &path : recordingFileURLs(recording, folder))
                keep.insert(path);
        }

        // Walks the audio folder without following links and without hidden entries.
        QStringList pending{folder + u"/audio"_s};
        if (!storefiles::isFolder(pending.first()))
            continue;
        while (!pending.isEmpty()) {
            const QString current = pending.takeLast();
            const SessionStoreResult<QStringList> names = storefiles::listFolder(current);
            if (!names)
                continue;
            for (const QString &name : names.value()) {
                if (name.startsWith(u'.'))
                    continue;
                const QString path = QDir::cleanPath(current + u'/' + name);
                const QFileInfo info(path);
                if (info.isSymLink())
                    continue;
                if (info.isDir()) {
                    pending.append(path);
                    continue;
                }
                if (!info.isFile() || keep.contains(path))
                    continue;
                if (isPartialRecording(name)) {
                    m_maintenanceReport.keptPartialRecordings.append(path);
                    qCWarning(lcSessionStore) << "keeping an unfinished recording left by an earlier run:" << path;
                    continue;
                }
                (void)QFile::remove(path);
            }
        }
    }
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

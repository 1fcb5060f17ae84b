/*
 * Builds session records and folder trees on disk for store tests, and reads back what was written
 * as bytes, JSON or file lists. StoreFolders supplies the paths and owns the temporary directory,
 * so it has to outlive the use of them. The record builders take ids from the caller and dates
 * from fixed defaults, so equal arguments give equal records on each run. Paths pass through
 * QFile::encodeName() and decodeName() on their way to and from std::filesystem.
 */
#pragma once

#include "QtPrinters.h"
#include "RecordBuilders.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/VoxlaneSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

// Shared helpers of the session store tests: real folders below a temporary directory.
namespace store_test {

using namespace voxlane;

inline QString storeDataPath(const QString &name)
{
    return voxlane::test::testDataPath(QStringLiteral("store/") + name);
}

// A temporary folder holding a current root ("SessionsV4") and a previous-layout root
// ("SessionsV3"); neither exists until something creates it.
class StoreFolders
{
public:
    // EXPECT, since gtest's fatal assertions return from the function and cannot be used in a
    // constructor.
    StoreFolders() { EXPECT_TRUE(m_dir.isValid()); }
    QString base() const { return m_dir.path(); }
    QString root() const { return m_dir.path() + QStringLiteral("/Voxlane/SessionsV4"); }
    QString legacyRoot() const { return m_dir.path() + QStringLiteral("/Voxlane/SessionsV3"); }

private:
    // Deletes the whole tree with this object.
    QTemporaryDir m_dir;
};

using voxlane::test::uuid;

// Uses the model's own formatter; QUuid::toString() would add braces by default.
inline QString uuidText(const QUuid &id)
{
    return formatStoredUuid(id);
}

// The text must be one parseStoredDate() accepts, as its result is dereferenced unchecked.
inline QDateTime date(const char *text)
{
    return *parseStoredDate(QString::fromLatin1(text));
}

inline VoxlaneSession makeTestSession(const QUuid &id, std::optional<QString> owner = QStringLiteral("A"),
                                      const QString &title = QStringLiteral("会議"),
                                      const QDateTime &createdAt = date("2025-03-14T09:00:00Z"))
{
    VoxlaneSession session;
    session.id = id;
    session.ownerAccountID = std::move(owner);
    session.title = title;
    session.createdAt = createdAt;
    // Both times start equal, so a test about later changes sets updatedAt itself.
    session.updatedAt = createdAt;
    return session;
}

// An item lasting one second: a start of 5000 gives an end of 6000. Items share one input and one
// recording, and differ only by the arguments; without a runID they belong to no run.
inline TranscriptItem makeItem(const QUuid &id, qint64 startMilliseconds,
                               const QDateTime &recognitionStartedAt = date("2025-03-14T10:00:00Z"),
                               std::optional<QUuid> runID = std::nullopt)
{
    TranscriptItem item;
    item.id = id;
    item.inputID = uuid(900);
    item.recordingID = uuid(901);
    item.recognitionRunID = runID;
    item.label = QStringLiteral("マイク");
    item.colorHex = QStringLiteral("10B981");
    item.recognitionStartedAt = recognitionStartedAt;
    item.startMilliseconds = startMilliseconds;
    item.endMilliseconds = startMilliseconds + 1000;
    item.text = QStringLiteral("こんにちは");
    item.createdAt = recognitionStartedAt;
    return item;
}

// The child takes over the owner and points to `source` by id; `source` itself is not changed.
// languageCode has no effect on a subtitle.
inline VoxlaneSession childOf(const VoxlaneSession &source, const QUuid &id, VoxlaneSessionRole role,
                              const QString &languageCode = QStringLiteral("en"))
{
    VoxlaneSession child = makeTestSession(id, source.ownerAccountID, source.title + QStringLiteral(" 子"));
    child.sessionRole = role;
    if (role == VoxlaneSessionRole::subtitle) {
        // The artifact owner is looked up from the source here, while a translation names the
        // source itself.
        child.subtitleMetadata = SubtitleSessionMetadata{source.id, subtitleArtifactOwnerSessionID(source)};
    } else {
        TranslationSessionMetadata metadata;
        metadata.sourceSessionID = source.id;
        metadata.targetLanguageCode = languageCode;
        metadata.targetLanguageName = languageCode;
        metadata.artifactOwnerSessionID = source.id;
        metadata.provider = QStringLiteral("unknown");
        metadata.generationState = TranslationGenerationState::completed;
        // A constant, not computed from the source's contents.
        metadata.sourceRevisionFingerprint = QStringLiteral("sha256-translation-source-v1:00");
        child.translationMetadata = metadata;
    }
    return child;
}

// The model tests' names for the shared file helpers (TestFiles.h).
inline QByteArray readBytes(const QString &path)
{
    return voxlane::test::readFileBytes(path);
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    voxlane::test::writeFileBytes(path, bytes);
}

// Input that is no JSON object gives an empty object, so an absence check on a key also passes for
// an unreadable document.
inline QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

inline QByteArray storedText(const VoxlaneSession &session)
{
    return encodeSession(session).value();
}

// Copies a fixture folder below tests/data/store to a fresh place, so that tests never change it.
inline void copyFixture(const QString &fixture, const QString &to)
{
    std::error_code error;
    // The recursive copy creates the target folder but not its parents. A failure here is not
    // checked by itself; it surfaces when the copy finds no parent.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(to).toStdString()).parent_path(),
                                        error);
    // No overwrite option is given, so a file already at the target is an error.
    std::filesystem::copy(QFile::encodeName(storeDataPath(fixture)).toStdString(),
                          QFile::encodeName(to).toStdString(), std::filesystem::copy_options::recursive, error);
    // Leaves only this helper: the calling test runs on unless it checks for a fatal failure.
    ASSERT_FALSE(error) << error.message();
}

// Every regular file below a folder (links not followed), as paths relative to it, sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    std::error_code error;
    const std::filesystem::path base(QFile::encodeName(folder).toStdString());
    // A missing folder sets `error` at once and gives an empty list; an error on the way ends the
    // walk with the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(base, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // symlink_status() looks at the link itself, so a link to a file is not listed.
        if (std::filesystem::is_regular_file(it->symlink_status()))
            files.append(QFile::decodeName(std::filesystem::relative(it->path(), base).string().c_str()));
    }
    // Directory iteration has no defined order; sorting makes two lists comparable.
    files.sort();
    return files;
}

// On failure `result` is evaluated a second time for the message, so pass a variable rather than a
// call with side effects.
#define EXPECT_STORE_OK(result) EXPECT_TRUE((result).ok()) << (result).error().errorDescription().toStdString()
#define ASSERT_STORE_OK(result) ASSERT_TRUE((result).ok()) << (result).error().errorDescription().toStdString()

} // namespace store_test

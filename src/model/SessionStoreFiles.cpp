/*
 * Wraps the POSIX, Qt and std::filesystem calls with which files and folders are read, listed,
 * classified, copied, renamed and removed. Operations that can fail turn the system's reason into
 * a fileSystem error through failure(), while the questions about a path answer with a plain value
 * and drop the reason. copyFolder is built from listFolder, entryKind and syncFile, so an error
 * from the listing or the flush ends the copy. No state is kept between calls and no lock is taken
 * here.
 */
#include "SessionStoreFiles.h"

#include "FileStatusStamp.h"

#include "PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace voxlane::storefiles {

namespace {

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives "what: path (reason)", for example "削除できません: /a/b (Permission denied)".
SessionStoreError failure(const QString &what, const QString &path, const QString &reason)
{
    return SessionStoreError::fileSystem(QStringLiteral("%1: %2 (%3)").arg(what, QDir::toNativeSeparators(path), reason));
}

// Waits until the file's content is on the disk.
SessionStoreStatus syncFile(const QString &path)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = file >= 0 && ::fsync(file) == 0;
    // Saved before close(), which may overwrite errno; when open() failed, fsync() is skipped and
    // this is the reason from open().
    const int error = errno;
    if (file >= 0)
        ::close(file);
    if (!synced)
        return failure(QStringLiteral("ファイルを書き込めません"), path, systemErrorText(error));
    return storeSuccess();
}

} // namespace

SessionStoreResult<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("ファイルを読み込めません"), path, file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() returns the bytes it got even when reading breaks off, so only this check tells a
    // partial read from a whole one. An empty file is a success with no bytes.
    if (file.error() != QFileDevice::NoError)
        return failure(QStringLiteral("ファイルを読み込めません"), path, file.errorString());
    return bytes;
}

SessionStoreResult<QStringList> listFolder(const QString &path)
{
    DIR *folder = ::opendir(QFile::encodeName(path).constData());
    if (!folder)
        return failure(QStringLiteral("フォルダを一覧できません"), path, systemErrorText(errno));
    QStringList names;
    // readdir() returns null both at the end and on failure, and only a changed errno tells them
    // apart. It is cleared again after each entry because the work on the name may set it.
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    // Taken before closedir(), which may change errno.
    const int error = errno;
    ::closedir(folder);
    if (error != 0)
        return failure(QStringLiteral("フォルダを一覧できません"), path, systemErrorText(error));
    return names;
}

// Uses lstat, so a link counts as existing even when its target is gone.
bool entryExists(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Uses stat, so a link to a folder counts as a folder, unlike in entryKind.
bool isFolder(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Classifies the entry itself without following a link. Any lstat failure, not just an absent
// entry, gives `missing`.
EntryKind entryKind(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return EntryKind::missing;
    if (S_ISLNK(status.st_mode))
        return EntryKind::link;
    if (S_ISDIR(status.st_mode))
        return EntryKind::folder;
    if (S_ISREG(status.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

// A link is removed itself, never its target, and a path that does not exist is a success.
SessionStoreStatus removeEntry(const QString &path)
{
    std::error_code error;
    std::filesystem::remove_all(nativePath(path), error);
    if (error)
        return failure(QStringLiteral("削除できません"), path, QString::fromStdString(error.message()));
    return storeSuccess();
}

// `to` must not exist yet, so a copy never merges into an older folder. A failure returns at once
// and leaves what was copied so far in `to`.
SessionStoreStatus copyFolder(const QString &from, const QString &to, QStringList &skippedLinks)
{
    std::error_code error;
    // For a folder that already exists this returns false with no error set, hence the EEXIST
    // text. The new folder takes the attributes of `from`.
    if (!std::filesystem::create_directory(nativePath(to), nativePath(from), error))
        return failure(QStringLiteral("コピーできません"), to,
                       error ? QString::fromStdString(error.message()) : systemErrorText(EEXIST));
    // Folders still to copy, as paths below `from` ("" is `from` itself).
    QStringList pending{QString()};
    // A work list replaces recursion: "audio" found in `from` is queued as "/audio", and its turn
    // lists from + "/audio".
    while (!pending.isEmpty()) {
        const QString below = pending.takeLast();
        const SessionStoreResult<QStringList> names = listFolder(from + below);
        if (!names)
            return names.error();
        for (const QString &name : names.value()) {
            const QString source = from + below + u'/' + name;
            const QString target = to + below + u'/' + name;
            switch (entryKind(source)) {
            case EntryKind::link:
                skippedLinks.append(source);
                break;
            case EntryKind::folder:
                if (!std::filesystem::create_directory(nativePath(target), nativePath(source), error))
                    return failure(QStringLiteral("コピーできません"), source,
                                   error ? QString::fromStdString(error.message()) : systemErrorText(EEXIST));
                pending.append(below + u'/' + name);
                break;
            case EntryKind::file:
                if (!std::filesystem::copy_file(nativePath(source), nativePath(target), error))
                    return failure(QStringLiteral("コピーできません"), source, QString::fromStdString(error.message()));
                if (SessionStoreStatus synced = syncFile(target); !synced)
                    return synced;
                break;
            // Skipped without a report: sockets, pipes and devices, and entries that vanished
            // after the listing.
            case EntryKind::missing:
            case EntryKind::other:
                break;
            }
        }
    }
    return storeSuccess();
}

// An existing file at `to` is replaced in one step; a move to another file system fails.
SessionStoreStatus renameEntry(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return failure(QStringLiteral("名前を変更できません"), from, systemErrorText(errno));
    return storeSuccess();
}

SessionStoreStatus makeFolder(const QString &path)
{
    if (!makePrivateFolderPath(path))
        return failure(QStringLiteral("フォルダを作成できません"), path, systemErrorText(isFolder(path) ? EACCES : errno));
    return storeSuccess();
}

// Follows links, so the stamp is the target's. None means that stat failed for whatever reason.
std::optional<FileStamp> fileStamp(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return fileStampOf(status);
}

} // namespace voxlane::storefiles

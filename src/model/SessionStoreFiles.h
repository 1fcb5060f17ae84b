#pragma once

#include "SessionStoreError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxlane::storefiles {

// The few file-system primitives the session store is built from, on real files. Every failure
// comes back as a SessionStoreError of kind fileSystem whose text names the path. Writing is not
// here: every stored file is written with writeFileAtomically (AtomicFile.h). Any thread.

// The whole content of a file.
SessionStoreResult<QByteArray> readWholeFile(const QString &path);

// The names of a folder's entries (hidden ones included, "." and ".." not) in the order the file
// system lists them, without descending. Fails when the folder does not exist or cannot be read.
SessionStoreResult<QStringList> listFolder(const QString &path);

// Whether anything (a file, a folder, a link, even a dangling one) exists at the path.
bool entryExists(const QString &path);

// Whether the path names a folder, following links.
bool isFolder(const QString &path);

// What is at a path; a link there is reported as a link, never followed.
enum class EntryKind { missing, file, folder, link, other };
EntryKind entryKind(const QString &path);

// Removes a file, or a folder with everything in it; links are removed, never followed. Nothing
// there is no failure.
SessionStoreStatus removeEntry(const QString &path);

// Copies a folder with everything in it to a path where nothing exists yet, without following
// any link below it: links are left out and their paths (below `from`) appended to skippedLinks;
// other special files are left out too. Every copied file is on the disk when this returns. On
// failure part of the copy may remain: the caller removes it.
SessionStoreStatus copyFolder(const QString &from, const QString &to, QStringList &skippedLinks);

// Gives an entry a new name in the same file system; an empty folder there is replaced.
SessionStoreStatus renameEntry(const QString &from, const QString &to);

// Creates a folder with its missing parents.
SessionStoreStatus makeFolder(const QString &path);

// The identity of a file as its status reports it (following links). Equal stamps mean the file
// was neither replaced nor changed in between.
struct FileStamp {
    qint32 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const FileStamp &) const = default;
};

// None when the status cannot be read (no such file).
std::optional<FileStamp> fileStamp(const QString &path);

} // namespace voxlane::storefiles

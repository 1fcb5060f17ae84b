#pragma once

#include "SessionStoreError.h"
#include "SessionStoreFiles.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace voxlane {

// A session folder that is a symbolic link is never listed, read or written through, wherever it
// leads: this refuses it (a file-system error naming the folder, logged once per folder and
// run) and lets every other entry pass. Any thread.
SessionStoreStatus refuseLinkedSessionFolder(const QString &folder);

// Writes the file `name` of the session folder `folder` (made 0700 when missing) atomically and
// private (writeFileAtomicallyIn), through the folder that was checked: the folder is opened
// without following a link, refused as refuseLinkedSessionFolder refuses it, and the file is
// written relative to what was opened. A folder swapped for a link at any moment is never
// written through. Any thread.
SessionStoreStatus writeInSessionFolder(const QString &folder, const QByteArray &name, const QByteArray &data);
// Rewrites the file `name` of the session folder `folder` through the folder that was checked:
// `edit` is handed its bytes, read relative to the folder opened without following a link, and
// returns what replaces them (written as writeInSessionFolder writes, into the same opened folder)
// or none to leave the file as it is. A missing folder or file is no failure, and edit is not
// called; a folder that is a link is refused. Any thread.
using SessionFileEdit = std::function<SessionStoreResult<std::optional<QByteArray>>(const QByteArray &bytes)>;
SessionStoreStatus rewriteInSessionFolder(const QString &folder, const QByteArray &name, const SessionFileEdit &edit);
// The session folder `folder` opened without following a link (a descriptor for the caller to
// close), for work that reads and changes several of its files through what was checked; -1 when
// it is missing, not a folder, or a link (then `isLink`).
int openCheckedSessionFolder(const QString &folder, bool &isLink);
// The stamp and the bytes of the file `name` of an opened session folder, never through a link;
// none when it cannot be read.
std::optional<storefiles::FileStamp> fileStampIn(int folderFd, const QByteArray &name);
std::optional<QByteArray> readFileIn(int folderFd, const QByteArray &name);
// The regular file `name` of an opened session folder opened for reading, never through a link: a
// descriptor for the caller to close, or -1.
int openFileIn(int folderFd, const QByteArray &name);
// Appends `data` to the file `name` of the existing session folder `folder` (created 0600 when
// missing), through the folder that was checked and never through a link, and makes it durable.
// Only while the file holds exactly `expectedSize` bytes: false, nothing written, when it holds
// another amount (someone else changed it). A failed write takes back what it wrote. Any thread.
SessionStoreResult<bool> appendInSessionFolder(const QString &folder, const QByteArray &name, const QByteArray &data,
                                               qint64 expectedSize);
// Removes the file `name` of the session folder `folder` the same way: through the folder that was
// checked, never through a link. A missing folder or file is no failure.
SessionStoreStatus removeInSessionFolder(const QString &folder, const QByteArray &name);

} // namespace voxlane

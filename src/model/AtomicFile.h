#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace voxlane {

// Who may read a file written: the program's own files are the user's alone (0600, missing
// folders made 0700); a file the user exports somewhere gets what the umask gives (an existing
// file keeps its permissions).
enum class FileAccess { ownerOnly, asUmaskAllows };

// The one way Voxlane writes a stored file: the bytes go to a temporary file beside the target
// (created with the target's access, so a private file is never readable by others, not even
// empty), made durable, which then replaces the target only when everything was written. A failed
// write leaves the previous file as it was. Creates missing parent folders. Fails with the error
// text. Any thread; two writers of the same path must be serialised by their owner.
Result<void, QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                          FileAccess access = FileAccess::ownerOnly);
// The same for the entry `name` of the open folder `folderFd`: the temporary file and the rename
// stay inside that folder whatever happens to the path it was opened by, and neither the target
// nor the temporary file is ever written through a link.
Result<void, QString> writeFileAtomicallyIn(int folderFd, const QByteArray &name, const QByteArray &data,
                                            FileAccess access = FileAccess::ownerOnly);

// A write killed between its temporary file and the rename leaves the temporary file behind, named
// after the target with "." and six ASCII letters appended ("session.json.AbCdEf"). These remove
// such leftovers: regular files only (never a link or a folder) whose name is exactly that of a
// target with the suffix. Call them only while nothing writes those targets (when their owner
// opens). They return the paths removed; what cannot be removed stays, to be tried next time.
//
// In a folder, for every target name that isOurFile accepts.
QStringList removeInterruptedWritesIn(const QString &folder, const std::function<bool(QStringView)> &isOurFile);
// The same in the open folder `folderFd`: listed and removed relative to it, never through a link,
// whatever happens to its path meanwhile; `folder` only names the paths returned.
QStringList removeInterruptedWritesAt(int folderFd, const QString &folder, const std::function<bool(QStringView)> &isOurFile);
// Beside one file, for that file.
QStringList removeInterruptedWritesOf(const QString &path);

} // namespace voxlane

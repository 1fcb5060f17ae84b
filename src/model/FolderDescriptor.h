#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

#include <sys/stat.h>

namespace voxlane {

// An open folder, used to act on its entries by name without ever resolving a path again: what
// is removed, read or written through it stays inside the folder even when a name in the path is
// swapped for a symbolic link meanwhile. Move-only; closes the descriptor when destroyed.
class FolderDescriptor
{
public:
    // Why a folder could not be opened.
    enum class Refusal {
        Missing,      // no such entry (or a component of its path is missing)
        Link,         // the entry itself is a symbolic link
        NotAFolder,   // a file, a pipe, …
        NotOurs,      // owned by another user
        Unreadable,   // any other error; errorText tells
    };

    FolderDescriptor() = default;
    ~FolderDescriptor();
    FolderDescriptor(FolderDescriptor &&other) noexcept;
    FolderDescriptor &operator=(FolderDescriptor &&other) noexcept;
    FolderDescriptor(const FolderDescriptor &) = delete;
    FolderDescriptor &operator=(const FolderDescriptor &) = delete;

    struct Opened;
    // Opens the folder at `path` (its last component is never followed). With `create` a missing
    // last component is made 0700 first; with `makePrivate` an existing one is set to 0700.
    static Opened open(const QString &path, bool create = false, bool makePrivate = false);
    // The same for the entry `name` of this folder.
    Opened openChild(const QByteArray &name, bool create = false, bool makePrivate = false) const;
    // The folder `relativePath` ("audio/<run>", "." for the folder itself) below the folder at
    // `path`, opened one name at a time, none of them followed. With `create` each missing folder
    // is made (0700) and those below `path` are made the user's alone.
    static Opened openBelow(const QString &path, const QString &relativePath, bool create = false);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Whether the entry `name` of `parent` (or the path, when parent is null) is still this folder
    // and not something swapped in for it.
    bool isStillAt(const QString &path) const;
    bool isStillAt(const FolderDescriptor &parent, const QByteArray &name) const;

    // The names of the entries, "." and ".." left out; none when the folder cannot be read.
    QList<QByteArray> entryNames() const;
    // Removes the entry `name`: a file, link, pipe or socket is unlinked (a link itself, never
    // what it points to); a folder is emptied through descriptors and then removed. Returns
    // whether the entry is gone.
    bool removeEntry(const QByteArray &name) const;
    // The whole content of the regular file `name` (never through a link, never a pipe or a
    // folder), when it is not larger than maximumSize.
    std::optional<QByteArray> readFile(const QByteArray &name, qint64 maximumSize) const;
    // Replaces the entry `name` with a new file of `mode` holding `data`, written to a temporary
    // entry of this folder and renamed over it. Fails with the error text.
    Result<void, QString> writeFileAtomically(const QByteArray &name, const QByteArray &data, mode_t mode = 0600) const;
    // The same with the file's bytes given in parts, written one after the other (never joined).
    Result<void, QString> writeFileAtomically(const QByteArray &name, const QList<QByteArrayView> &parts,
                                              mode_t mode = 0600) const;

private:
    explicit FolderDescriptor(int fd) : m_fd(fd) {}
    static Opened openAt(int parentFd, const QByteArray &name, bool create, bool makePrivate);

    int m_fd = -1;
};

struct FolderDescriptor::Opened
{
    FolderDescriptor folder;
    std::optional<Refusal> refusal; // none when folder is open
    QString errorText;              // the system's text of the error behind the refusal
};

} // namespace voxlane

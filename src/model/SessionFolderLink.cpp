/*
 * Reads and changes files of a session folder through a descriptor of that folder, so that a link
 * in the folder's place is refused and a later swap of the path cannot redirect the work. Each
 * operation that takes a path first goes through openSessionFolder(), which opens the parent and
 * then the folder itself without following a link, and then addresses the file by name relative to
 * the result. The functions that take a folderFd continue from the descriptor
 * openCheckedSessionFolder() hands out. A missing folder is created only for
 * writeInSessionFolder(); elsewhere it counts as nothing to do.
 */
#include "SessionFolderLink.h"

#include "AtomicFile.h"
#include "FileStatusStamp.h"
#include "PrivateFiles.h"
#include "SessionStoreFiles.h"
#include "SessionStoreLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace voxlane {

namespace {

SessionStoreStatus linkRefusal(const QString &folder)
{
    // Lasts for the whole process, so that a link met again and again is logged once, while the
    // error is returned each time.
    static std::mutex mutex;
    static QSet<QString> logged; // guarded by mutex: the links reported so far
    {
        std::lock_guard lock(mutex);
        if (!logged.contains(folder)) {
            logged.insert(folder);
            qCWarning(lcSessionStore) << "a session folder that is a symbolic link is neither listed, read nor written:"
                                      << folder;
        }
    }
    return SessionStoreError::fileSystem(QStringLiteral("セッションフォルダがシンボリックリンクのため使用できません: ")
                                         + QDir::toNativeSeparators(folder));
}

SessionStoreStatus writeFailure(const QString &path, const QString &reason)
{
    return SessionStoreError::fileSystem(QStringLiteral("保存できません: %1 (%2)").arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

SessionStoreStatus refuseLinkedSessionFolder(const QString &folder)
{
    if (storefiles::entryKind(folder) != storefiles::EntryKind::link)
        return storeSuccess();
    return linkRefusal(folder);
}

namespace {

// The session folder opened below the store's root (whose path may lead through a link of the
// user's), never through a link itself; created 0700 first when asked. The descriptor, or why not.
struct OpenedSessionFolder
{
    // Three outcomes: a descriptor of 0 or more; -1 with an error in status; or -1 with status
    // still a success, which means that the folder does not exist and was not to be created.
    int fd = -1;
    SessionStoreStatus status;
    ~OpenedSessionFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void openSessionFolder(const QString &folder, bool create, OpenedSessionFolder &opened)
{
    const QFileInfo info(folder);
    const QString root = info.absolutePath();
    if (create && !makePrivateFolderPath(root)) {
        opened.status = SessionStoreError::fileSystem(QStringLiteral("フォルダを作成できません: %1").arg(QDir::toNativeSeparators(root)));
        return;
    }
    // Links are followed here, unlike for the folder itself below, because the store's root may be
    // reached through one.
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        opened.status = writeFailure(root, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    // An existing entry is fine at this point; whether it is a real folder is settled by the
    // openat() below.
    if (create && ::mkdirat(rootFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        ::close(rootFd);
        opened.status = writeFailure(folder, QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    opened.fd = ::openat(rootFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept before close(), which may overwrite errno.
    const int error = errno;
    ::close(rootFd);
    if (opened.fd >= 0)
        return;
    // With O_DIRECTORY the system may report a link as "not a directory" instead of ELOOP, so the
    // entry is looked at as well. ENOENT without create leaves status a success.
    if (error == ELOOP || storefiles::entryKind(folder) == storefiles::EntryKind::link)
        opened.status = linkRefusal(folder);
    else if (error != ENOENT || create)
        opened.status = writeFailure(folder, QString::fromLocal8Bit(std::strerror(error)));
}

// Opens the regular file `name` of the folder open as folderFd for reading, never through a link:
// its descriptor, or minus the error that stopped it (ENOENT when there is no such file, EINVAL
// when it is not a regular file). `size` is its size then.
int openRegularFileAt(int folderFd, const QByteArray &name, qint64 &size)
{
    // O_NONBLOCK keeps the open from waiting when the name belongs to a pipe; the check of the
    // opened file then turns it away with EINVAL.
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    size = qint64(status.st_size);
    return fd;
}

// Reads the regular file `name` of the folder open as folderFd, never through a link. 0, or the
// error that stopped it (ENOENT when there is no such file, EINVAL when it is not a regular file).
int readRegularFileIn(int folderFd, const QByteArray &name, QByteArray &bytes)
{
    qint64 size = 0;
    const int fd = openRegularFileAt(folderFd, name, size);
    if (fd < 0)
        return -fd;
    // The size is only a hint for the allocation. The loop reads until end of file, so a file that
    // grew or shrank meanwhile is still read to its end.
    bytes.reserve(qsizetype(size));
    int error = 0;
    char chunk[65536];
    while (error == 0) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0)
            bytes.append(chunk, qsizetype(got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
            error = errno;
    }
    ::close(fd);
    return error;
}

} // namespace

SessionStoreStatus writeInSessionFolder(const QString &folder, const QByteArray &name, const QByteArray &data)
{
    OpenedSessionFolder opened;
    openSessionFolder(folder, true, opened);
    if (opened.fd < 0)
        return opened.status;
    // Relative to what was opened: what is written is what was checked.
    const Result<void, QString> written = writeFileAtomicallyIn(opened.fd, name, data);
    if (!written)
        return writeFailure(folder + u'/' + QFile::decodeName(name), written.error());
    return storeSuccess();
}

SessionStoreStatus rewriteInSessionFolder(const QString &folder, const QByteArray &name, const SessionFileEdit &edit)
{
    OpenedSessionFolder opened;
    // Without create, a missing folder gives -1 and a success status, so the edit is not called
    // and nothing is written.
    openSessionFolder(folder, false, opened);
    if (opened.fd < 0)
        return opened.status;
    const QString path = folder + u'/' + QFile::decodeName(name);
    const auto readFailure = [&path](int error) {
        return SessionStoreError::fileSystem(QStringLiteral("ファイルを読み込めません: %1 (%2)")
                                                 .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
    };
    QByteArray bytes;
    // A missing file is likewise a success without calling edit.
    if (const int error = readRegularFileIn(opened.fd, name, bytes); error != 0)
        return error == ENOENT ? storeSuccess() : readFailure(error);

    // The edit can fail, which ends the call with its error, or return no bytes, which leaves the
    // file untouched.
    const SessionStoreResult<std::optional<QByteArray>> replacement = edit(bytes);
    if (!replacement)
        return replacement.error();
    if (!replacement.value())
        return storeSuccess();
    // Into the folder the bytes came from.
    const Result<void, QString> written = writeFileAtomicallyIn(opened.fd, name, *replacement.value());
    if (!written)
        return writeFailure(path, written.error());
    return storeSuccess();
}

int openCheckedSessionFolder(const QString &folder, bool &isLink)
{
    OpenedSessionFolder opened;
    openSessionFolder(folder, false, opened);
    // A missing folder leaves status a success and so is not reported as a link; for other
    // failures the entry is looked at again.
    isLink = opened.fd < 0 && !opened.status.ok() && storefiles::entryKind(folder) == storefiles::EntryKind::link;
    // Takes the descriptor out of opened, whose destructor would otherwise close it. The caller
    // has to close it; -1 means that there is none.
    return std::exchange(opened.fd, -1);
}

std::optional<storefiles::FileStamp> fileStampIn(int folderFd, const QByteArray &name)
{
    struct stat status {};
    // A link is examined itself rather than its target, so it yields no stamp, just like a folder
    // or a missing file.
    if (::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return storefiles::fileStampOf(status);
}

int openFileIn(int folderFd, const QByteArray &name)
{
    qint64 size = 0;
    // Folds each negative error into -1: -13 becomes -1, while descriptor 7 stays 7. The caller
    // closes the descriptor.
    return std::max(openRegularFileAt(folderFd, name, size), -1);
}

// A missing file and a failed read both give none; an empty file gives an empty array.
std::optional<QByteArray> readFileIn(int folderFd, const QByteArray &name)
{
    QByteArray bytes;
    if (readRegularFileIn(folderFd, name, bytes) != 0)
        return std::nullopt;
    return bytes;
}

SessionStoreResult<bool> appendInSessionFolder(const QString &folder, const QByteArray &name, const QByteArray &data,
                                               qint64 expectedSize)
{
    OpenedSessionFolder opened;
    openSessionFolder(folder, false, opened);
    if (opened.fd < 0) {
        if (!opened.status.ok())
            return opened.status.error();
        return false; // no folder: nothing to append to
    }
    const QString path = folder + u'/' + QFile::decodeName(name);
    // Creates the file when missing; being empty, it passes the size check below only when
    // expectedSize is 0.
    const int fd = ::openat(opened.fd, name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return writeFailure(path, QString::fromLocal8Bit(std::strerror(errno))).error();
    // For use after the size check only, where the file was expectedSize long. If 30 of 50 bytes
    // went onto a file of 100, it is cut back towards 100 so that no partial record stays.
    const auto failed = [&](int error) -> SessionStoreResult<bool> {
        (void)::ftruncate(fd, expectedSize);
        ::close(fd);
        return writeFailure(path, QString::fromLocal8Bit(std::strerror(error))).error();
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Does not use failed(): the size is still unknown here, and truncating could cut into
        // existing content.
        const int error = errno;
        ::close(fd);
        return writeFailure(path, QString::fromLocal8Bit(std::strerror(error))).error();
    }
    // False without an error tells the caller that the file is not in the state it assumed and
    // that nothing was appended.
    if (!S_ISREG(status.st_mode) || status.st_size != expectedSize) {
        ::close(fd);
        return false;
    }
    qint64 written = 0;
    // write() may take fewer bytes than asked, so the rest is offered again. A step of 0 is
    // treated as an I/O error, since it would otherwise loop for ever.
    while (written < data.size()) {
        const ssize_t step = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return failed(step < 0 ? errno : EIO);
        written += step;
    }
    // Success is reported only once the data has been flushed to the storage device.
    if (::fdatasync(fd) != 0)
        return failed(errno);
    if (::close(fd) != 0)
        return writeFailure(path, QString::fromLocal8Bit(std::strerror(errno))).error();
    return true;
}

SessionStoreStatus removeInSessionFolder(const QString &folder, const QByteArray &name)
{
    OpenedSessionFolder opened;
    openSessionFolder(folder, false, opened);
    // A missing folder returns a success here, as does a missing file below: what was to be
    // removed is already gone.
    if (opened.fd < 0)
        return opened.status;
    if (::unlinkat(opened.fd, name.constData(), 0) != 0 && errno != ENOENT)
        return SessionStoreError::fileSystem(QStringLiteral("削除できません: %1 (%2)")
                                                 .arg(QDir::toNativeSeparators(folder + u'/' + QFile::decodeName(name)),
                                                      QString::fromLocal8Bit(std::strerror(errno))));
    return storeSuccess();
}

} // namespace voxlane

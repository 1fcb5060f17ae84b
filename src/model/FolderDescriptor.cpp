/*
 * Holds a folder open and lists, reads, writes and removes its entries relative to that
 * descriptor, so swapping the folder's path does not redirect the work. The public ways of opening
 * all end in openAt, which refuses links, non-folders and folders of another user. Removal runs
 * through removeAt and emptyFolder, which call each other down the tree and share a Removal that
 * collects folders too deep to descend into. Failing system calls report through errno, so it has
 * to be used or saved before the next call that may change it.
 */
#include "FolderDescriptor.h"

#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace voxlane {

namespace {

// Folders are emptied holding one descriptor per level; a folder nested deeper than this is moved
// up into the top folder and emptied from there, so any depth takes a bounded number of them.
constexpr int maximumHeldDepth = 24;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    // Inode numbers are unique within one device only, so both must match. A held descriptor keeps
    // its inode from being reused for another folder meanwhile.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray suffix(6, 'a');
    for (char &c : suffix)
        c = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return suffix;
}

std::optional<QList<QByteArray>> namesIn(int fd)
{
    // Opening "." anew gives a read position of its own. A dup of fd would share the position, and
    // a second listing would start where the first one ended.
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return std::nullopt;
    DIR *folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return std::nullopt;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(folder);
    return names;
}

// One removal below a top folder: the folders moved up into it, still to be removed.
struct Removal
{
    int topFd;
    QList<QByteArray> movedUp;
};

bool removeAt(int folderFd, const QByteArray &name, int depth, Removal &removal);

void emptyFolder(int fd, int depth, Removal &removal)
{
    // Entries put in while it is emptied are taken too, a few rounds at most.
    for (int round = 0; round < 3; ++round) {
        // The names are collected and the listing closed before anything is removed, so the
        // recursion holds no listing open.
        const std::optional<QList<QByteArray>> names = namesIn(fd);
        if (!names || names->isEmpty())
            return;
        for (const QByteArray &name : *names)
            removeAt(fd, name, depth, removal);
    }
}

// `depth` is how far folderFd lies below the top folder.
bool removeAt(int folderFd, const QByteArray &name, int depth, Removal &removal)
{
    // unlinkat without flags does not remove a folder here: a file or link goes at once, and a
    // folder comes back as EISDIR (Linux) or EPERM (POSIX). An entry already gone counts as
    // removed.
    if (::unlinkat(folderFd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // In a chain of 30 nested folders, those at depth 0 to 23 are opened one inside the other. The
    // one at depth 24 is renamed into the top folder together with the 5 below it, and removeEntry
    // later starts on it at depth 0.
    if (depth >= maximumHeldDepth) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray movedName = ".removing-" + randomSuffix();
            // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of replacing that
            // entry; another random name is then tried, 8 at most.
            if (::renameat2(folderFd, name.constData(), removal.topFd, movedName.constData(), RENAME_NOREPLACE) == 0) {
                removal.movedUp.append(movedName);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
    const int inner = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
        // Swapped for a link or a file since the first try: that entry itself goes.
        if (errno == ELOOP || errno == ENOTDIR)
            return ::unlinkat(folderFd, name.constData(), 0) == 0 || errno == ENOENT;
        return errno == ENOENT;
    }
    emptyFolder(inner, depth + 1, removal);
    ::close(inner);
    // This works on an empty folder only: if something inside could not be removed, it fails and
    // the folder stays.
    if (::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    if (errno == ENOTDIR) // swapped for a link meanwhile: the link goes, never what it points to
        return ::unlinkat(folderFd, name.constData(), 0) == 0 || errno == ENOENT;
    return false;
}

} // namespace

FolderDescriptor::~FolderDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The moved-from object is left with -1, so the descriptor is closed once, by its new owner.
FolderDescriptor::FolderDescriptor(FolderDescriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderDescriptor &FolderDescriptor::operator=(FolderDescriptor &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderDescriptor::Opened FolderDescriptor::open(const QString &path, bool create, bool makePrivate)
{
    return openAt(AT_FDCWD, QFile::encodeName(path), create, makePrivate);
}

FolderDescriptor::Opened FolderDescriptor::openChild(const QByteArray &name, bool create, bool makePrivate) const
{
    return openAt(m_fd, name, create, makePrivate);
}

FolderDescriptor::Opened FolderDescriptor::openBelow(const QString &path, const QString &relativePath, bool create)
{
    Opened opened = open(path, create, false);
    for (const QString &name : relativePath.split(u'/', Qt::SkipEmptyParts)) {
        if (!opened.folder.isOpen())
            break;
        if (name == QLatin1StringView("."))
            continue;
        if (name == QLatin1StringView("..")) { // never above `path`
            opened.folder = FolderDescriptor();
            opened.refusal = Refusal::Unreadable;
            opened.errorText = errorText(EINVAL);
            break;
        }
        // The child is opened through the parent's descriptor before the assignment closes the
        // parent, so no more than two are open at a time. A refusal leaves the folder closed,
        // which ends the loop on the next round.
        opened = opened.folder.openChild(QFile::encodeName(name), create, create);
    }
    return opened;
}

FolderDescriptor::Opened FolderDescriptor::openAt(int parentFd, const QByteArray &name, bool create, bool makePrivate)
{
    Opened result;
    // EEXIST is no failure: the entry may be a folder from before or one made by another process
    // just now, and the open below finds out what it is.
    if (create && ::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        result.refusal = errno == ENOENT ? Refusal::Missing : Refusal::Unreadable;
        result.errorText = errorText(errno);
        return result;
    }
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // fstatat may overwrite errno, and the first error is needed beside its answer to choose
        // the refusal: with O_DIRECTORY a link can give ENOTDIR just as a plain file does.
        const int error = errno;
        struct stat status {};
        const bool exists = ::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        // ELOOP, or ENOTDIR with a folder there now, is what a link in its place gives, also
        // when it was swapped away since.
        if (error == ELOOP || (exists && S_ISLNK(status.st_mode)) || (error == ENOTDIR && exists && S_ISDIR(status.st_mode)))
            result.refusal = Refusal::Link;
        else if (!exists && error == ENOENT)
            result.refusal = Refusal::Missing;
        else if (exists && !S_ISDIR(status.st_mode))
            result.refusal = Refusal::NotAFolder;
        else
            result.refusal = Refusal::Unreadable;
        result.errorText = errorText(error);
        return result;
    }
    // From here on the object owns fd, so the early returns below close it.
    FolderDescriptor folder(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.refusal = Refusal::Unreadable;
        result.errorText = errorText(errno);
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        result.refusal = Refusal::NotOurs;
        result.errorText = errorText(EPERM);
        return result;
    }
    // Only a mode with rights for group or others is changed: 0755 becomes 0700, while 0500 stays.
    if (makePrivate && (status.st_mode & 077) != 0)
        ::fchmod(fd, status.st_mode & 0700);
    result.folder = std::move(folder);
    return result;
}

bool FolderDescriptor::isStillAt(const QString &path) const
{
    struct stat held {}, named {};
    // lstat, not stat: a link that leads to this same folder does not count as the folder still
    // being there.
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0
        && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && S_ISDIR(named.st_mode)
        && sameEntry(held, named);
}

bool FolderDescriptor::isStillAt(const FolderDescriptor &parent, const QByteArray &name) const
{
    struct stat held {}, named {};
    return m_fd >= 0 && parent.m_fd >= 0 && ::fstat(m_fd, &held) == 0
        && ::fstatat(parent.m_fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode)
        && sameEntry(held, named);
}

QList<QByteArray> FolderDescriptor::entryNames() const
{
    if (m_fd < 0)
        return {};
    return namesIn(m_fd).value_or(QList<QByteArray>());
}

bool FolderDescriptor::removeEntry(const QByteArray &name) const
{
    // The name must be a single entry of this folder: a slash would let it reach into other
    // folders, and ".." names the parent.
    if (m_fd < 0 || name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return false;
    Removal removal{m_fd, {}};
    bool removed = removeAt(m_fd, name, 0, removal);
    // What was too deep for the held descriptors was moved up here: each is taken in turn (and
    // may move up more of itself).
    while (!removal.movedUp.isEmpty())
        removeAt(m_fd, removal.movedUp.takeLast(), 0, removal);
    return removed;
}

std::optional<QByteArray> FolderDescriptor::readFile(const QByteArray &name, qint64 maximumSize) const
{
    if (m_fd < 0)
        return std::nullopt;
    // O_NONBLOCK keeps the open from waiting for a writer when the entry is a pipe; the S_ISREG
    // check then turns it away.
    const int fd = ::openat(m_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumSize) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // The size is checked again while reading, since the file may grow after fstat. With a
        // limit of 20000, a first read of 16384 passes, and a second of 5000 would make 21384 and
        // gives none.
        if (count < 0 || data.size() + count > maximumSize) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        data.append(buffer, count);
    }
    ::close(fd);
    return data;
}

Result<void, QString> FolderDescriptor::writeFileAtomically(const QByteArray &name, const QByteArray &data,
                                                            mode_t mode) const
{
    return writeFileAtomically(name, QList<QByteArrayView>{data}, mode);
}

Result<void, QString> FolderDescriptor::writeFileAtomically(const QByteArray &name, const QList<QByteArrayView> &parts,
                                                            mode_t mode) const
{
    if (m_fd < 0)
        return errorText(EBADF);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = '.' + name + '.' + randomSuffix();
        fd = ::openat(m_fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errorText(errno);
    // The error is passed in by value because close and unlinkat may change errno.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlinkat(m_fd, temporary.constData(), 0);
        return Result<void, QString>(errorText(error));
    };
    // The umask may have taken bits away from the mode given to openat; fchmod sets it in full.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    for (const QByteArrayView part : parts) {
        const char *cursor = part.data();
        qint64 remaining = part.size();
        while (remaining > 0) {
            const ssize_t written = ::write(fd, cursor, size_t(remaining));
            if (written < 0 && errno == EINTR)
                continue;
            // A write may take only part of the bytes, so the cursor moves on by what was taken. A
            // count of 0 is reported as EIO, since retrying it could loop forever.
            if (written <= 0)
                return fail(written < 0 ? errno : EIO);
            cursor += written;
            remaining -= written;
        }
    }
    // `fail` is not used from here on: it would close the descriptor a second time, when its
    // number may already belong to another file of the process.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(m_fd, temporary.constData(), 0);
        return errorText(error);
    }
    // The rename replaces the entry in one step, so a reader opening `name` gets the old file or
    // the complete new one.
    if (::renameat(m_fd, temporary.constData(), m_fd, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(m_fd, temporary.constData(), 0);
        return errorText(error);
    }
    return {};
}

} // namespace voxlane

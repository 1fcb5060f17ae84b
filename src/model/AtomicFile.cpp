/*
 * Replaces a file's contents in one step and clears away what interrupted replacements leave
 * behind. A write by path makes the folder, opens it and hands over to the descriptor-based write,
 * which fills a temporary file, syncs it, links it under a name if it has none and renames it over
 * the target. The cleanup recognises leftovers by the suffix that temporaryNameFor builds, so the
 * two must change together.
 */
#include "AtomicFile.h"

#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace voxlane {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "<name>." and six ASCII letters, as removeInterruptedWritesIn knows them.
QByteArray temporaryNameFor(const QByteArray &name)
{
    // sizeof counts the closing NUL, so 53 - 1 = 52 letters remain and bounded(52) yields an index
    // from 0 to 51.
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray temporary = name + '.';
    for (int i = 0; i < 6; ++i)
        temporary += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return temporary;
}

// write may take only part of the data: of 10 bytes with 4 accepted, the cursor moves on by 4 and
// the loop goes round for the other 6. A call interrupted by a signal is repeated, and empty data
// succeeds without a call. On false, errno holds the reason.
bool writeAll(int fd, const QByteArray &data)
{
    const char *cursor = data.constData();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, cursor, std::size_t(remaining));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A zero return sets no errno, so one is supplied; the caller reports errno and would
            // otherwise show a stale one.
            if (written == 0)
                errno = EIO;
            return false;
        }
        cursor += written;
        remaining -= written;
    }
    return true;
}

} // namespace

Result<void, QString> writeFileAtomicallyIn(int folderFd, const QByteArray &name, const QByteArray &data,
                                            FileAccess access)
{
    if (folderFd < 0 || name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return errorText(EINVAL);
    // A private file is created private; a user's export gets what the umask gives, or keeps the
    // permissions of the file it replaces.
    mode_t mode = 0600;
    // Set only when the bits of an existing regular file were read. openat filters the mode
    // through the umask, so 0640 under umask 077 would come out as 0600 without the later fchmod.
    bool keepMode = false;
    if (access == FileAccess::asUmaskAllows) {
        mode = 0666;
        struct stat existing {};
        if (::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
            mode = existing.st_mode & 07777;
            keepMode = true;
        }
    }
    // An unnamed file (O_TMPFILE) is invisible until it is linked in just before the rename, so
    // a store opened meanwhile never takes a write under way for the leftover of an interrupted
    // one. Where the file system or /proc cannot do that, a named temporary file is written.
    static const bool canLinkUnnamed = ::access("/proc/self/fd", X_OK) == 0;
    QByteArray temporary;
    bool named = false;
    int fd = canLinkUnnamed ? ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
    const bool unnamed = fd >= 0;
    // O_EXCL refuses a name already taken, even by a link, so only EEXIST is worth another random
    // name; other errors end the loop.
    for (int attempt = 0; !unnamed && attempt < 8 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(name);
        fd = ::openat(folderFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
        named = fd >= 0;
    }
    if (fd < 0)
        return errorText(errno);
    // Takes the error by value, before close and unlinkat can overwrite errno. `named` tells
    // whether there is a directory entry to remove; a file never linked in vanishes with its
    // descriptor.
    const auto fail = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        if (named)
            ::unlinkat(folderFd, temporary.constData(), 0);
        return Result<void, QString>(errorText(error));
    };
    if (keepMode && ::fchmod(fd, mode) != 0)
        return fail(errno);
    if (!writeAll(fd, data))
        return fail(errno);
    // On the disk before it takes the target's place: a power cut leaves the old file or the new.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return fail(errno);
    // renameat needs a source name, so the unnamed file gets one now. The entry under /proc is a
    // symbolic link to the open file, hence AT_SYMLINK_FOLLOW; linkat does not replace an existing
    // name, hence the retries.
    if (unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int attempt = 0; attempt < 8 && !named; ++attempt) {
            temporary = temporaryNameFor(name);
            named = ::linkat(AT_FDCWD, self.constData(), folderFd, temporary.constData(), AT_SYMLINK_FOLLOW) == 0;
            if (!named && errno != EEXIST)
                break;
        }
        if (!named)
            return fail(errno);
    }
    const int closed = ::close(fd);
    // Cleared before the result is checked, so that fail does not close the same descriptor twice.
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0)
        return fail(errno);
    return {};
}

Result<void, QString> writeFileAtomically(const QString &path, const QByteArray &data, FileAccess access)
{
    const QFileInfo info(path);
    const bool ownerOnly = access == FileAccess::ownerOnly;
    if (!(ownerOnly ? makePrivateFolderPath(info.absolutePath()) : QDir().mkpath(info.absolutePath())))
        return QStringLiteral("フォルダを作成できません: %1").arg(info.absolutePath());
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return QStringLiteral("%1: %2").arg(info.absolutePath(), errorText(errno));
    Result<void, QString> written = writeFileAtomicallyIn(folder, QFile::encodeName(info.fileName()), data, access);
    ::close(folder);
    if (!written)
        return QStringLiteral("%1: %2").arg(path, written.error());
    return {};
}

namespace {

// The temporary file is named "<target>.XXXXXX", each X an ASCII letter.
constexpr qsizetype temporarySuffixLength = 7;

bool hasTemporarySuffix(QStringView name)
{
    // In "session.json.AbCdEf", 19 characters long, the dot must stand at index 12. A name of 7
    // characters or fewer is refused because nothing would remain as the target's name.
    if (name.size() <= temporarySuffixLength || name[name.size() - temporarySuffixLength] != u'.')
        return false;
    for (const QChar c : name.last(temporarySuffixLength - 1)) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

bool isRegularFile(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

QStringList removeInterruptedWritesIn(const QString &folder, const std::function<bool(QStringView)> &isOurFile)
{
    QStringList removed;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!hasTemporarySuffix(name) || !isOurFile(QStringView(name).chopped(temporarySuffixLength)))
            continue;
        const QString path = folder + u'/' + name;
        if (isRegularFile(path) && QFile::remove(path))
            removed.append(path);
    }
    return removed;
}

QStringList removeInterruptedWritesAt(int folderFd, const QString &folder, const std::function<bool(QStringView)> &isOurFile)
{
    QStringList removed;
    // closedir also closes the descriptor the stream was made from, so a duplicate spares the
    // caller's. The two share one read position, which is why the listing is rewound first.
    const int listed = folderFd >= 0 ? ::dup(folderFd) : -1;
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return removed;
    }
    ::rewinddir(entries);
    while (const dirent *entry = ::readdir(entries)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!hasTemporarySuffix(name) || !isOurFile(QStringView(name).chopped(temporarySuffixLength)))
            continue;
        struct stat status {};
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && ::unlinkat(folderFd, entry->d_name, 0) == 0)
            removed.append(folder + u'/' + name);
    }
    ::closedir(entries);
    return removed;
}

QStringList removeInterruptedWritesOf(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The lambda refers to the local name, so it must not be kept beyond this call.
    return removeInterruptedWritesIn(info.absolutePath(), [&name](QStringView target) { return target == name; });
}

} // namespace voxlane

/*
 * Keeps folders and files readable by their owner alone, in two ways. One part creates missing
 * folders with private permissions from the start; the other walks existing trees and strips group
 * and other permissions. The walk works on open descriptors: each entry is opened relative to its
 * parent's descriptor, checked again, changed and then, for a folder, listed and descended into.
 * The changed paths gather in one list that is handed down through the recursion and returned to
 * the caller.
 */
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace voxlane {

Q_LOGGING_CATEGORY(lcPrivateFiles, "jp.fernhill-studios.voxlane.private-files")

namespace {

// Tightens the entry `name` of the open folder `parentFd` and, for a folder, what lies below it.
void tightenAt(int parentFd, const QByteArray &name, const QString &path, int depth, QStringList &changed)
{
    // Looked at without following links first, so that pipes and other special entries are never
    // opened and entries of another user are left out.
    struct stat status {};
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != ::geteuid())
        return;
    const bool folder = S_ISDIR(status.st_mode);
    if (!folder && !S_ISREG(status.st_mode))
        return; // links, pipes, sockets: left alone
    // O_NOFOLLOW refuses a link that took the name since the check above, and O_NONBLOCK keeps a
    // pipe put there from blocking the open.
    const int fd = ::openat(parentFd, name.constData(),
                            (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    // Checked again on what was opened: the name may have been swapped meanwhile.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == status.st_dev && opened.st_ino == status.st_ino
        && opened.st_uid == ::geteuid()) {
        const mode_t mode = opened.st_mode & 07777;
        // The mask only removes bits: a 0755 folder becomes 0700 and a 0644 file 0600, while a
        // 0500 folder stays 0500.
        const mode_t tightened = mode & (folder ? 07700 : 07600);
        if (tightened != mode && ::fchmod(fd, tightened) == 0) {
            changed.append(path);
            qCInfo(lcPrivateFiles).noquote() << "took the permissions of others away from" << path
                                             << QStringLiteral("(%1 -> %2)").arg(mode, 4, 8, QLatin1Char('0')).arg(tightened, 4, 8, QLatin1Char('0'));
        }
        if (folder && depth > 0) {
            // closedir() also closes the descriptor the stream was made from, so it gets a
            // duplicate; fd itself is still needed as the parent of the children below.
            if (DIR *entries = ::fdopendir(::dup(fd))) {
                QList<QByteArray> names;
                while (const dirent *entry = ::readdir(entries)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                        names.append(QByteArray(entry->d_name));
                }
                ::closedir(entries);
                for (const QByteArray &child : std::as_const(names))
                    tightenAt(fd, child, path + u'/' + QFile::decodeName(child), depth - 1, changed);
            }
        }
    }
    ::close(fd);
}

} // namespace

bool makePrivateFolderPath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    // Builds the path from the top: for /a/b/c it tries /a, /a/b and /a/b/c. EEXIST is the normal
    // answer for the upper folders.
    for (const QString &part : parts) {
        prefix += u'/' + part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported when a plain file has the name, so only this check tells whether a
    // folder is there. stat() follows links, so a link to a folder counts.
    struct stat status {};
    return ::stat(QFile::encodeName(absolute).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

QStringList tightenPrivateTree(const QString &root, int depth)
{
    QStringList changed;
    const QString absolute = QDir::cleanPath(QDir(root).absolutePath());
    // Split into parent and last name because tightenAt() takes an entry of an open folder:
    // /home/u/x gives /home/u and x, and /x gives / and x. The root folder itself has no parent
    // entry and is left alone.
    const qsizetype slash = absolute.lastIndexOf(u'/');
    if (slash < 0 || absolute == QStringLiteral("/"))
        return changed;
    const QString parent = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return changed;
    tightenAt(parentFd, QFile::encodeName(absolute.mid(slash + 1)), absolute, depth, changed);
    ::close(parentFd);
    return changed;
}

QList<PrivateTree> applicationPrivateTrees()
{
    QList<PrivateTree> trees;
    // Depth 5 just reaches the recordings: Voxlane has 5 left, SessionsV4 4, the session 3, audio
    // 2, the run 1 and the file 0.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Voxlane/SessionsV4/<session>/audio/<run>/<file>, and the dictionaries and the bridge.
    if (!data.isEmpty())
        trees.append({data + QStringLiteral("/Voxlane"), 5});
    const QString settings = QSettings().fileName();
    if (!settings.isEmpty() && QDir::isAbsolutePath(settings))
        trees.append({QFileInfo(settings).absolutePath(), 2});
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty())
        trees.append({cache, 3});
    return trees;
}

QStringList tightenApplicationFolders()
{
    QStringList changed;
    for (const PrivateTree &tree : applicationPrivateTrees())
        changed += tightenPrivateTree(tree.root, tree.depth);
    return changed;
}

} // namespace voxlane

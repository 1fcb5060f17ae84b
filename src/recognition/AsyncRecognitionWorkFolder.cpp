/*
 * Creates and removes one folder per recognition job below a common root. Creation works from the
 * outside in, parent, root, then job folder, and stops at the first failure it reports. Only the
 * root path is kept as state: the job's UUID alone yields the folder's path, so removal finds what
 * creation made.
 */
#include "AsyncRecognitionWorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace voxlane {

namespace {

FileRecognitionFailure folderFailure(const QString &path, const QString &reason)
{
    return FileRecognitionFailure::other(QStringLiteral("作業フォルダを用意できません: ") + path + QStringLiteral(" (")
                                         + reason + QLatin1Char(')'));
}

// Creates `path` 0700 when absent; accepts it only as a real folder of ours, without access for
// others.
Result<void, FileRecognitionFailure> ensurePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is not a failure yet; the checks below decide whether it can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return folderFailure(path, QString::fromLocal8Bit(strerror(errno)));
    struct stat info {};
    // lstat describes a link itself, not its target, so a link to a folder fails the directory
    // test.
    if (::lstat(native.constData(), &info) != 0)
        return folderFailure(path, QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return folderFailure(path, QStringLiteral("not a folder of this user"));
    // Any group or other bit triggers the tightening: 0755 & 077 leaves 055, so the mode becomes
    // 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return folderFailure(path, QString::fromLocal8Bit(strerror(errno)));
    return {};
}

} // namespace

QString AsyncRecognitionWorkFolder::defaultRoot()
{
    return QDir::tempPath() + QStringLiteral("/VoxlaneAsyncRecognition");
}

QString AsyncRecognitionWorkFolder::jobFolder(const QUuid &jobID) const
{
    return m_root + QLatin1Char('/') + jobID.toString(QUuid::WithoutBraces).toUpper();
}

FileRecognitionResult<QString> AsyncRecognitionWorkFolder::createJobFolder(const QUuid &jobID) const
{
    // Only the parent is left to mkpath; ensurePrivateFolder makes the root itself, with its mode
    // set at creation.
    if (!QDir().mkpath(QFileInfo(m_root).absolutePath()))
        return folderFailure(m_root, QStringLiteral("cannot create its parent"));
    if (auto ensured = ensurePrivateFolder(m_root); !ensured)
        return ensured.error();
    const QString folder = jobFolder(jobID);
    QDir(folder).removeRecursively();
    if (auto ensured = ensurePrivateFolder(folder); !ensured)
        return ensured.error();
    return folder;
}

void AsyncRecognitionWorkFolder::removeJobFolder(const QUuid &jobID) const
{
    QDir(jobFolder(jobID)).removeRecursively();
}

} // namespace voxlane

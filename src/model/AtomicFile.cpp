#include "AtomicFile.h"

#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace voxlane {

Result<void, QString> writeFileAtomically(const QString &path, const QByteArray &data, FileAccess access)
{
    const QFileInfo info(path);
    const bool ownerOnly = access == FileAccess::ownerOnly;
    if (!(ownerOnly ? makePrivateFolderPath(info.absolutePath()) : QDir().mkpath(info.absolutePath())))
        return QStringLiteral("フォルダを作成できません: %1").arg(info.absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The temporary file becomes the target: private before a byte is written.
    if (ownerOnly && ::fchmod(file.handle(), 0600) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return error;
    }
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

namespace {

// QSaveFile names its temporary file "<target>.XXXXXX", each X an ASCII letter.
constexpr qsizetype temporarySuffixLength = 7;

bool hasTemporarySuffix(QStringView name)
{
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

QStringList removeInterruptedWritesOf(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    return removeInterruptedWritesIn(info.absolutePath(), [&name](QStringView target) { return target == name; });
}

} // namespace voxlane

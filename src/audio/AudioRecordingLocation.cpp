/*
 * Derives the relative, final and partial paths of a recording and of its numbered segments by
 * rewriting file names; it creates and opens no file.
 */
#include "AudioRecordingLocation.h"

#include <QDir>
#include <QFileInfo>

namespace voxlane {

AudioRecordingLocation AudioRecordingLocation::inFolder(const QString &sessionFolder, const QString &relativePath)
{
    AudioRecordingLocation location;
    location.relativePath = relativePath;
    location.finalPath = QDir(sessionFolder).filePath(relativePath);
    const QFileInfo info(location.finalPath);
    // completeBaseName cuts at the last dot only, so "a.b.m4a" becomes "a.b.partial.m4a".
    location.partialPath = info.dir().filePath(info.completeBaseName() + QStringLiteral(".partial.") + info.suffix());
    return location;
}

AudioRecordingLocation AudioRecordingLocation::segment(std::int64_t k) const
{
    if (k < 2)
        return *this;
    // Four digits is the minimum width: 2 gives "-0002", 12345 gives "-12345".
    const QString suffix = QStringLiteral("-%1").arg(k, 4, 10, QLatin1Char('0'));
    const QFileInfo finalInfo(finalPath);
    const QString stem = finalInfo.completeBaseName();
    const QString ext = finalInfo.suffix();
    const QString name = stem + suffix + QLatin1Char('.') + ext;
    AudioRecordingLocation location;
    // Keeps the folder part, if any: for k = 2, "audio/A/S.m4a" becomes "audio/A/S-0002.m4a".
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    location.relativePath = slash >= 0 ? relativePath.left(slash + 1) + name : name;
    location.finalPath = finalInfo.dir().filePath(name);
    location.partialPath = finalInfo.dir().filePath(stem + suffix + QStringLiteral(".partial.") + ext);
    return location;
}

} // namespace voxlane

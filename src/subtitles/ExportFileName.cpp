/*
 * Derives proposed file names from a title, with exportFileName building on the base that
 * exportBaseFileName cleans.
 */
#include "subtitles/ExportFileName.h"

namespace voxlane {

namespace {

QString fallbackBaseName()
{
    return QStringLiteral("Voxlane認識結果");
}

} // namespace

QString exportBaseFileName(const QString &title)
{
    QString base = title;
    for (QChar &c : base) {
        if (c == u'/' || c == u':' || c == u'\n' || c == u'\r')
            c = u'-';
    }
    // Runs after the replacement, so a title of one line feed yields "-", not the fallback.
    base = base.trimmed();
    return base.isEmpty() ? fallbackBaseName() : base;
}

QString exportFileName(const QString &title, TranscriptExportFormat format)
{
    QString base = exportBaseFileName(title);
    const QString suffix = u'.' + fileExtension(format);
    while (base.endsWith(suffix, Qt::CaseInsensitive))
        base.chop(suffix.size());
    // A title such as ".txt" can be chopped to nothing, so the fallback is needed again.
    if (base.isEmpty())
        base = fallbackBaseName();
    return base + suffix;
}

} // namespace voxlane

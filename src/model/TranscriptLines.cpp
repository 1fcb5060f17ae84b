/*
 * Rebuilds a text line by line: breaks are unified first, then each line is trimmed as a view into
 * that copy and appended only if something is left.
 */
#include "TranscriptLines.h"

#include <QStringList>

namespace voxlane {

namespace {

bool isLineBlank(QChar c)
{
    // A tab is a control character, not a space separator, so it needs its own test.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedLine(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isLineBlank(line.at(begin)))
        ++begin;
    while (end > begin && isLineBlank(line.at(end - 1)))
        --end;
    return line.sliced(begin, end - begin);
}

} // namespace

QString normalizeTranscriptLines(const QString &text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    QString result;
    result.reserve(unified.size());
    for (const QStringView line : QStringView(unified).split(u'\n')) {
        const QStringView trimmed = trimmedLine(line);
        if (trimmed.isEmpty())
            continue;
        // The break goes before each kept line but the first, so none trails.
        if (!result.isEmpty())
            result.append(u'\n');
        result.append(trimmed);
    }
    return result;
}

} // namespace voxlane

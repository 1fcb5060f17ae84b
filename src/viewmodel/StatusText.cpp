/*
 * Flattens a status text to one line and measures it in grapheme clusters, so that an emoji of
 * several code units counts once.
 */
#include "StatusText.h"

#include "InputDefaults.h"

#include <QTextBoundaryFinder>

namespace voxlane {

namespace {

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder returns -1 past the end, so an empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

QString normalizedStatusText(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    result = result.trimmed();
    if (graphemeCount(result) <= statusTextCharacterLimit)
        return result;
    return leadingCharacters(result, statusTextCharacterLimit - 1) + QStringLiteral("…");
}

} // namespace voxlane

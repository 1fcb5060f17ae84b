/*
 * Splits text into grapheme clusters with Qt's boundary finder and tests text for being blank.
 */
#include "GraphemeClusters.h"

#include <QTextBoundaryFinder>

namespace voxlane {

QStringList graphemeClusters(const QString &text)
{
    QStringList clusters;
    if (text.isEmpty())
        return clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // After the last boundary comes -1. For e, a combining accent and a, the ends are 2 and 3: two
    // clusters.
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        if (end > start)
            clusters.append(text.sliced(start, end - start));
        start = end;
    }
    return clusters;
}

bool isBlankText(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace voxlane

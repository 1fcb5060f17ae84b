#include "InputDefaults.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace voxlane {

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count) {
        if (graphemes.toNextBoundary() < 0)
            return text;
        ++taken;
    }
    return text.left(graphemes.position());
}

QList<double> resampledWaveform(const QList<double> &samples, qsizetype count)
{
    if (count < 1)
        return {};
    const qsizetype n = samples.size();
    if (n == 0)
        return QList<double>(count, 0.0);
    QList<double> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype start = n * i / count;
        const qsizetype end = std::min(std::max(start + 1, n * (i + 1) / count), n);
        result.append(*std::max_element(samples.cbegin() + start, samples.cbegin() + end));
    }
    return result;
}

QString sessionTitleDateText(const QDateTime &date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace voxlane

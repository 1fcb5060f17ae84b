/*
 * Finds an application by folding the query and each candidate's name and bundle ID once, then
 * comparing the folded strings in two passes over the list.
 */
#include "MCPApplicationLookup.h"

#include <utility>

namespace voxlane {

namespace {

// Case, diacritics and character width folded away: compatibility decomposition (full-width and
// half-width forms become their ordinary ones), combining marks dropped, case folded.
QString foldedForMCP(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t c = decomposed.at(i).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            length = 2;
        }
        // Decomposition has already split accents off, so "Café" loses U+0301 here and ends as
        // "cafe"; spacing combining marks are kept.
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
            folded.append(QStringView(decomposed).sliced(i, length));
        // The loop's ++i adds the last step, so a surrogate pair advances by two units.
        i += length - 1;
    }
    return folded.toCaseFolded();
}

} // namespace

std::optional<AudioApplication> findAudioApplicationForMCP(const QList<AudioApplication> &applications,
                                                           const QString &query)
{
    const QString folded = foldedForMCP(query);
    // Also catches a query of combining marks alone; an empty string is contained in every name
    // and would match the first application.
    if (folded.isEmpty())
        return std::nullopt;
    QList<std::pair<QString, QString>> names;
    names.reserve(applications.size());
    for (const AudioApplication &application : applications)
        names.append({foldedForMCP(application.name), foldedForMCP(application.bundleID)});
    // Equality is tried on the whole list first, so "Teams" beats an earlier "Teams Helper".
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].first == folded || names[i].second == folded)
            return applications[i];
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].first.contains(folded) || names[i].second.contains(folded))
            return applications[i];
    }
    return std::nullopt;
}

} // namespace voxlane

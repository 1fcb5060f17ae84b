/*
 * Turns the backend's language list from JSON into a list without duplicates, sorted by name, and
 * turns single languages back into JSON. decodeLanguagesResponse runs the whole path: decode,
 * normalise, then sort. Decoding is all or nothing, while normalising drops or merges entries
 * without failing. The language cache shares the decoder and normalizedList, so a change to either
 * also affects what is read from disk.
 */
#include "TranslationLanguage.h"

#include "BackendJson.h"
#include "model/ChildSessionMetadata.h"
#include "model/SortOrders.h"

#include <QHash>

#include <algorithm>

namespace voxlane {

std::optional<TranslationLanguage> TranslationLanguage::fromJson(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    TranslationLanguage language{reader.string(u"code"), reader.string(u"name")};
    if (!reader.ok())
        return std::nullopt;
    return language;
}

std::optional<QList<TranslationLanguage>> decodeTranslationLanguageList(JsonFieldReader &reader, QStringView key)
{
    QList<TranslationLanguage> languages;
    for (const QJsonValue &element : reader.array(key)) {
        const auto language = element.isObject() ? TranslationLanguage::fromJson(element.toObject()) : std::nullopt;
        if (!language)
            return std::nullopt;
        languages.append(*language);
    }
    // A missing key and an empty array both leave the loop without an entry. Only the reader's
    // state tells them apart, so an empty list is a valid result.
    if (!reader.ok())
        return std::nullopt;
    return languages;
}

QJsonObject toJson(const TranslationLanguage &language)
{
    return QJsonObject{{QStringLiteral("code"), language.code}, {QStringLiteral("name"), language.name}};
}

QList<TranslationLanguage> TranslationLanguage::normalizedList(const QList<TranslationLanguage> &languages)
{
    QList<TranslationLanguage> result;
    QHash<QString, qsizetype> positionByKey;
    for (const TranslationLanguage &language : languages) {
        const QString trimmed = language.code.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString key = normalizedTranslationLanguageCode(trimmed);
        QString carried = trimmed;
        if (key == u"zh-hans")
            carried = QStringLiteral("zh-CN");
        else if (key == u"zh-hant")
            carried = QStringLiteral("zh-TW");
        const auto earlier = positionByKey.constFind(key);
        if (earlier == positionByKey.constEnd()) {
            // The size before the append is the index the new entry gets. Entries are replaced in
            // place and not removed, so stored positions stay right: with "zh-hans", "fr",
            // "zh-CN", the last one overwrites index 0 and "fr" stays at 1.
            positionByKey.insert(key, result.size());
            result.append({carried, language.name});
        } else if (trimmed.compare(carried, Qt::CaseInsensitive) == 0) {
            result[*earlier] = {carried, language.name};
        }
    }
    return result;
}

void sortTranslationLanguagesByName(QList<TranslationLanguage> &languages)
{
    const LocalizedStandardComparison comparison;
    std::stable_sort(languages.begin(), languages.end(),
                     [&](const TranslationLanguage &a, const TranslationLanguage &b) {
                         return comparison.compare(a.name, b.name) < 0;
                     });
}

std::optional<QList<TranslationLanguage>> decodeLanguagesResponse(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    const auto languages = decodeTranslationLanguageList(reader, u"languages");
    if (!languages)
        return std::nullopt;
    QList<TranslationLanguage> normalized = TranslationLanguage::normalizedList(*languages);
    sortTranslationLanguagesByName(normalized);
    return normalized;
}

} // namespace voxlane

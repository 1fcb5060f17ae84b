#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// One language the backend can translate into, with its name in the requested display language.
// A plain value: any thread.
struct TranslationLanguage {
    QString code;
    QString name;

    bool operator==(const TranslationLanguage &) const = default;

    static std::optional<TranslationLanguage> fromJson(const QJsonObject &object);

    // Trims the codes, drops entries without one, and keeps one entry per comparison key
    // (normalizedTranslationLanguageCode, model/ChildSessionMetadata.h) in the
    // order keys first appear; Chinese variants carry "zh-CN" or "zh-TW". A later entry takes an
    // earlier one's place only when its own code is already the carried form (so "zh-CN" replaces
    // an earlier "zh-hans", never the other way round; "EN" replaces an earlier "en").
    static QList<TranslationLanguage> normalizedList(const QList<TranslationLanguage> &languages);
};

QJsonObject toJson(const TranslationLanguage &language);

class JsonFieldReader;
// The list of languages under key, as sent (not normalised); nothing when it is missing or any
// entry does not decode.
std::optional<QList<TranslationLanguage>> decodeTranslationLanguageList(JsonFieldReader &reader, QStringView key);

// Sorts languages by name as the user's locale orders names (case ignored, digits by value);
// stable, so equal names keep their order.
void sortTranslationLanguagesByName(QList<TranslationLanguage> &languages);

// Answer of the language list: {"languages": [...]}, normalised and sorted by name.
std::optional<QList<TranslationLanguage>> decodeLanguagesResponse(const QJsonObject &object);

} // namespace voxlane

#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The links of child sessions (translations and subtitle versions) to the session they were made
// from, and a session's real-time translation setting. Plain values with equality over every
// field; JSON keys are the field names.

// The segmentation rule version that every newly stored translation carries.
inline constexpr qint64 currentTranslationBlockSegmentationVersion = 3;

// On a translation session. Only generatedAt and blockSegmentationVersion may be missing.
struct TranslationSessionMetadata {
    QUuid sourceSessionID;
    QString targetLanguageCode; // as the translation service names it
    QString targetLanguageName;
    QUuid artifactOwnerSessionID; // whose folder holds the recordings and media; the source itself
    QString provider;             // "unknown" when the service named none
    TranslationGenerationState generationState = TranslationGenerationState::generating;
    std::optional<QDateTime> generatedAt;
    QString sourceRevisionFingerprint; // "sha256-translation-source-v1:…"
    std::optional<qint64> blockSegmentationVersion;

    bool operator==(const TranslationSessionMetadata &other) const;
};

// On a subtitle session. Both keys are required.
struct SubtitleSessionMetadata {
    QUuid sourceSessionID;
    QUuid artifactOwnerSessionID;

    bool operator==(const SubtitleSessionMetadata &) const = default;
};

// Optional on any session. The two flags default to false and true when missing or null.
struct RealtimeTranslationConfiguration {
    bool isEnabled = false;
    bool isVisible = true;
    QString targetLanguageCode;
    QString targetLanguageName;

    bool operator==(const RealtimeTranslationConfiguration &other) const;
};

// A language code in the form in which translation sessions are matched: blanks and line breaks
// trimmed, "_" turned into "-", lower case, and the Chinese aliases folded ("zh", "zh-cn",
// "zh-hans", "zh-sg" give "zh-hans"; "zh-tw", "zh-hk", "zh-hant", "zh-mo" give "zh-hant").
QString normalizedTranslationLanguageCode(const QString &code);

void readJsonFields(JsonObjectReader &reader, TranslationSessionMetadata &metadata);
QJsonObject toJson(const TranslationSessionMetadata &metadata);
void readJsonFields(JsonObjectReader &reader, SubtitleSessionMetadata &metadata);
QJsonObject toJson(const SubtitleSessionMetadata &metadata);
void readJsonFields(JsonObjectReader &reader, RealtimeTranslationConfiguration &configuration);
QJsonObject toJson(const RealtimeTranslationConfiguration &configuration);

} // namespace voxlane

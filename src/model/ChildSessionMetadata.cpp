/*
 * Compares, normalises and converts to and from JSON the values that tie a child session to its
 * source session, plus the real-time translation setting. Each readJsonFields() and its toJson()
 * name the same keys, so a key changed in one of them must change in the other or stored data no
 * longer reads back. Texts are compared with equalValues(), while ids, flags, dates and numbers
 * use their own ==.
 */
#include "ChildSessionMetadata.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

// Written out by hand, so a field added to the struct must be added here too or two differing
// values would compare equal. The two optional fields are equal when both are empty or both hold
// equal values.
bool TranslationSessionMetadata::operator==(const TranslationSessionMetadata &other) const
{
    return sourceSessionID == other.sourceSessionID && equalValues(targetLanguageCode, other.targetLanguageCode)
        && equalValues(targetLanguageName, other.targetLanguageName)
        && artifactOwnerSessionID == other.artifactOwnerSessionID && equalValues(provider, other.provider)
        && generationState == other.generationState && generatedAt == other.generatedAt
        && equalValues(sourceRevisionFingerprint, other.sourceRevisionFingerprint)
        && blockSegmentationVersion == other.blockSegmentationVersion;
}

bool RealtimeTranslationConfiguration::operator==(const RealtimeTranslationConfiguration &other) const
{
    return isEnabled == other.isEnabled && isVisible == other.isVisible
        && equalValues(targetLanguageCode, other.targetLanguageCode)
        && equalValues(targetLanguageName, other.targetLanguageName);
}

QString normalizedTranslationLanguageCode(const QString &code)
{
    // Trimming, the "_" replacement and lower-casing must come before the alias tests, which
    // compare exact lower-case forms with "-". For example " zh_TW " becomes "zh_TW", "zh-TW",
    // "zh-tw" and at last "zh-hant".
    QString normalized = code.trimmed();
    normalized.replace(u'_', u'-');
    normalized = normalized.toLower();
    // Only whole codes are folded: "zh-hans-cn" matches no alias and is returned as it is.
    if (normalized == "zh"_L1 || normalized == "zh-cn"_L1 || normalized == "zh-hans"_L1 || normalized == "zh-sg"_L1)
        return QStringLiteral("zh-hans");
    if (normalized == "zh-tw"_L1 || normalized == "zh-hk"_L1 || normalized == "zh-hant"_L1 || normalized == "zh-mo"_L1)
        return QStringLiteral("zh-hant");
    // Other languages keep their region, so "en_US" gives "en-us", which differs from "en". A
    // blank code gives an empty text.
    return normalized;
}

void readJsonFields(JsonObjectReader &reader, TranslationSessionMetadata &metadata)
{
    reader.required(u"sourceSessionID", metadata.sourceSessionID);
    reader.required(u"targetLanguageCode", metadata.targetLanguageCode);
    reader.required(u"targetLanguageName", metadata.targetLanguageName);
    reader.required(u"artifactOwnerSessionID", metadata.artifactOwnerSessionID);
    reader.required(u"provider", metadata.provider);
    reader.required(u"generationState", metadata.generationState);
    // Read as optional because toJson() leaves the key out when there is no date; required() here
    // would clash with what is written.
    reader.optional(u"generatedAt", metadata.generatedAt);
    reader.required(u"sourceRevisionFingerprint", metadata.sourceRevisionFingerprint);
    reader.optional(u"blockSegmentationVersion", metadata.blockSegmentationVersion);
}

QJsonObject toJson(const TranslationSessionMetadata &metadata)
{
    JsonObjectWriter writer;
    writer.write(u"sourceSessionID", metadata.sourceSessionID);
    writer.write(u"targetLanguageCode", metadata.targetLanguageCode);
    writer.write(u"targetLanguageName", metadata.targetLanguageName);
    writer.write(u"artifactOwnerSessionID", metadata.artifactOwnerSessionID);
    writer.write(u"provider", metadata.provider);
    writer.write(u"generationState", metadata.generationState);
    writer.writeIfPresent(u"generatedAt", metadata.generatedAt);
    writer.write(u"sourceRevisionFingerprint", metadata.sourceRevisionFingerprint);
    writer.writeIfPresent(u"blockSegmentationVersion", metadata.blockSegmentationVersion);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleSessionMetadata &metadata)
{
    reader.required(u"sourceSessionID", metadata.sourceSessionID);
    reader.required(u"artifactOwnerSessionID", metadata.artifactOwnerSessionID);
}

QJsonObject toJson(const SubtitleSessionMetadata &metadata)
{
    JsonObjectWriter writer;
    writer.write(u"sourceSessionID", metadata.sourceSessionID);
    writer.write(u"artifactOwnerSessionID", metadata.artifactOwnerSessionID);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, RealtimeTranslationConfiguration &configuration)
{
    reader.defaulted(u"isEnabled", configuration.isEnabled);
    reader.defaulted(u"isVisible", configuration.isVisible);
    reader.required(u"targetLanguageCode", configuration.targetLanguageCode);
    reader.required(u"targetLanguageName", configuration.targetLanguageName);
}

QJsonObject toJson(const RealtimeTranslationConfiguration &configuration)
{
    JsonObjectWriter writer;
    // Both flags are written even when they equal their defaults, so stored settings keep their
    // meaning if the defaults change.
    writer.write(u"isEnabled", configuration.isEnabled);
    writer.write(u"isVisible", configuration.isVisible);
    writer.write(u"targetLanguageCode", configuration.targetLanguageCode);
    writer.write(u"targetLanguageName", configuration.targetLanguageName);
    return writer.take();
}

} // namespace voxlane

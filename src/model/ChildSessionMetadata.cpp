#include "ChildSessionMetadata.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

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
    QString normalized = code.trimmed();
    normalized.replace(u'_', u'-');
    normalized = normalized.toLower();
    if (normalized == "zh"_L1 || normalized == "zh-cn"_L1 || normalized == "zh-hans"_L1 || normalized == "zh-sg"_L1)
        return QStringLiteral("zh-hans");
    if (normalized == "zh-tw"_L1 || normalized == "zh-hk"_L1 || normalized == "zh-hant"_L1 || normalized == "zh-mo"_L1)
        return QStringLiteral("zh-hant");
    return normalized;
}

void readJsonFields(JsonObjectReader &reader, TranslationSessionMetadata &metadata)
{
    reader.required("sourceSessionID"_L1, metadata.sourceSessionID);
    reader.required("targetLanguageCode"_L1, metadata.targetLanguageCode);
    reader.required("targetLanguageName"_L1, metadata.targetLanguageName);
    reader.required("artifactOwnerSessionID"_L1, metadata.artifactOwnerSessionID);
    reader.required("provider"_L1, metadata.provider);
    reader.required("generationState"_L1, metadata.generationState);
    reader.optional("generatedAt"_L1, metadata.generatedAt);
    reader.required("sourceRevisionFingerprint"_L1, metadata.sourceRevisionFingerprint);
    reader.optional("blockSegmentationVersion"_L1, metadata.blockSegmentationVersion);
}

QJsonObject toJson(const TranslationSessionMetadata &metadata)
{
    JsonObjectWriter writer;
    writer.write("sourceSessionID"_L1, metadata.sourceSessionID);
    writer.write("targetLanguageCode"_L1, metadata.targetLanguageCode);
    writer.write("targetLanguageName"_L1, metadata.targetLanguageName);
    writer.write("artifactOwnerSessionID"_L1, metadata.artifactOwnerSessionID);
    writer.write("provider"_L1, metadata.provider);
    writer.write("generationState"_L1, metadata.generationState);
    writer.writeIfPresent("generatedAt"_L1, metadata.generatedAt);
    writer.write("sourceRevisionFingerprint"_L1, metadata.sourceRevisionFingerprint);
    writer.writeIfPresent("blockSegmentationVersion"_L1, metadata.blockSegmentationVersion);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleSessionMetadata &metadata)
{
    reader.required("sourceSessionID"_L1, metadata.sourceSessionID);
    reader.required("artifactOwnerSessionID"_L1, metadata.artifactOwnerSessionID);
}

QJsonObject toJson(const SubtitleSessionMetadata &metadata)
{
    JsonObjectWriter writer;
    writer.write("sourceSessionID"_L1, metadata.sourceSessionID);
    writer.write("artifactOwnerSessionID"_L1, metadata.artifactOwnerSessionID);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, RealtimeTranslationConfiguration &configuration)
{
    reader.defaulted("isEnabled"_L1, configuration.isEnabled);
    reader.defaulted("isVisible"_L1, configuration.isVisible);
    reader.required("targetLanguageCode"_L1, configuration.targetLanguageCode);
    reader.required("targetLanguageName"_L1, configuration.targetLanguageName);
}

QJsonObject toJson(const RealtimeTranslationConfiguration &configuration)
{
    JsonObjectWriter writer;
    writer.write("isEnabled"_L1, configuration.isEnabled);
    writer.write("isVisible"_L1, configuration.isVisible);
    writer.write("targetLanguageCode"_L1, configuration.targetLanguageCode);
    writer.write("targetLanguageName"_L1, configuration.targetLanguageName);
    return writer.take();
}

} // namespace voxlane

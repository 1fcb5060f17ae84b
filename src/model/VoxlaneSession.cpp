#include "VoxlaneSession.h"

#include "RecordEquality.h"

#include <algorithm>

namespace voxlane {

using namespace Qt::StringLiterals;

VoxlaneSession::TrimRange VoxlaneSession::mediaTrimRange() const
{
    qint64 end = mediaTrimEndMilliseconds.value_or(durationMilliseconds);
    end = std::max<qint64>(end, 1);
    end = std::min<qint64>(end, std::max<qint64>(durationMilliseconds, 1));
    qint64 start = 0;
    if (mediaTrimStartMilliseconds)
        start = std::min<qint64>(std::max<qint64>(*mediaTrimStartMilliseconds, 0), end - 1);
    return TrimRange{start, end};
}

std::optional<QUuid> VoxlaneSession::sourceSessionID() const
{
    if (subtitleMetadata)
        return subtitleMetadata->sourceSessionID;
    if (translationMetadata)
        return translationMetadata->sourceSessionID;
    return std::nullopt;
}

bool VoxlaneSession::operator==(const VoxlaneSession &other) const
{
    return playbackGain == other.playbackGain && mediaTrimStartMilliseconds == other.mediaTrimStartMilliseconds
        && mediaTrimEndMilliseconds == other.mediaTrimEndMilliseconds && schemaVersion == other.schemaVersion
        && id == other.id && equalValues(ownerAccountID, other.ownerAccountID) && equalValues(title, other.title)
        && sessionRole == other.sessionRole && translationMetadata == other.translationMetadata
        && subtitleMetadata == other.subtitleMetadata && subtitleSources == other.subtitleSources
        && realtimeTranslationConfiguration == other.realtimeTranslationConfiguration
        && createdAt == other.createdAt && updatedAt == other.updatedAt
        && durationMilliseconds == other.durationMilliseconds && inputs == other.inputs
        && transcripts == other.transcripts && translations == other.translations
        && realtimeTranslations == other.realtimeTranslations && recordings == other.recordings
        && sessionType == other.sessionType && state == other.state && mediaSource == other.mediaSource
        && recognitionRuns == other.recognitionRuns;
}

VoxlaneSession makeSession(VoxlaneSession fields)
{
    fields.schemaVersion = VoxlaneSession::currentSchemaVersion;
    fields.realtimeTranslations = deduplicatedRealtimeTranslations(fields.realtimeTranslations);
    return fields;
}

QUuid subtitleArtifactOwnerSessionID(const VoxlaneSession &source)
{
    if (source.subtitleMetadata)
        return source.subtitleMetadata->artifactOwnerSessionID;
    if (source.translationMetadata)
        return source.translationMetadata->artifactOwnerSessionID;
    return source.id;
}

void readJsonFields(JsonObjectReader &reader, VoxlaneSession &session)
{
    reader.optional("playbackGain"_L1, session.playbackGain);
    reader.optional("mediaTrimStartMilliseconds"_L1, session.mediaTrimStartMilliseconds);
    reader.optional("mediaTrimEndMilliseconds"_L1, session.mediaTrimEndMilliseconds);
    std::optional<qint64> storedSchemaVersion; // checked to be an integer, then replaced
    reader.optional("schemaVersion"_L1, storedSchemaVersion);
    reader.required("id"_L1, session.id);
    reader.optional("ownerAccountID"_L1, session.ownerAccountID);
    reader.required("title"_L1, session.title);
    reader.defaulted("sessionRole"_L1, session.sessionRole);
    reader.optional("translationMetadata"_L1, session.translationMetadata);
    reader.optional("subtitleMetadata"_L1, session.subtitleMetadata);
    reader.optional("subtitleSources"_L1, session.subtitleSources);
    reader.optional("realtimeTranslationConfiguration"_L1, session.realtimeTranslationConfiguration);
    reader.required("createdAt"_L1, session.createdAt);
    reader.required("updatedAt"_L1, session.updatedAt);
    reader.defaulted("durationMilliseconds"_L1, session.durationMilliseconds);
    reader.defaulted("inputs"_L1, session.inputs);
    reader.defaulted("transcripts"_L1, session.transcripts);
    reader.defaulted("translations"_L1, session.translations);
    reader.defaulted("realtimeTranslations"_L1, session.realtimeTranslations);
    reader.defaulted("recordings"_L1, session.recordings);
    reader.defaulted("sessionType"_L1, session.sessionType);
    reader.defaulted("state"_L1, session.state);
    reader.optional("mediaSource"_L1, session.mediaSource);
    reader.defaulted("recognitionRuns"_L1, session.recognitionRuns);
    if (reader.failed())
        return;
    session.realtimeTranslations = deduplicatedRealtimeTranslations(session.realtimeTranslations);
    session.schemaVersion = VoxlaneSession::currentSchemaVersion;
}

QJsonObject toJson(const VoxlaneSession &session)
{
    JsonObjectWriter writer;
    writer.writeIfPresent("playbackGain"_L1, session.playbackGain);
    writer.writeIfPresent("mediaTrimStartMilliseconds"_L1, session.mediaTrimStartMilliseconds);
    writer.writeIfPresent("mediaTrimEndMilliseconds"_L1, session.mediaTrimEndMilliseconds);
    writer.write("schemaVersion"_L1, VoxlaneSession::currentSchemaVersion);
    writer.write("id"_L1, session.id);
    writer.writeIfPresent("ownerAccountID"_L1, session.ownerAccountID);
    writer.write("title"_L1, session.title);
    writer.write("sessionRole"_L1, session.sessionRole);
    writer.writeIfPresent("translationMetadata"_L1, session.translationMetadata);
    writer.writeIfPresent("subtitleMetadata"_L1, session.subtitleMetadata);
    writer.writeIfPresent("subtitleSources"_L1, session.subtitleSources);
    writer.writeIfPresent("realtimeTranslationConfiguration"_L1, session.realtimeTranslationConfiguration);
    writer.write("createdAt"_L1, session.createdAt);
    writer.write("updatedAt"_L1, session.updatedAt);
    writer.write("durationMilliseconds"_L1, session.durationMilliseconds);
    writer.write("inputs"_L1, session.inputs);
    writer.write("transcripts"_L1, session.transcripts);
    writer.write("translations"_L1, session.translations);
    writer.write("realtimeTranslations"_L1, session.realtimeTranslations);
    writer.write("recordings"_L1, session.recordings);
    writer.write("sessionType"_L1, session.sessionType);
    writer.write("state"_L1, session.state);
    writer.writeIfPresent("mediaSource"_L1, session.mediaSource);
    writer.write("recognitionRuns"_L1, session.recognitionRuns);
    return writer.take();
}

DecodeResult<VoxlaneSession> decodeSession(const QByteArray &json)
{
    return fromJsonText<VoxlaneSession>(json);
}

StoredJsonResult encodeSession(const VoxlaneSession &session)
{
    return writeStoredJson(toJson(session), StoredJsonStyle::PrettySorted);
}

} // namespace voxlane

#include "StoredSessionRecordings.h"

#include "VoxlaneSession.h"

namespace voxlane {

namespace {

// Every key of a session but its three long lists, with the rules of the session's own reader
// (VoxlaneSession.cpp); the lists are checked element by element below.
struct SessionWithoutLists {
    VoxlaneSession session;
};

void readJsonFields(JsonObjectReader &reader, SessionWithoutLists &record)
{
    VoxlaneSession &session = record.session;
    reader.optional(u"playbackGain", session.playbackGain);
    reader.optional(u"mediaTrimStartMilliseconds", session.mediaTrimStartMilliseconds);
    reader.optional(u"mediaTrimEndMilliseconds", session.mediaTrimEndMilliseconds);
    std::optional<qint64> storedSchemaVersion;
    reader.optional(u"schemaVersion", storedSchemaVersion);
    reader.required(u"id", session.id);
    reader.optional(u"ownerAccountID", session.ownerAccountID);
    reader.required(u"title", session.title);
    reader.defaulted(u"sessionRole", session.sessionRole);
    reader.optional(u"translationMetadata", session.translationMetadata);
    reader.optional(u"subtitleMetadata", session.subtitleMetadata);
    reader.optional(u"subtitleSources", session.subtitleSources);
    reader.optional(u"realtimeTranslationConfiguration", session.realtimeTranslationConfiguration);
    reader.required(u"createdAt", session.createdAt);
    reader.required(u"updatedAt", session.updatedAt);
    reader.defaulted(u"durationMilliseconds", session.durationMilliseconds);
    reader.defaulted(u"inputs", session.inputs);
    reader.defaulted(u"recordings", session.recordings);
    reader.defaulted(u"sessionType", session.sessionType);
    reader.defaulted(u"state", session.state);
    reader.optional(u"mediaSource", session.mediaSource);
    reader.defaulted(u"recognitionRuns", session.recognitionRuns);
}

// A list key as the session's reader takes it (missing or null: empty), each element decoded on
// its own and dropped.
template <typename T>
bool checkList(const JsonTapeValue &root, QStringView key)
{
    const JsonTapeValue list = root.member(key);
    if (list.isUndefined() || list.isNull())
        return true;
    if (list.type() != QJsonValue::Array)
        return false;
    for (JsonTapeValue::Cursor element = list.children(); !element.atEnd(); element.next()) {
        if (!fromJson<T>(element.value()).ok())
            return false;
    }
    return true;
}

} // namespace

std::optional<StoredSessionAudio> readStoredSessionRecordings(const JsonTapeValue &root)
{
    DecodeResult<SessionWithoutLists> rest = fromJson<SessionWithoutLists>(root);
    if (!rest.ok() || !checkList<TranscriptItem>(root, u"transcripts")
        || !checkList<TranscriptTranslation>(root, u"translations")
        || !checkList<RealtimeTranscriptTranslation>(root, u"realtimeTranslations"))
        return std::nullopt;
    StoredSessionAudio audio{std::move(rest.value().session.recordings), {}};
    for (const RecognitionRun &run : std::as_const(rest.value().session.recognitionRuns))
        audio.runIDs.append(run.id);
    return audio;
}

} // namespace voxlane

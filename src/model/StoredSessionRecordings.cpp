#include "StoredSessionRecordings.h"

#include "VoxlaneSession.h"

namespace voxlane {

namespace {

// Every key of a session but its three long lists, read by the session's own reader; the lists are
// checked element by element below.
struct SessionWithoutLists {
    VoxlaneSession session;
};

void readJsonFields(JsonObjectReader &reader, SessionWithoutLists &record)
{
    readSessionFields(reader, record.session, SessionListFields::skipped);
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

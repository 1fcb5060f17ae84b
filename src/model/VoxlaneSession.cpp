/*
 * Holds the rules of the session value and its passage to and from JSON. Decoding reads the keys
 * through readSessionFields, then readJsonFields normalises the result: realtime translations are
 * deduplicated, repeated inputs dropped and the schema version set. Encoding goes through toJson,
 * except that the three long lists are handed to the JSON writer as element callbacks. The key
 * names and the choice between required, defaulted and optional must agree between
 * readSessionFields and toJson, so a new field has to be added to both and to operator==.
 */
#include "VoxlaneSession.h"

#include "RecordEquality.h"

#include <QSet>

#include <algorithm>

namespace voxlane {

using namespace Qt::StringLiterals;

// Settles the end first, because the start is limited by it. With a duration of 10000, a trim
// start of 12000 and a trim end of 15000, the end becomes 10000 and the start 9999. With a
// duration of 0 and no trims the result is 0 to 1.
VoxlaneSession::TrimRange VoxlaneSession::mediaTrimRange() const
{
    qint64 end = mediaTrimEndMilliseconds.value_or(durationMilliseconds);
    end = std::max<qint64>(end, 1);
    // The upper limit is itself at least 1, so a zero duration cannot pull the end back below the
    // minimum set above.
    end = std::min<qint64>(end, std::max<qint64>(durationMilliseconds, 1));
    qint64 start = 0;
    // `end` is at least 1 here, so `end - 1` is never negative and the range keeps at least one
    // millisecond.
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

// Compares field by field, so a field left out here would let two sessions that differ only in it
// count as equal. Lists compare in order: the same transcripts stored in another order make the
// sessions unequal.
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

// Works on its own copy, so the caller's session keeps its version and its list as they were.
VoxlaneSession makeSession(VoxlaneSession fields)
{
    fields.schemaVersion = VoxlaneSession::currentSchemaVersion;
    fields.realtimeTranslations = deduplicatedRealtimeTranslations(fields.realtimeTranslations);
    return fields;
}

// Taking over the owner recorded in the source, rather than the source's id, keeps a chain of
// derived sessions on one owner: if B names A as owner, a subtitle session made from B also gets
// A, not B.
QUuid subtitleArtifactOwnerSessionID(const VoxlaneSession &source)
{
    if (source.subtitleMetadata)
        return source.subtitleMetadata->artifactOwnerSessionID;
    if (source.translationMetadata)
        return source.translationMetadata->artifactOwnerSessionID;
    return source.id;
}

void readSessionFields(JsonObjectReader &reader, VoxlaneSession &session, SessionListFields lists)
{
    reader.optional(u"playbackGain", session.playbackGain);
    reader.optional(u"mediaTrimStartMilliseconds", session.mediaTrimStartMilliseconds);
    reader.optional(u"mediaTrimEndMilliseconds", session.mediaTrimEndMilliseconds);
    std::optional<qint64> storedSchemaVersion; // checked to be an integer, then replaced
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
    // When the lists are skipped, the three members keep whatever `session` held on entry; an
    // empty list then does not mean that the stored session has none.
    if (lists == SessionListFields::read) {
        reader.defaulted(u"transcripts", session.transcripts);
        reader.defaulted(u"translations", session.translations);
        reader.defaulted(u"realtimeTranslations", session.realtimeTranslations);
    }
    reader.defaulted(u"recordings", session.recordings);
    reader.defaulted(u"sessionType", session.sessionType);
    reader.defaulted(u"state", session.state);
    reader.optional(u"mediaSource", session.mediaSource);
    reader.defaulted(u"recognitionRuns", session.recognitionRuns);
}

void readJsonFields(JsonObjectReader &reader, VoxlaneSession &session)
{
    readSessionFields(reader, session, SessionListFields::read);
    // The clean-up runs only on a complete read; after a failure `session` may be partly filled
    // and must not be used.
    if (reader.failed())
        return;
    session.realtimeTranslations = deduplicatedRealtimeTranslations(session.realtimeTranslations);
    // An input ID listed twice keeps its first entry: every per-input map of a run is keyed by it.
    QSet<QUuid> inputIDs;
    // The set is captured by reference, so it fills up as the list is walked: for inputs A, B, A
    // the third entry finds its id already there and is removed, leaving A, B.
    session.inputs.removeIf([&](const InputConfiguration &input) {
        if (inputIDs.contains(input.id))
            return true;
        inputIDs.insert(input.id);
        return false;
    });
    session.schemaVersion = VoxlaneSession::currentSchemaVersion;
}

QJsonObject toJson(const VoxlaneSession &session)
{
    JsonObjectWriter writer;
    writer.writeIfPresent(u"playbackGain", session.playbackGain);
    writer.writeIfPresent(u"mediaTrimStartMilliseconds", session.mediaTrimStartMilliseconds);
    writer.writeIfPresent(u"mediaTrimEndMilliseconds", session.mediaTrimEndMilliseconds);
    // Writes the constant, not the member, so a session whose member was changed is still stored
    // with the current version.
    writer.write(u"schemaVersion", VoxlaneSession::currentSchemaVersion);
    writer.write(u"id", session.id);
    writer.writeIfPresent(u"ownerAccountID", session.ownerAccountID);
    writer.write(u"title", session.title);
    writer.write(u"sessionRole", session.sessionRole);
    writer.writeIfPresent(u"translationMetadata", session.translationMetadata);
    writer.writeIfPresent(u"subtitleMetadata", session.subtitleMetadata);
    // An empty list that is present is still written, while an absent one leaves the key out; this
    // is how the two stay distinct after reading.
    writer.writeIfPresent(u"subtitleSources", session.subtitleSources);
    writer.writeIfPresent(u"realtimeTranslationConfiguration", session.realtimeTranslationConfiguration);
    writer.write(u"createdAt", session.createdAt);
    writer.write(u"updatedAt", session.updatedAt);
    writer.write(u"durationMilliseconds", session.durationMilliseconds);
    writer.write(u"inputs", session.inputs);
    writer.write(u"transcripts", session.transcripts);
    writer.write(u"translations", session.translations);
    writer.write(u"realtimeTranslations", session.realtimeTranslations);
    writer.write(u"recordings", session.recordings);
    writer.write(u"sessionType", session.sessionType);
    writer.write(u"state", session.state);
    writer.writeIfPresent(u"mediaSource", session.mediaSource);
    writer.write(u"recognitionRuns", session.recognitionRuns);
    return writer.take();
}

DecodeResult<VoxlaneSession> decodeSession(const QByteArray &json)
{
    return fromJsonText<VoxlaneSession>(json);
}

namespace {

// The callback holds a reference to `list` and converts an element only when asked for it, so the
// list must outlive the returned value and stay unchanged until writing ends.
template <typename T>
StoredJsonStreamedArray streamedList(const QString &key, const QList<T> &list)
{
    return StoredJsonStreamedArray{key, list.size(), [&list](qsizetype index) { return toJsonValue(list.at(index)); }};
}

} // namespace

StoredJsonResult encodeSession(const VoxlaneSession &session)
{
    // The long lists are written one element at a time: a session of many hours would otherwise
    // exist a second time as a JSON tree while it is written.
    VoxlaneSession rest = session;
    rest.transcripts.clear();
    rest.translations.clear();
    rest.realtimeTranslations.clear();
    // The lists come from `session`, which lives through this call, not from the emptied `rest`. A
    // list cleared above but not named here would be stored empty, and the key names must be those
    // readSessionFields looks for.
    return writeStoredJson(toJson(rest),
                           {streamedList(QStringLiteral("transcripts"), session.transcripts),
                            streamedList(QStringLiteral("translations"), session.translations),
                            streamedList(QStringLiteral("realtimeTranslations"), session.realtimeTranslations)},
                           StoredJsonStyle::PrettySorted);
}

} // namespace voxlane

#pragma once

#include "AudioRecording.h"
#include "ChildSessionMetadata.h"
#include "ExternalMediaReference.h"
#include "InputConfiguration.h"
#include "JsonCoding.h"
#include "RecognitionRun.h"
#include "StoredEnumerations.h"
#include "StoredJson.h"
#include "StoredTranslations.h"
#include "TranscriptItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The session document: everything Voxlane knows about one live or media session, stored as
// "session.json" in the session's folder. A plain value (copy it, change the copy); identifiable
// by `id`; value equality over all 24 fields. Fields are in declaration order, which is also the
// order in which they are read.
//
// Reading is lenient at the top level only: `id`, `title`, `createdAt` and `updatedAt` are
// required, every other key may be missing (see the defaults below); nested records have their
// own, stricter rules, and any failure in them fails the whole document. Any thread: values only.
struct VoxlaneSession {
    static constexpr qint64 currentSchemaVersion = 4;

    std::optional<double> playbackGain; // linear gain for playback
    std::optional<qint64> mediaTrimStartMilliseconds;
    std::optional<qint64> mediaTrimEndMilliseconds;
    qint64 schemaVersion = currentSchemaVersion; // always 4: reading replaces whatever the file holds
    QUuid id;
    std::optional<QString> ownerAccountID;
    QString title;
    VoxlaneSessionRole sessionRole = VoxlaneSessionRole::source;
    std::optional<TranslationSessionMetadata> translationMetadata;
    std::optional<SubtitleSessionMetadata> subtitleMetadata;
    std::optional<QList<TranscriptItem>> subtitleSources; // absent and empty stay distinct
    std::optional<RealtimeTranslationConfiguration> realtimeTranslationConfiguration;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 durationMilliseconds = 0; // media length, or the time of all live runs together
    QList<InputConfiguration> inputs;
    QList<TranscriptItem> transcripts; // stored order; display order is not this list's
    QList<TranscriptTranslation> translations;
    QList<RealtimeTranscriptTranslation> realtimeTranslations; // normalised when made or read
    QList<AudioRecording> recordings;
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    VoxlaneSessionState state = VoxlaneSessionState::ready;
    std::optional<ExternalMediaReference> mediaSource;
    QList<RecognitionRun> recognitionRuns;

    // The part of the media the user keeps, with 0 <= start < end:
    // end = trim end (or the duration), kept within 1 and max(duration, 1);
    // start = 0 without a trim start, else the trim start kept within 0 and end - 1.
    struct TrimRange {
        qint64 startMilliseconds = 0;
        qint64 endMilliseconds = 1;
        bool operator==(const TrimRange &) const = default;
    };
    TrimRange mediaTrimRange() const;

    // The session this one was derived from: the subtitle metadata's source, else the translation
    // metadata's source, else none.
    std::optional<QUuid> sourceSessionID() const;

    bool operator==(const VoxlaneSession &other) const;
};

// The session constructor: takes every field as given except that `schemaVersion` becomes 4 and
// `realtimeTranslations` pass through deduplicatedRealtimeTranslations. Build sessions that carry
// real-time translations through it. A later change of the list is not normalised again.
VoxlaneSession makeSession(VoxlaneSession fields);

// The artifactOwnerSessionID of a new subtitle session made from `source`: the source's own
// subtitle artifact owner, else its translation artifact owner, else its id.
QUuid subtitleArtifactOwnerSessionID(const VoxlaneSession &source);

// ---- the session file -----------------------------------------------------------------------

// Reads the text of a "session.json": the session, or the first error met (never a partial one).
// `schemaVersion` is read as an integer and then set to 4; `realtimeTranslations` are normalised.
DecodeResult<VoxlaneSession> decodeSession(const QByteArray &json);

// Writes a session in the stored form: pretty-printed, keys sorted at every level, "\/" for "/",
// upper-case UUIDs, UTC dates in whole seconds, optional fields left out, lists always written,
// `schemaVersion` 4. Fails (no text) only for a non-finite number, or an invalid date.
StoredJsonResult encodeSession(const VoxlaneSession &session);

// The JSON object of a session and its reading, for callers that build or check the object itself.
void readJsonFields(JsonObjectReader &reader, VoxlaneSession &session);
// The keys of a session as readJsonFields reads them, in its order, without its later clean-up;
// the three long lists (transcripts, translations, realtime translations) only when `lists` says.
enum class SessionListFields { read, skipped };
void readSessionFields(JsonObjectReader &reader, VoxlaneSession &session, SessionListFields lists);
QJsonObject toJson(const VoxlaneSession &session);

} // namespace voxlane

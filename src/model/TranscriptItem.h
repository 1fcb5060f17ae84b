#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"
#include "SubtitleTiming.h"
#include "TranscriptEdit.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// One utterance of a session's transcript and the records it owns. Plain values with value
// equality over all fields (texts compared canonically, see RecordEquality.h). JSON keys are the
// field names; reading is strict: only the optional fields (and recognitionLanguage, which
// defaults to japanese) may be missing or null. Times are milliseconds.

// One word or symbol of a result, as the speech service delivered it.
struct ACPRecognitionToken {
    QString written;
    std::optional<QString> spoken;
    std::optional<qint64> startMilliseconds;
    std::optional<qint64> endMilliseconds;
    std::optional<double> confidence;
    std::optional<QString> label;
    std::optional<QString> language;

    bool operator==(const ACPRecognitionToken &other) const;
};

// What the speech service said about one final result, with its times on the session timeline.
struct ACPRecognitionMetadata {
    QString eventType;
    std::optional<QString> utteranceID;
    std::optional<QString> responseText;
    std::optional<QString> resultText;
    QString code;    // may be empty
    QString message; // may be empty
    std::optional<QString> ruleName;
    qint64 detectedStartMilliseconds = 0;
    qint64 detectedEndMilliseconds = 0;
    QList<ACPRecognitionToken> tokens; // of the first result, in the service's order
    QString rawResponseJSON;

    // A copy moved by `milliseconds` (signed): the detected range and every present token time
    // become max(0, time + milliseconds); everything else is copied unchanged.
    ACPRecognitionMetadata offset(qint64 milliseconds) const;

    bool operator==(const ACPRecognitionMetadata &other) const;
};

// Where an item of a translated session comes from.
struct TranscriptTranslationSource {
    QList<QUuid> sourceTranscriptIDs; // one or more
    QString sourceText;
    QString sourceTextFingerprint; // sourceTextFingerprint(sourceText), TextFingerprint.h
    QString sourceLanguageCode;
    QString provider;
    bool isPassThrough = false;
    std::optional<QString> reuseToken;

    bool operator==(const TranscriptTranslationSource &other) const;
};

struct TranscriptItem {
    QUuid id;
    QUuid inputID;
    QUuid recordingID;
    std::optional<QUuid> recognitionRunID;
    RecognitionLanguage recognitionLanguage = RecognitionLanguage::japanese;
    QString label;
    QString colorHex;
    QDateTime recognitionStartedAt; // the item's start instant is this plus startMilliseconds
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    QString text; // as recognised; a correction goes to `edit`
    std::optional<double> confidence;
    std::optional<ACPRecognitionMetadata> acp;
    std::optional<TranscriptTranslationSource> translationSource;
    std::optional<TranscriptEdit> edit;
    std::optional<SubtitleCueTiming> subtitleTiming;
    std::optional<QDateTime> confirmedAt;
    QDateTime createdAt;

    // The text shown, exported, captioned and translated: the edit's text when there is an edit,
    // else `text`; for a translated item (translationSource present) passed through
    // normalizeTranscriptLines.
    QString displayText() const;

    // True when the item was confirmed or corrected by the user.
    bool isConfirmedOrEdited() const { return confirmedAt.has_value() || edit.has_value(); }

    bool operator==(const TranscriptItem &other) const;
};

void readJsonFields(JsonObjectReader &reader, ACPRecognitionToken &token);
QJsonObject toJson(const ACPRecognitionToken &token);
void readJsonFields(JsonObjectReader &reader, ACPRecognitionMetadata &metadata);
QJsonObject toJson(const ACPRecognitionMetadata &metadata);
void readJsonFields(JsonObjectReader &reader, TranscriptTranslationSource &source);
QJsonObject toJson(const TranscriptTranslationSource &source);
void readJsonFields(JsonObjectReader &reader, TranscriptItem &item);
QJsonObject toJson(const TranscriptItem &item);

} // namespace voxlane

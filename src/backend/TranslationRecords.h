#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The records that travel on the translation requests of the own backend. Request records are
// only encoded (toJson), answer records only decoded (fromJson, which gives nothing when a required
// key is missing, null or of the wrong type; unknown keys are ignored). Identifiers are written as
// upper-case UUID text and read in either case; dates are written as UTC date-times with whole
// seconds. Plain values: any thread.

// Body of one real-time translation.
struct RealtimeRequest {
    QUuid sourceTranscriptID;
    QString sourceLanguageCode;
    QString targetLanguageCode;
    QString text;
    QString sourceTextFingerprint;
    QString idempotencyKey;

    bool operator==(const RealtimeRequest &) const = default;
};

// Answer of a real-time translation.
struct RealtimeTranslationResponse {
    QString text;
    QString provider = QStringLiteral("unknown");
    bool isPassThrough = false;

    bool operator==(const RealtimeTranslationResponse &) const = default;
    // Reads "translatedText", or "text" when that is missing or null.
    static std::optional<RealtimeTranslationResponse> fromJson(const QJsonObject &object);
};

// One source utterance offered for a formal translation.
struct FormalTranslationSegmentRequest {
    QUuid sourceTranscriptID;
    QString sourceLanguageCode;
    QString text;
    QString sourceTextFingerprint;
    QDateTime recognitionStartedAt;
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    QUuid inputID;
    QUuid recordingID;
    std::optional<QUuid> recognitionRunID; // left out of the JSON when absent
    QString label;
    QString colorHex;

    bool operator==(const FormalTranslationSegmentRequest &) const = default;
};

// An earlier translation that the backend may reuse instead of translating again.
struct ReusableFormalTranslationBlock {
    QList<QUuid> sourceTranscriptIDs;
    QString sourceTextFingerprint;
    QString sourceLanguageCode;
    QString targetLanguageCode;
    QString translatedText;
    QString provider;
    bool isPassThrough = false;
    QString reuseToken;

    bool operator==(const ReusableFormalTranslationBlock &) const = default;
};

// Body of a formal translation estimate.
struct FormalEstimateRequest {
    QUuid sourceSessionID;
    QString targetLanguageCode;
    QList<FormalTranslationSegmentRequest> segments;
    QList<ReusableFormalTranslationBlock> reusableBlocks;

    bool operator==(const FormalEstimateRequest &) const = default;
};

// Body of a formal translation: the estimate's fields and the request's idempotency key.
struct FormalRequest {
    QUuid sourceSessionID;
    QString targetLanguageCode;
    QList<FormalTranslationSegmentRequest> segments;
    QList<ReusableFormalTranslationBlock> reusableBlocks;
    QString idempotencyKey;

    bool operator==(const FormalRequest &) const = default;
};

// Answer of a formal translation estimate.
struct FormalTranslationEstimate {
    QUuid sourceSessionID;
    QString targetLanguageCode;
    qint64 targetMilliseconds = 0;
    double billingRate = 0;
    qint64 billableMilliseconds = 0;
    qint64 totalBlockCount = 0;
    qint64 translationBlockCount = 0;
    qint64 reusedBlockCount = 0;
    qint64 passThroughBlockCount = 0;
    bool noTranslationRequired = false;

    bool operator==(const FormalTranslationEstimate &) const = default;
    static std::optional<FormalTranslationEstimate> fromJson(const QJsonObject &object);
};

// One translated block of a formal translation.
struct FormalTranslationBlock {
    QList<QUuid> sourceTranscriptIDs;
    QString sourceText;
    QString sourceTextFingerprint;
    QString sourceLanguageCode;
    QString translatedText; // "translatedText", or "text" when that is missing or null
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    QUuid inputID;
    QUuid recordingID;
    std::optional<QUuid> recognitionRunID;
    QString label;
    QString colorHex;
    bool isPassThrough = false;
    QString provider = QStringLiteral("unknown");
    bool isReused = false;
    std::optional<QString> reuseToken;

    bool operator==(const FormalTranslationBlock &) const = default;
    static std::optional<FormalTranslationBlock> fromJson(const QJsonObject &object);
};

// Answer of a finished formal translation.
struct FormalTranslationResponse {
    QList<FormalTranslationBlock> blocks;
    std::optional<QString> provider;

    bool operator==(const FormalTranslationResponse &) const = default;
    static std::optional<FormalTranslationResponse> fromJson(const QJsonObject &object);
};

// Answer that a formal translation is still running as a job.
struct FormalTranslationJobResponse {
    QString jobID;
    QString status;

    bool operator==(const FormalTranslationJobResponse &) const = default;
    static std::optional<FormalTranslationJobResponse> fromJson(const QJsonObject &object);
};

QJsonObject toJson(const RealtimeRequest &request);
QJsonObject toJson(const FormalTranslationSegmentRequest &segment);
QJsonObject toJson(const ReusableFormalTranslationBlock &block);
QJsonObject toJson(const FormalEstimateRequest &request);
QJsonObject toJson(const FormalRequest &request);

// A request body as sent: compact JSON.
QByteArray encodeRequestBody(const QJsonObject &object);

} // namespace voxlane

/*
 * Converts translation requests to JSON and backend answers to records. Each fromJson reads its
 * fields through one JsonFieldReader, which remembers a failure while reading goes on; the check
 * of ok() at the end decides whether the record is returned. Fields filled before that check may
 * hold placeholders, so the check has to come after the last read. On the request side, the toJson
 * overloads build on each other through uuidArray and recordArray, and encodeRequestBody turns the
 * finished object into bytes.
 */
#include "TranslationRecords.h"

#include "BackendJson.h"
#include "model/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace voxlane {

namespace {

// Reads a required identifier. Text that does not parse marks the reader failed and gives a null
// UUID, which is only a placeholder: the caller must check ok() before using the record.
QUuid readUuid(JsonFieldReader &reader, QStringView key)
{
    const auto uuid = parseStoredUuid(reader.string(key));
    if (!uuid)
        reader.fail();
    return uuid.value_or(QUuid());
}

// An absent key gives nothing and leaves the reader as it was, while text that is not a UUID gives
// nothing and marks it failed. The return value is the same in both cases, so only ok() tells "not
// sent" from "sent but malformed".
std::optional<QUuid> readOptionalUuid(JsonFieldReader &reader, QStringView key)
{
    const auto text = reader.optionalString(key);
    if (!text)
        return std::nullopt;
    const auto uuid = parseStoredUuid(*text);
    if (!uuid)
        reader.fail();
    return uuid;
}

// One element that is not a string or not a UUID empties the whole list and fails the reader, so a
// block cannot end up linked to only some of its transcripts. An empty array gives an empty list
// without a failure here.
QList<QUuid> readUuidList(JsonFieldReader &reader, QStringView key)
{
    QList<QUuid> ids;
    for (const QJsonValue &element : reader.array(key)) {
        const auto uuid = element.isString() ? parseStoredUuid(element.toString()) : std::nullopt;
        if (!uuid) {
            reader.fail();
            return {};
        }
        ids.append(*uuid);
    }
    return ids;
}

QJsonArray uuidArray(const QList<QUuid> &ids)
{
    QJsonArray array;
    for (const QUuid &id : ids)
        array.append(formatStoredUuid(id));
    return array;
}

// The record type picks the toJson overload at compile time, so a new record type needs its own
// overload before it can be used here. The order of the list is kept.
template <typename Record>
QJsonArray recordArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(toJson(record));
    return array;
}

} // namespace

std::optional<RealtimeTranslationResponse> RealtimeTranslationResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    RealtimeTranslationResponse response;
    const auto translated = reader.optionalString(QStringLiteral("translatedText"));
    // "text" is read as a required key only when "translatedText" is absent; reading it regardless
    // would reject an answer that carries only "translatedText". An empty "translatedText" counts
    // as present and is used as it is.
    response.text = translated ? *translated : reader.string(QStringLiteral("text"));
    response.provider = reader.optionalString(QStringLiteral("provider")).value_or(QStringLiteral("unknown"));
    response.isPassThrough = reader.optionalBoolean(QStringLiteral("isPassThrough")).value_or(false);
    if (!reader.ok())
        return std::nullopt;
    return response;
}

// Every key is required here, unlike in the translation answers, where some have defaults. The
// durations, rate and counts are taken as sent; nothing is recomputed from the others.
std::optional<FormalTranslationEstimate> FormalTranslationEstimate::fromJson(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    FormalTranslationEstimate estimate;
    estimate.sourceSessionID = readUuid(reader, QStringLiteral("sourceSessionID"));
    estimate.targetLanguageCode = reader.string(QStringLiteral("targetLanguageCode"));
    estimate.targetMilliseconds = reader.integer(QStringLiteral("targetMilliseconds"));
    estimate.billingRate = reader.number(QStringLiteral("billingRate"));
    estimate.billableMilliseconds = reader.integer(QStringLiteral("billableMilliseconds"));
    estimate.totalBlockCount = reader.integer(QStringLiteral("totalBlockCount"));
    estimate.translationBlockCount = reader.integer(QStringLiteral("translationBlockCount"));
    estimate.reusedBlockCount = reader.integer(QStringLiteral("reusedBlockCount"));
    estimate.passThroughBlockCount = reader.integer(QStringLiteral("passThroughBlockCount"));
    estimate.noTranslationRequired = reader.boolean(QStringLiteral("noTranslationRequired"));
    if (!reader.ok())
        return std::nullopt;
    return estimate;
}

std::optional<FormalTranslationBlock> FormalTranslationBlock::fromJson(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    FormalTranslationBlock block;
    // The identifiers, source text and times are required, so a block always says which part of
    // the source it belongs to.
    block.sourceTranscriptIDs = readUuidList(reader, QStringLiteral("sourceTranscriptIDs"));
    block.sourceText = reader.string(QStringLiteral("sourceText"));
    block.sourceTextFingerprint = reader.string(QStringLiteral("sourceTextFingerprint"));
    block.sourceLanguageCode = reader.string(QStringLiteral("sourceLanguageCode"));
    const auto translated = reader.optionalString(QStringLiteral("translatedText"));
    block.translatedText = translated ? *translated : reader.string(QStringLiteral("text"));
    block.startMilliseconds = reader.integer(QStringLiteral("startMilliseconds"));
    block.endMilliseconds = reader.integer(QStringLiteral("endMilliseconds"));
    block.inputID = readUuid(reader, QStringLiteral("inputID"));
    block.recordingID = readUuid(reader, QStringLiteral("recordingID"));
    block.recognitionRunID = readOptionalUuid(reader, QStringLiteral("recognitionRunID"));
    block.label = reader.string(QStringLiteral("label"));
    block.colorHex = reader.string(QStringLiteral("colorHex"));
    // These keys may be left out: a block without them is a new translation, not passed through,
    // by provider "unknown". reuseToken has no default, so that a block without a token stays
    // distinguishable from one with an empty token.
    block.isPassThrough = reader.optionalBoolean(QStringLiteral("isPassThrough")).value_or(false);
    block.provider = reader.optionalString(QStringLiteral("provider")).value_or(QStringLiteral("unknown"));
    block.isReused = reader.optionalBoolean(QStringLiteral("isReused")).value_or(false);
    block.reuseToken = reader.optionalString(QStringLiteral("reuseToken"));
    if (!reader.ok())
        return std::nullopt;
    return block;
}

std::optional<FormalTranslationResponse> FormalTranslationResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    FormalTranslationResponse response;
    for (const QJsonValue &element : reader.array(u"blocks")) {
        const auto block = element.isObject() ? FormalTranslationBlock::fromJson(element.toObject()) : std::nullopt;
        // One malformed block rejects the whole answer, because a translation with a gap would
        // otherwise look complete. An empty "blocks" array is accepted and gives a response
        // without blocks.
        if (!block)
            return std::nullopt;
        response.blocks.append(*block);
    }
    // Stays absent when not sent; the "unknown" default applies to the provider of a single block.
    response.provider = reader.optionalString(QStringLiteral("provider"));
    if (!reader.ok())
        return std::nullopt;
    return response;
}

// Checks only that both keys are there as text. What they may hold is decided in
// FormalTranslationOperation::handle, which goes on polling only for the status "processing" and
// an identifier that is not empty.
std::optional<FormalTranslationJobResponse> FormalTranslationJobResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    FormalTranslationJobResponse response;
    response.jobID = reader.string(QStringLiteral("jobID"));
    response.status = reader.string(QStringLiteral("status"));
    if (!reader.ok())
        return std::nullopt;
    return response;
}

QJsonObject toJson(const RealtimeRequest &request)
{
    return QJsonObject{
        {QStringLiteral("sourceTranscriptID"), formatStoredUuid(request.sourceTranscriptID)},
        {QStringLiteral("sourceLanguageCode"), request.sourceLanguageCode},
        {QStringLiteral("targetLanguageCode"), request.targetLanguageCode},
        {QStringLiteral("text"), request.text},
        {QStringLiteral("sourceTextFingerprint"), request.sourceTextFingerprint},
        {QStringLiteral("idempotencyKey"), request.idempotencyKey},
    };
}

// The key names are the contract with the backend and do not follow from the field names by
// themselves, so renaming a field must leave its key alone. A field added here probably belongs in
// TranslationService::formalIdempotencyKey too, which lists the same fields.
QJsonObject toJson(const FormalTranslationSegmentRequest &segment)
{
    QJsonObject object{
        {QStringLiteral("sourceTranscriptID"), formatStoredUuid(segment.sourceTranscriptID)},
        {QStringLiteral("sourceLanguageCode"), segment.sourceLanguageCode},
        {QStringLiteral("text"), segment.text},
        {QStringLiteral("sourceTextFingerprint"), segment.sourceTextFingerprint},
        {QStringLiteral("recognitionStartedAt"), formatStoredDate(segment.recognitionStartedAt)},
        {QStringLiteral("startMilliseconds"), segment.startMilliseconds},
        {QStringLiteral("endMilliseconds"), segment.endMilliseconds},
        {QStringLiteral("inputID"), formatStoredUuid(segment.inputID)},
        {QStringLiteral("recordingID"), formatStoredUuid(segment.recordingID)},
        {QStringLiteral("label"), segment.label},
        {QStringLiteral("colorHex"), segment.colorHex},
    };
    // The key is left out instead of being sent as null. formalIdempotencyKey handles the same
    // case with an empty piece.
    if (segment.recognitionRunID)
        object.insert(QStringLiteral("recognitionRunID"), formatStoredUuid(*segment.recognitionRunID));
    return object;
}

QJsonObject toJson(const ReusableFormalTranslationBlock &block)
{
    return QJsonObject{
        {QStringLiteral("sourceTranscriptIDs"), uuidArray(block.sourceTranscriptIDs)},
        {QStringLiteral("sourceTextFingerprint"), block.sourceTextFingerprint},
        {QStringLiteral("sourceLanguageCode"), block.sourceLanguageCode},
        {QStringLiteral("targetLanguageCode"), block.targetLanguageCode},
        {QStringLiteral("translatedText"), block.translatedText},
        {QStringLiteral("provider"), block.provider},
        {QStringLiteral("isPassThrough"), block.isPassThrough},
        {QStringLiteral("reuseToken"), block.reuseToken},
    };
}

// Segments and reusable blocks go out in the caller's order. This object and the one for
// FormalRequest are built separately, so a field that both requests share has to be added in both
// places.
QJsonObject toJson(const FormalEstimateRequest &request)
{
    return QJsonObject{
        {QStringLiteral("sourceSessionID"), formatStoredUuid(request.sourceSessionID)},
        {QStringLiteral("targetLanguageCode"), request.targetLanguageCode},
        {QStringLiteral("segments"), recordArray(request.segments)},
        {QStringLiteral("reusableBlocks"), recordArray(request.reusableBlocks)},
    };
}

QJsonObject toJson(const FormalRequest &request)
{
    return QJsonObject{
        {QStringLiteral("sourceSessionID"), formatStoredUuid(request.sourceSessionID)},
        {QStringLiteral("targetLanguageCode"), request.targetLanguageCode},
        {QStringLiteral("segments"), recordArray(request.segments)},
        {QStringLiteral("reusableBlocks"), recordArray(request.reusableBlocks)},
        {QStringLiteral("idempotencyKey"), request.idempotencyKey},
    };
}

QByteArray encodeRequestBody(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so equal requests give equal bytes whatever the order in
    // the initialiser lists above.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace voxlane

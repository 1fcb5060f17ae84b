/*
 * Gives the transcript records their value equality, their time shift, their shown text and their
 * JSON form. Each record has a reader and a writer that must name the same keys, and the item's
 * pair hands its nested records on to theirs. Equality is written out field by field, so a new
 * field has to be added to the operator, the reader and the writer alike. The edit history relies
 * on both the item's equality and its JSON.
 */
#include "TranscriptItem.h"

#include "RecordEquality.h"
#include "SaturatingArithmetic.h"
#include "TranscriptLines.h"

#include <algorithm>

namespace voxlane {

using namespace Qt::StringLiterals;

namespace {

// Times never fall below zero: 1200 moved by -1500 gives 0, not -300. Moving back by 1500 then
// gives 1500, so a clamped move cannot be undone.
qint64 movedTime(qint64 time, qint64 offset)
{
    return std::max<qint64>(0, saturatingAdd(time, offset));
}

} // namespace

// Confidences are compared exactly, without a tolerance, and a NaN makes a token unequal even to
// its own copy.
bool ACPRecognitionToken::operator==(const ACPRecognitionToken &other) const
{
    return equalValues(written, other.written) && equalValues(spoken, other.spoken)
        && startMilliseconds == other.startMilliseconds && endMilliseconds == other.endMilliseconds
        && confidence == other.confidence && equalValues(label, other.label)
        && equalValues(language, other.language);
}

// Each time is clamped on its own, so a range can shrink: 200 to 900 moved by -500 becomes 0 to
// 400, and one that ends before zero collapses to 0 to 0.
ACPRecognitionMetadata ACPRecognitionMetadata::offset(qint64 milliseconds) const
{
    ACPRecognitionMetadata moved = *this;
    moved.detectedStartMilliseconds = movedTime(detectedStartMilliseconds, milliseconds);
    moved.detectedEndMilliseconds = movedTime(detectedEndMilliseconds, milliseconds);
    // The loop runs over the copy's list, which detaches from the shared data at the first
    // non-const access, so the original's tokens keep their times.
    for (ACPRecognitionToken &token : moved.tokens) {
        // The test keeps an absent time absent; reading through an empty optional would be
        // undefined.
        if (token.startMilliseconds)
            token.startMilliseconds = movedTime(*token.startMilliseconds, milliseconds);
        if (token.endMilliseconds)
            token.endMilliseconds = movedTime(*token.endMilliseconds, milliseconds);
    }
    return moved;
}

// Token lists must agree in length and order, and the raw response counts too, so two results with
// the same texts and times can still be unequal.
bool ACPRecognitionMetadata::operator==(const ACPRecognitionMetadata &other) const
{
    return equalValues(eventType, other.eventType) && equalValues(utteranceID, other.utteranceID)
        && equalValues(responseText, other.responseText) && equalValues(resultText, other.resultText)
        && equalValues(code, other.code) && equalValues(message, other.message)
        && equalValues(ruleName, other.ruleName) && detectedStartMilliseconds == other.detectedStartMilliseconds
        && detectedEndMilliseconds == other.detectedEndMilliseconds && tokens == other.tokens
        && equalValues(rawResponseJSON, other.rawResponseJSON);
}

// The order of the source ids counts: the same ids in another order make a different source.
bool TranscriptTranslationSource::operator==(const TranscriptTranslationSource &other) const
{
    return sourceTranscriptIDs == other.sourceTranscriptIDs && equalValues(sourceText, other.sourceText)
        && equalValues(sourceTextFingerprint, other.sourceTextFingerprint)
        && equalValues(sourceLanguageCode, other.sourceLanguageCode) && equalValues(provider, other.provider)
        && isPassThrough == other.isPassThrough && equalValues(reuseToken, other.reuseToken);
}

// An edit wins even when its text is empty, so the recognised text does not come back. Only the
// returned copy is normalised; the stored texts keep their line breaks and blanks.
QString TranscriptItem::displayText() const
{
    const QString &shown = edit ? edit->text : text;
    return translationSource ? normalizeTranscriptLines(shown) : shown;
}

// An absent optional differs from a present one, whatever it holds. Dates are equal when they name
// the same instant, down to the millisecond, so two items whose `createdAt` is 300 ms apart are
// unequal here; the edit history then compares their JSON.
bool TranscriptItem::operator==(const TranscriptItem &other) const
{
    return id == other.id && inputID == other.inputID && recordingID == other.recordingID
        && recognitionRunID == other.recognitionRunID && recognitionLanguage == other.recognitionLanguage
        && equalValues(label, other.label) && equalValues(colorHex, other.colorHex)
        && recognitionStartedAt == other.recognitionStartedAt && startMilliseconds == other.startMilliseconds
        && endMilliseconds == other.endMilliseconds && equalValues(text, other.text)
        && confidence == other.confidence && acp == other.acp && translationSource == other.translationSource
        && edit == other.edit && subtitleTiming == other.subtitleTiming && confirmedAt == other.confirmedAt
        && createdAt == other.createdAt;
}

// Only the written form must be there; a token without times or confidence is still read.
void readJsonFields(JsonObjectReader &reader, ACPRecognitionToken &token)
{
    reader.required(u"written", token.written);
    reader.optional(u"spoken", token.spoken);
    reader.optional(u"startMilliseconds", token.startMilliseconds);
    reader.optional(u"endMilliseconds", token.endMilliseconds);
    reader.optional(u"confidence", token.confidence);
    reader.optional(u"label", token.label);
    reader.optional(u"language", token.language);
}

QJsonObject toJson(const ACPRecognitionToken &token)
{
    JsonObjectWriter writer;
    writer.write(u"written", token.written);
    writer.writeIfPresent(u"spoken", token.spoken);
    writer.writeIfPresent(u"startMilliseconds", token.startMilliseconds);
    writer.writeIfPresent(u"endMilliseconds", token.endMilliseconds);
    writer.writeIfPresent(u"confidence", token.confidence);
    writer.writeIfPresent(u"label", token.label);
    writer.writeIfPresent(u"language", token.language);
    return writer.take();
}

// `code` and `message` may be empty but their keys may not be missing, and the same holds for
// `tokens`: a result without tokens needs an empty list.
void readJsonFields(JsonObjectReader &reader, ACPRecognitionMetadata &metadata)
{
    reader.required(u"eventType", metadata.eventType);
    reader.optional(u"utteranceID", metadata.utteranceID);
    reader.optional(u"responseText", metadata.responseText);
    reader.optional(u"resultText", metadata.resultText);
    reader.required(u"code", metadata.code);
    reader.required(u"message", metadata.message);
    reader.optional(u"ruleName", metadata.ruleName);
    reader.required(u"detectedStartMilliseconds", metadata.detectedStartMilliseconds);
    reader.required(u"detectedEndMilliseconds", metadata.detectedEndMilliseconds);
    reader.required(u"tokens", metadata.tokens);
    reader.required(u"rawResponseJSON", metadata.rawResponseJSON);
}

// The fields written without a condition are exactly those the reader requires; making one of them
// conditional would produce records the reader refuses.
QJsonObject toJson(const ACPRecognitionMetadata &metadata)
{
    JsonObjectWriter writer;
    writer.write(u"eventType", metadata.eventType);
    writer.writeIfPresent(u"utteranceID", metadata.utteranceID);
    writer.writeIfPresent(u"responseText", metadata.responseText);
    writer.writeIfPresent(u"resultText", metadata.resultText);
    writer.write(u"code", metadata.code);
    writer.write(u"message", metadata.message);
    writer.writeIfPresent(u"ruleName", metadata.ruleName);
    writer.write(u"detectedStartMilliseconds", metadata.detectedStartMilliseconds);
    writer.write(u"detectedEndMilliseconds", metadata.detectedEndMilliseconds);
    writer.write(u"tokens", metadata.tokens);
    writer.write(u"rawResponseJSON", metadata.rawResponseJSON);
    return writer.take();
}

// The fingerprint is taken as stored and not checked against `sourceText` here. `isPassThrough` is
// required although the struct has a default for it.
void readJsonFields(JsonObjectReader &reader, TranscriptTranslationSource &source)
{
    reader.required(u"sourceTranscriptIDs", source.sourceTranscriptIDs);
    reader.required(u"sourceText", source.sourceText);
    reader.required(u"sourceTextFingerprint", source.sourceTextFingerprint);
    reader.required(u"sourceLanguageCode", source.sourceLanguageCode);
    reader.required(u"provider", source.provider);
    reader.required(u"isPassThrough", source.isPassThrough);
    reader.optional(u"reuseToken", source.reuseToken);
}

// Writes the fingerprint as held, without working it out again, so code that changes `sourceText`
// must renew it first.
QJsonObject toJson(const TranscriptTranslationSource &source)
{
    JsonObjectWriter writer;
    writer.write(u"sourceTranscriptIDs", source.sourceTranscriptIDs);
    writer.write(u"sourceText", source.sourceText);
    writer.write(u"sourceTextFingerprint", source.sourceTextFingerprint);
    writer.write(u"sourceLanguageCode", source.sourceLanguageCode);
    writer.write(u"provider", source.provider);
    writer.write(u"isPassThrough", source.isPassThrough);
    writer.writeIfPresent(u"reuseToken", source.reuseToken);
    return writer.take();
}

// TranscriptItemStart reads `recognitionStartedAt` and `startMilliseconds` by the same keys and
// rules, so a change to either belongs in both readers.
void readJsonFields(JsonObjectReader &reader, TranscriptItem &item)
{
    reader.required(u"id", item.id);
    reader.required(u"inputID", item.inputID);
    reader.required(u"recordingID", item.recordingID);
    reader.optional(u"recognitionRunID", item.recognitionRunID);
    reader.defaulted(u"recognitionLanguage", item.recognitionLanguage);
    reader.required(u"label", item.label);
    reader.required(u"colorHex", item.colorHex);
    reader.required(u"recognitionStartedAt", item.recognitionStartedAt);
    reader.required(u"startMilliseconds", item.startMilliseconds);
    reader.required(u"endMilliseconds", item.endMilliseconds);
    reader.required(u"text", item.text);
    reader.optional(u"confidence", item.confidence);
    reader.optional(u"acp", item.acp);
    reader.optional(u"translationSource", item.translationSource);
    reader.optional(u"edit", item.edit);
    reader.optional(u"subtitleTiming", item.subtitleTiming);
    reader.optional(u"confirmedAt", item.confirmedAt);
    reader.required(u"createdAt", item.createdAt);
}

// Also feeds the edit history's fallback comparison: a field left out here would go unnoticed
// there, and items that differ only in it would pass as the same.
QJsonObject toJson(const TranscriptItem &item)
{
    JsonObjectWriter writer;
    writer.write(u"id", item.id);
    writer.write(u"inputID", item.inputID);
    writer.write(u"recordingID", item.recordingID);
    writer.writeIfPresent(u"recognitionRunID", item.recognitionRunID);
    // Written even when it equals the reader's default, so a stored item keeps its language should
    // that default change.
    writer.write(u"recognitionLanguage", item.recognitionLanguage);
    writer.write(u"label", item.label);
    writer.write(u"colorHex", item.colorHex);
    writer.write(u"recognitionStartedAt", item.recognitionStartedAt);
    writer.write(u"startMilliseconds", item.startMilliseconds);
    writer.write(u"endMilliseconds", item.endMilliseconds);
    writer.write(u"text", item.text);
    writer.writeIfPresent(u"confidence", item.confidence);
    writer.writeIfPresent(u"acp", item.acp);
    writer.writeIfPresent(u"translationSource", item.translationSource);
    writer.writeIfPresent(u"edit", item.edit);
    writer.writeIfPresent(u"subtitleTiming", item.subtitleTiming);
    writer.writeIfPresent(u"confirmedAt", item.confirmedAt);
    writer.write(u"createdAt", item.createdAt);
    return writer.take();
}

} // namespace voxlane

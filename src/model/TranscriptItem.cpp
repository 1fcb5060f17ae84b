#include "TranscriptItem.h"

#include "RecordEquality.h"
#include "TranscriptLines.h"

#include <algorithm>

namespace voxlane {

using namespace Qt::StringLiterals;

namespace {

qint64 movedTime(qint64 time, qint64 offset)
{
    return std::max<qint64>(0, time + offset);
}

} // namespace

bool ACPRecognitionToken::operator==(const ACPRecognitionToken &other) const
{
    return equalValues(written, other.written) && equalValues(spoken, other.spoken)
        && startMilliseconds == other.startMilliseconds && endMilliseconds == other.endMilliseconds
        && confidence == other.confidence && equalValues(label, other.label)
        && equalValues(language, other.language);
}

ACPRecognitionMetadata ACPRecognitionMetadata::offset(qint64 milliseconds) const
{
    ACPRecognitionMetadata moved = *this;
    moved.detectedStartMilliseconds = movedTime(detectedStartMilliseconds, milliseconds);
    moved.detectedEndMilliseconds = movedTime(detectedEndMilliseconds, milliseconds);
    for (ACPRecognitionToken &token : moved.tokens) {
        if (token.startMilliseconds)
            token.startMilliseconds = movedTime(*token.startMilliseconds, milliseconds);
        if (token.endMilliseconds)
            token.endMilliseconds = movedTime(*token.endMilliseconds, milliseconds);
    }
    return moved;
}

bool ACPRecognitionMetadata::operator==(const ACPRecognitionMetadata &other) const
{
    return equalValues(eventType, other.eventType) && equalValues(utteranceID, other.utteranceID)
        && equalValues(responseText, other.responseText) && equalValues(resultText, other.resultText)
        && equalValues(code, other.code) && equalValues(message, other.message)
        && equalValues(ruleName, other.ruleName) && detectedStartMilliseconds == other.detectedStartMilliseconds
        && detectedEndMilliseconds == other.detectedEndMilliseconds && tokens == other.tokens
        && equalValues(rawResponseJSON, other.rawResponseJSON);
}

bool TranscriptTranslationSource::operator==(const TranscriptTranslationSource &other) const
{
    return sourceTranscriptIDs == other.sourceTranscriptIDs && equalValues(sourceText, other.sourceText)
        && equalValues(sourceTextFingerprint, other.sourceTextFingerprint)
        && equalValues(sourceLanguageCode, other.sourceLanguageCode) && equalValues(provider, other.provider)
        && isPassThrough == other.isPassThrough && equalValues(reuseToken, other.reuseToken);
}

QString TranscriptItem::displayText() const
{
    const QString &shown = edit ? edit->text : text;
    return translationSource ? normalizeTranscriptLines(shown) : shown;
}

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

void readJsonFields(JsonObjectReader &reader, ACPRecognitionToken &token)
{
    reader.required("written"_L1, token.written);
    reader.optional("spoken"_L1, token.spoken);
    reader.optional("startMilliseconds"_L1, token.startMilliseconds);
    reader.optional("endMilliseconds"_L1, token.endMilliseconds);
    reader.optional("confidence"_L1, token.confidence);
    reader.optional("label"_L1, token.label);
    reader.optional("language"_L1, token.language);
}

QJsonObject toJson(const ACPRecognitionToken &token)
{
    JsonObjectWriter writer;
    writer.write("written"_L1, token.written);
    writer.writeIfPresent("spoken"_L1, token.spoken);
    writer.writeIfPresent("startMilliseconds"_L1, token.startMilliseconds);
    writer.writeIfPresent("endMilliseconds"_L1, token.endMilliseconds);
    writer.writeIfPresent("confidence"_L1, token.confidence);
    writer.writeIfPresent("label"_L1, token.label);
    writer.writeIfPresent("language"_L1, token.language);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, ACPRecognitionMetadata &metadata)
{
    reader.required("eventType"_L1, metadata.eventType);
    reader.optional("utteranceID"_L1, metadata.utteranceID);
    reader.optional("responseText"_L1, metadata.responseText);
    reader.optional("resultText"_L1, metadata.resultText);
    reader.required("code"_L1, metadata.code);
    reader.required("message"_L1, metadata.message);
    reader.optional("ruleName"_L1, metadata.ruleName);
    reader.required("detectedStartMilliseconds"_L1, metadata.detectedStartMilliseconds);
    reader.required("detectedEndMilliseconds"_L1, metadata.detectedEndMilliseconds);
    reader.required("tokens"_L1, metadata.tokens);
    reader.required("rawResponseJSON"_L1, metadata.rawResponseJSON);
}

QJsonObject toJson(const ACPRecognitionMetadata &metadata)
{
    JsonObjectWriter writer;
    writer.write("eventType"_L1, metadata.eventType);
    writer.writeIfPresent("utteranceID"_L1, metadata.utteranceID);
    writer.writeIfPresent("responseText"_L1, metadata.responseText);
    writer.writeIfPresent("resultText"_L1, metadata.resultText);
    writer.write("code"_L1, metadata.code);
    writer.write("message"_L1, metadata.message);
    writer.writeIfPresent("ruleName"_L1, metadata.ruleName);
    writer.write("detectedStartMilliseconds"_L1, metadata.detectedStartMilliseconds);
    writer.write("detectedEndMilliseconds"_L1, metadata.detectedEndMilliseconds);
    writer.write("tokens"_L1, metadata.tokens);
    writer.write("rawResponseJSON"_L1, metadata.rawResponseJSON);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, TranscriptTranslationSource &source)
{
    reader.required("sourceTranscriptIDs"_L1, source.sourceTranscriptIDs);
    reader.required("sourceText"_L1, source.sourceText);
    reader.required("sourceTextFingerprint"_L1, source.sourceTextFingerprint);
    reader.required("sourceLanguageCode"_L1, source.sourceLanguageCode);
    reader.required("provider"_L1, source.provider);
    reader.required("isPassThrough"_L1, source.isPassThrough);
    reader.optional("reuseToken"_L1, source.reuseToken);
}

QJsonObject toJson(const TranscriptTranslationSource &source)
{
    JsonObjectWriter writer;
    writer.write("sourceTranscriptIDs"_L1, source.sourceTranscriptIDs);
    writer.write("sourceText"_L1, source.sourceText);
    writer.write("sourceTextFingerprint"_L1, source.sourceTextFingerprint);
    writer.write("sourceLanguageCode"_L1, source.sourceLanguageCode);
    writer.write("provider"_L1, source.provider);
    writer.write("isPassThrough"_L1, source.isPassThrough);
    writer.writeIfPresent("reuseToken"_L1, source.reuseToken);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, TranscriptItem &item)
{
    reader.required("id"_L1, item.id);
    reader.required("inputID"_L1, item.inputID);
    reader.required("recordingID"_L1, item.recordingID);
    reader.optional("recognitionRunID"_L1, item.recognitionRunID);
    reader.defaulted("recognitionLanguage"_L1, item.recognitionLanguage);
    reader.required("label"_L1, item.label);
    reader.required("colorHex"_L1, item.colorHex);
    reader.required("recognitionStartedAt"_L1, item.recognitionStartedAt);
    reader.required("startMilliseconds"_L1, item.startMilliseconds);
    reader.required("endMilliseconds"_L1, item.endMilliseconds);
    reader.required("text"_L1, item.text);
    reader.optional("confidence"_L1, item.confidence);
    reader.optional("acp"_L1, item.acp);
    reader.optional("translationSource"_L1, item.translationSource);
    reader.optional("edit"_L1, item.edit);
    reader.optional("subtitleTiming"_L1, item.subtitleTiming);
    reader.optional("confirmedAt"_L1, item.confirmedAt);
    reader.required("createdAt"_L1, item.createdAt);
}

QJsonObject toJson(const TranscriptItem &item)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, item.id);
    writer.write("inputID"_L1, item.inputID);
    writer.write("recordingID"_L1, item.recordingID);
    writer.writeIfPresent("recognitionRunID"_L1, item.recognitionRunID);
    writer.write("recognitionLanguage"_L1, item.recognitionLanguage);
    writer.write("label"_L1, item.label);
    writer.write("colorHex"_L1, item.colorHex);
    writer.write("recognitionStartedAt"_L1, item.recognitionStartedAt);
    writer.write("startMilliseconds"_L1, item.startMilliseconds);
    writer.write("endMilliseconds"_L1, item.endMilliseconds);
    writer.write("text"_L1, item.text);
    writer.writeIfPresent("confidence"_L1, item.confidence);
    writer.writeIfPresent("acp"_L1, item.acp);
    writer.writeIfPresent("translationSource"_L1, item.translationSource);
    writer.writeIfPresent("edit"_L1, item.edit);
    writer.writeIfPresent("subtitleTiming"_L1, item.subtitleTiming);
    writer.writeIfPresent("confirmedAt"_L1, item.confirmedAt);
    writer.write("createdAt"_L1, item.createdAt);
    return writer.take();
}

} // namespace voxlane

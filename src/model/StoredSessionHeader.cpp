#include "StoredSessionHeader.h"

#include "JsonCoding.h"
#include "StoredJson.h"
#include "TranscriptItemStart.h"

namespace voxlane {

namespace {

// The fields of the session a summary shows, with the rules of the session's own reader.
struct SummaryFields {
    SessionSummary summary;
    std::optional<QString> ownerAccountID; // read for its type only: the header keeps the string
};

void readJsonFields(JsonObjectReader &reader, SummaryFields &fields)
{
    SessionSummary &summary = fields.summary;
    reader.required(u"id", summary.id);
    reader.optional(u"ownerAccountID", fields.ownerAccountID);
    reader.required(u"title", summary.title);
    reader.defaulted(u"sessionRole", summary.sessionRole);
    reader.optional(u"translationMetadata", summary.translationMetadata);
    reader.optional(u"subtitleMetadata", summary.subtitleMetadata);
    reader.required(u"createdAt", summary.createdAt);
    reader.required(u"updatedAt", summary.updatedAt);
    reader.defaulted(u"sessionType", summary.sessionType);
    reader.defaulted(u"state", summary.state);
}

// Counts the items and takes the two maxima; false when an item does not decode.
bool readTranscriptStarts(JsonDecoder &decoder, const JsonTapeValue &transcripts, SessionSummary &summary)
{
    // A missing or null list is an empty one, as the full reader defaults it.
    if (transcripts.isUndefined() || transcripts.isNull())
        return true;
    if (transcripts.type() != QJsonValue::Array)
        return false;
    // One item at a time: nothing of the list is kept but the count and the two maxima.
    for (JsonTapeValue::Cursor element = transcripts.children(); !element.atEnd(); element.next()) {
        TranscriptItemStart item;
        if (!decoder.read(element.value(), item))
            return false;
        countTranscriptItemStart(summary, item);
    }
    return true;
}

} // namespace

std::optional<StoredSessionHeader> scanStoredSession(const QByteArray &json)
{
    const DecodeResult<JsonTape> tape = parseJsonTape(json);
    if (!tape.ok())
        return std::nullopt;
    const JsonTapeValue root = tape.value().root();
    const JsonTapeValue id = root.member(u"id");
    const std::optional<QUuid> parsedID = id.type() == QJsonValue::String ? parseStoredUuid(id.toString()) : std::nullopt;
    if (root.size() == 0 || !parsedID)
        return std::nullopt;

    StoredSessionHeader header;
    header.id = *parsedID;
    if (const JsonTapeValue owner = root.member(u"ownerAccountID"); owner.type() == QJsonValue::String)
        header.ownerAccountID = owner.toString();
    JsonTapeValue metadata = root.member(u"subtitleMetadata");
    if (metadata.isUndefined())
        metadata = root.member(u"translationMetadata");
    header.hasChildMetadata = !metadata.isUndefined();
    if (const JsonTapeValue source = metadata.member(u"sourceSessionID"); source.type() == QJsonValue::String)
        header.childSourceSessionID = parseStoredUuid(source.toString());

    JsonDecoder decoder;
    SummaryFields fields;
    if (decoder.read(root, fields) && readTranscriptStarts(decoder, root.member(u"transcripts"), fields.summary))
        header.summary = std::move(fields.summary);
    return header;
}

} // namespace voxlane

#include "TranscriptEdit.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool TranscriptEditSpan::operator==(const TranscriptEditSpan &other) const
{
    return id == other.id && equalValues(text, other.text)
        && sourceCharacterStartIndex == other.sourceCharacterStartIndex
        && sourceCharacterEndIndex == other.sourceCharacterEndIndex
        && sourceTokenStartIndex == other.sourceTokenStartIndex && sourceTokenEndIndex == other.sourceTokenEndIndex
        && startMilliseconds == other.startMilliseconds && endMilliseconds == other.endMilliseconds
        && kind == other.kind && timingQuality == other.timingQuality;
}

bool TranscriptEditRevision::operator==(const TranscriptEditRevision &other) const
{
    return id == other.id && equalValues(text, other.text) && spans == other.spans
        && timingQuality == other.timingQuality && createdAt == other.createdAt;
}

bool TranscriptEdit::operator==(const TranscriptEdit &other) const
{
    return equalValues(text, other.text) && spans == other.spans
        && sourceStartMilliseconds == other.sourceStartMilliseconds
        && sourceEndMilliseconds == other.sourceEndMilliseconds && timingQuality == other.timingQuality
        && revisions == other.revisions && updatedAt == other.updatedAt;
}

void readJsonFields(JsonObjectReader &reader, TranscriptEditSpan &span)
{
    reader.required("id"_L1, span.id);
    reader.required("text"_L1, span.text);
    reader.optional("sourceCharacterStartIndex"_L1, span.sourceCharacterStartIndex);
    reader.optional("sourceCharacterEndIndex"_L1, span.sourceCharacterEndIndex);
    reader.optional("sourceTokenStartIndex"_L1, span.sourceTokenStartIndex);
    reader.optional("sourceTokenEndIndex"_L1, span.sourceTokenEndIndex);
    reader.required("startMilliseconds"_L1, span.startMilliseconds);
    reader.required("endMilliseconds"_L1, span.endMilliseconds);
    reader.required("kind"_L1, span.kind);
    reader.required("timingQuality"_L1, span.timingQuality);
}

QJsonObject toJson(const TranscriptEditSpan &span)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, span.id);
    writer.write("text"_L1, span.text);
    writer.writeIfPresent("sourceCharacterStartIndex"_L1, span.sourceCharacterStartIndex);
    writer.writeIfPresent("sourceCharacterEndIndex"_L1, span.sourceCharacterEndIndex);
    writer.writeIfPresent("sourceTokenStartIndex"_L1, span.sourceTokenStartIndex);
    writer.writeIfPresent("sourceTokenEndIndex"_L1, span.sourceTokenEndIndex);
    writer.write("startMilliseconds"_L1, span.startMilliseconds);
    writer.write("endMilliseconds"_L1, span.endMilliseconds);
    writer.write("kind"_L1, span.kind);
    writer.write("timingQuality"_L1, span.timingQuality);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, TranscriptEditRevision &revision)
{
    reader.required("id"_L1, revision.id);
    reader.required("text"_L1, revision.text);
    reader.required("spans"_L1, revision.spans);
    reader.required("timingQuality"_L1, revision.timingQuality);
    reader.required("createdAt"_L1, revision.createdAt);
}

QJsonObject toJson(const TranscriptEditRevision &revision)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, revision.id);
    writer.write("text"_L1, revision.text);
    writer.write("spans"_L1, revision.spans);
    writer.write("timingQuality"_L1, revision.timingQuality);
    writer.write("createdAt"_L1, revision.createdAt);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, TranscriptEdit &edit)
{
    reader.required("text"_L1, edit.text);
    reader.required("spans"_L1, edit.spans);
    reader.required("sourceStartMilliseconds"_L1, edit.sourceStartMilliseconds);
    reader.required("sourceEndMilliseconds"_L1, edit.sourceEndMilliseconds);
    reader.required("timingQuality"_L1, edit.timingQuality);
    reader.required("revisions"_L1, edit.revisions);
    reader.required("updatedAt"_L1, edit.updatedAt);
}

QJsonObject toJson(const TranscriptEdit &edit)
{
    JsonObjectWriter writer;
    writer.write("text"_L1, edit.text);
    writer.write("spans"_L1, edit.spans);
    writer.write("sourceStartMilliseconds"_L1, edit.sourceStartMilliseconds);
    writer.write("sourceEndMilliseconds"_L1, edit.sourceEndMilliseconds);
    writer.write("timingQuality"_L1, edit.timingQuality);
    writer.write("revisions"_L1, edit.revisions);
    writer.write("updatedAt"_L1, edit.updatedAt);
    return writer.take();
}

} // namespace voxlane

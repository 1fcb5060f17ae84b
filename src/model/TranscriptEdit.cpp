/*
 * Compares and converts to and from JSON a correction, its spans and its earlier versions. An edit
 * holds spans and revisions, and a revision holds spans of its own, so both comparison and
 * conversion work down through these lists. Each record has one list of fields for comparing, one
 * for reading and one for writing, and a new field belongs in all three. Spans and revisions are
 * taken in list order and are not sorted here.
 */
#include "TranscriptEdit.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

// The text goes through equalValues and the rest through ==. The four source indices are optional,
// so a span without a start index differs from one that starts at 0.
bool TranscriptEditSpan::operator==(const TranscriptEditSpan &other) const
{
    return id == other.id && equalValues(text, other.text)
        && sourceCharacterStartIndex == other.sourceCharacterStartIndex
        && sourceCharacterEndIndex == other.sourceCharacterEndIndex
        && sourceTokenStartIndex == other.sourceTokenStartIndex && sourceTokenEndIndex == other.sourceTokenEndIndex
        && startMilliseconds == other.startMilliseconds && endMilliseconds == other.endMilliseconds
        && kind == other.kind && timingQuality == other.timingQuality;
}

// Includes id and createdAt, so two revisions with the same text and spans are still unequal when
// they were made as separate entries with ids of their own.
bool TranscriptEditRevision::operator==(const TranscriptEditRevision &other) const
{
    return id == other.id && equalValues(text, other.text) && spans == other.spans
        && timingQuality == other.timingQuality && createdAt == other.createdAt;
}

// Covers the history and updatedAt as well as the current text: an edit whose text was changed and
// then changed back is unequal to the earlier one if a revision was added or updatedAt moved.
bool TranscriptEdit::operator==(const TranscriptEdit &other) const
{
    return equalValues(text, other.text) && spans == other.spans
        && sourceStartMilliseconds == other.sourceStartMilliseconds
        && sourceEndMilliseconds == other.sourceEndMilliseconds && timingQuality == other.timingQuality
        && revisions == other.revisions && updatedAt == other.updatedAt;
}

void readJsonFields(JsonObjectReader &reader, TranscriptEditSpan &span)
{
    reader.required(u"id", span.id);
    reader.required(u"text", span.text);
    reader.optional(u"sourceCharacterStartIndex", span.sourceCharacterStartIndex);
    reader.optional(u"sourceCharacterEndIndex", span.sourceCharacterEndIndex);
    reader.optional(u"sourceTokenStartIndex", span.sourceTokenStartIndex);
    reader.optional(u"sourceTokenEndIndex", span.sourceTokenEndIndex);
    reader.required(u"startMilliseconds", span.startMilliseconds);
    reader.required(u"endMilliseconds", span.endMilliseconds);
    reader.required(u"kind", span.kind);
    reader.required(u"timingQuality", span.timingQuality);
}

QJsonObject toJson(const TranscriptEditSpan &span)
{
    JsonObjectWriter writer;
    writer.write(u"id", span.id);
    writer.write(u"text", span.text);
    // Each index is left out on its own when absent, and the reader takes the same four as
    // optional. Writing a 0 instead would turn "no source position" into the first character or
    // token.
    writer.writeIfPresent(u"sourceCharacterStartIndex", span.sourceCharacterStartIndex);
    writer.writeIfPresent(u"sourceCharacterEndIndex", span.sourceCharacterEndIndex);
    writer.writeIfPresent(u"sourceTokenStartIndex", span.sourceTokenStartIndex);
    writer.writeIfPresent(u"sourceTokenEndIndex", span.sourceTokenEndIndex);
    writer.write(u"startMilliseconds", span.startMilliseconds);
    writer.write(u"endMilliseconds", span.endMilliseconds);
    // Written for each span, even when it still has the struct's default, because the reader
    // requires the key and does not fall back on that default.
    writer.write(u"kind", span.kind);
    writer.write(u"timingQuality", span.timingQuality);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, TranscriptEditRevision &revision)
{
    reader.required(u"id", revision.id);
    reader.required(u"text", revision.text);
    reader.required(u"spans", revision.spans);
    reader.required(u"timingQuality", revision.timingQuality);
    reader.required(u"createdAt", revision.createdAt);
}

QJsonObject toJson(const TranscriptEditRevision &revision)
{
    JsonObjectWriter writer;
    writer.write(u"id", revision.id);
    writer.write(u"text", revision.text);
    writer.write(u"spans", revision.spans);
    writer.write(u"timingQuality", revision.timingQuality);
    writer.write(u"createdAt", revision.createdAt);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, TranscriptEdit &edit)
{
    reader.required(u"text", edit.text);
    reader.required(u"spans", edit.spans);
    reader.required(u"sourceStartMilliseconds", edit.sourceStartMilliseconds);
    reader.required(u"sourceEndMilliseconds", edit.sourceEndMilliseconds);
    reader.required(u"timingQuality", edit.timingQuality);
    // The key is required even for an edit without earlier versions, so the writer puts the list
    // out without testing whether it is empty.
    reader.required(u"revisions", edit.revisions);
    reader.required(u"updatedAt", edit.updatedAt);
}

QJsonObject toJson(const TranscriptEdit &edit)
{
    JsonObjectWriter writer;
    writer.write(u"text", edit.text);
    writer.write(u"spans", edit.spans);
    writer.write(u"sourceStartMilliseconds", edit.sourceStartMilliseconds);
    writer.write(u"sourceEndMilliseconds", edit.sourceEndMilliseconds);
    writer.write(u"timingQuality", edit.timingQuality);
    writer.write(u"revisions", edit.revisions);
    writer.write(u"updatedAt", edit.updatedAt);
    return writer.take();
}

} // namespace voxlane

/*
 * Compares a media reference and carries it to and from JSON. readJsonFields and toJson mirror
 * each other: they use the same keys, and a field read as optional is written with writeIfPresent,
 * so a new field has to be added to both and to operator== as well.
 */
#include "ExternalMediaReference.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool ExternalMediaReference::operator==(const ExternalMediaReference &other) const
{
    // Text fields are compared through equalValues, the rest with ==. For modifiedAt that compares
    // the moment, so the same instant given in two time zones is equal.
    return id == other.id && kind == other.kind && equalValues(displayName, other.displayName)
        && equalValues(originalAbsolutePath, other.originalAbsolutePath)
        && equalValues(bookmarkDataBase64, other.bookmarkDataBase64)
        && equalValues(windowsFutureAccessToken, other.windowsFutureAccessToken)
        && durationMilliseconds == other.durationMilliseconds && fileSize == other.fileSize
        && modifiedAt == other.modifiedAt && isAvailable == other.isAvailable;
}

void readJsonFields(JsonObjectReader &reader, ExternalMediaReference &media)
{
    reader.required(u"id", media.id);
    reader.required(u"kind", media.kind);
    reader.required(u"displayName", media.displayName);
    reader.required(u"originalAbsolutePath", media.originalAbsolutePath);
    // A stored record may lack this field, as it may the other three optional ones; the remaining
    // six must be there.
    reader.optional(u"bookmarkDataBase64", media.bookmarkDataBase64);
    reader.optional(u"windowsFutureAccessToken", media.windowsFutureAccessToken);
    reader.required(u"durationMilliseconds", media.durationMilliseconds);
    reader.optional(u"fileSize", media.fileSize);
    reader.optional(u"modifiedAt", media.modifiedAt);
    reader.required(u"isAvailable", media.isAvailable);
}

QJsonObject toJson(const ExternalMediaReference &media)
{
    JsonObjectWriter writer;
    writer.write(u"id", media.id);
    writer.write(u"kind", media.kind);
    writer.write(u"displayName", media.displayName);
    writer.write(u"originalAbsolutePath", media.originalAbsolutePath);
    writer.writeIfPresent(u"bookmarkDataBase64", media.bookmarkDataBase64);
    writer.writeIfPresent(u"windowsFutureAccessToken", media.windowsFutureAccessToken);
    writer.write(u"durationMilliseconds", media.durationMilliseconds);
    writer.writeIfPresent(u"fileSize", media.fileSize);
    writer.writeIfPresent(u"modifiedAt", media.modifiedAt);
    writer.write(u"isAvailable", media.isAvailable);
    return writer.take();
}

} // namespace voxlane

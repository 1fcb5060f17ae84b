#include "ExternalMediaReference.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool ExternalMediaReference::operator==(const ExternalMediaReference &other) const
{
    return id == other.id && kind == other.kind && equalValues(displayName, other.displayName)
        && equalValues(originalAbsolutePath, other.originalAbsolutePath)
        && equalValues(bookmarkDataBase64, other.bookmarkDataBase64)
        && equalValues(windowsFutureAccessToken, other.windowsFutureAccessToken)
        && durationMilliseconds == other.durationMilliseconds && fileSize == other.fileSize
        && modifiedAt == other.modifiedAt && isAvailable == other.isAvailable;
}

void readJsonFields(JsonObjectReader &reader, ExternalMediaReference &media)
{
    reader.required("id"_L1, media.id);
    reader.required("kind"_L1, media.kind);
    reader.required("displayName"_L1, media.displayName);
    reader.required("originalAbsolutePath"_L1, media.originalAbsolutePath);
    reader.optional("bookmarkDataBase64"_L1, media.bookmarkDataBase64);
    reader.optional("windowsFutureAccessToken"_L1, media.windowsFutureAccessToken);
    reader.required("durationMilliseconds"_L1, media.durationMilliseconds);
    reader.optional("fileSize"_L1, media.fileSize);
    reader.optional("modifiedAt"_L1, media.modifiedAt);
    reader.required("isAvailable"_L1, media.isAvailable);
}

QJsonObject toJson(const ExternalMediaReference &media)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, media.id);
    writer.write("kind"_L1, media.kind);
    writer.write("displayName"_L1, media.displayName);
    writer.write("originalAbsolutePath"_L1, media.originalAbsolutePath);
    writer.writeIfPresent("bookmarkDataBase64"_L1, media.bookmarkDataBase64);
    writer.writeIfPresent("windowsFutureAccessToken"_L1, media.windowsFutureAccessToken);
    writer.write("durationMilliseconds"_L1, media.durationMilliseconds);
    writer.writeIfPresent("fileSize"_L1, media.fileSize);
    writer.writeIfPresent("modifiedAt"_L1, media.modifiedAt);
    writer.write("isAvailable"_L1, media.isAvailable);
    return writer.take();
}

} // namespace voxlane

#include "SubtitleTiming.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool SubtitleTimedCharacter::operator==(const SubtitleTimedCharacter &other) const
{
    return equalValues(text, other.text) && sourceID == other.sourceID
        && sourceCharacterIndex == other.sourceCharacterIndex && sourceTokenIndex == other.sourceTokenIndex
        && startMilliseconds == other.startMilliseconds && endMilliseconds == other.endMilliseconds
        && quality == other.quality;
}

void readJsonFields(JsonObjectReader &reader, SubtitleTimedCharacter &character)
{
    reader.required("text"_L1, character.text);
    reader.optional("sourceID"_L1, character.sourceID);
    reader.optional("sourceCharacterIndex"_L1, character.sourceCharacterIndex);
    reader.optional("sourceTokenIndex"_L1, character.sourceTokenIndex);
    reader.required("startMilliseconds"_L1, character.startMilliseconds);
    reader.required("endMilliseconds"_L1, character.endMilliseconds);
    reader.required("quality"_L1, character.quality);
}

QJsonObject toJson(const SubtitleTimedCharacter &character)
{
    JsonObjectWriter writer;
    writer.write("text"_L1, character.text);
    writer.writeIfPresent("sourceID"_L1, character.sourceID);
    writer.writeIfPresent("sourceCharacterIndex"_L1, character.sourceCharacterIndex);
    writer.writeIfPresent("sourceTokenIndex"_L1, character.sourceTokenIndex);
    writer.write("startMilliseconds"_L1, character.startMilliseconds);
    writer.write("endMilliseconds"_L1, character.endMilliseconds);
    writer.write("quality"_L1, character.quality);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleTimingBoundary &boundary)
{
    reader.required("offset"_L1, boundary.offset);
    reader.required("leftEnd"_L1, boundary.leftEnd);
    reader.required("rightStart"_L1, boundary.rightStart);
}

QJsonObject toJson(const SubtitleTimingBoundary &boundary)
{
    JsonObjectWriter writer;
    writer.write("offset"_L1, boundary.offset);
    writer.write("leftEnd"_L1, boundary.leftEnd);
    writer.write("rightStart"_L1, boundary.rightStart);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleTimingMap &map)
{
    reader.required("characters"_L1, map.characters);
    reader.required("boundaries"_L1, map.boundaries);
}

QJsonObject toJson(const SubtitleTimingMap &map)
{
    JsonObjectWriter writer;
    writer.write("characters"_L1, map.characters);
    writer.write("boundaries"_L1, map.boundaries);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleCueTiming &timing)
{
    reader.required("referenceStartMilliseconds"_L1, timing.referenceStartMilliseconds);
    reader.required("referenceDurationMilliseconds"_L1, timing.referenceDurationMilliseconds);
    reader.required("offsets"_L1, timing.offsets);
    reader.optional("isTimeAdjusted"_L1, timing.isTimeAdjusted);
    reader.optional("originalStartMilliseconds"_L1, timing.originalStartMilliseconds);
    reader.optional("originalEndMilliseconds"_L1, timing.originalEndMilliseconds);
}

QJsonObject toJson(const SubtitleCueTiming &timing)
{
    JsonObjectWriter writer;
    writer.write("referenceStartMilliseconds"_L1, timing.referenceStartMilliseconds);
    writer.write("referenceDurationMilliseconds"_L1, timing.referenceDurationMilliseconds);
    writer.write("offsets"_L1, timing.offsets);
    writer.writeIfPresent("isTimeAdjusted"_L1, timing.isTimeAdjusted);
    writer.writeIfPresent("originalStartMilliseconds"_L1, timing.originalStartMilliseconds);
    writer.writeIfPresent("originalEndMilliseconds"_L1, timing.originalEndMilliseconds);
    return writer.take();
}

} // namespace voxlane

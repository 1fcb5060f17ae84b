/*
 * Compares and converts to and from JSON the records of per-character timing. They nest: a cue
 * timing holds a map, and the map holds lists of characters and boundaries, each level handing its
 * members to the reader or writer as a whole. The two directions for a record must name the same
 * keys and agree on which may be missing. No time is worked out or altered on the way.
 */
#include "SubtitleTiming.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

// Written by hand so that the text goes through equalValues; the defaulted == of the map and of
// the cue timing reach it through the list of characters. A new field must be added here, whereas
// the defaulted comparisons pick theirs up. An absent index is not equal to an index of 0.
bool SubtitleTimedCharacter::operator==(const SubtitleTimedCharacter &other) const
{
    return equalValues(text, other.text) && sourceID == other.sourceID
        && sourceCharacterIndex == other.sourceCharacterIndex && sourceTokenIndex == other.sourceTokenIndex
        && startMilliseconds == other.startMilliseconds && endMilliseconds == other.endMilliseconds
        && quality == other.quality;
}

void readJsonFields(JsonObjectReader &reader, SubtitleTimedCharacter &character)
{
    reader.required(u"text", character.text);
    reader.optional(u"sourceID", character.sourceID);
    reader.optional(u"sourceCharacterIndex", character.sourceCharacterIndex);
    reader.optional(u"sourceTokenIndex", character.sourceTokenIndex);
    reader.required(u"startMilliseconds", character.startMilliseconds);
    reader.required(u"endMilliseconds", character.endMilliseconds);
    reader.required(u"quality", character.quality);
}

QJsonObject toJson(const SubtitleTimedCharacter &character)
{
    JsonObjectWriter writer;
    writer.write(u"text", character.text);
    // The three source fields are tested one by one, so a character may be stored with a sourceID
    // and no indices.
    writer.writeIfPresent(u"sourceID", character.sourceID);
    writer.writeIfPresent(u"sourceCharacterIndex", character.sourceCharacterIndex);
    writer.writeIfPresent(u"sourceTokenIndex", character.sourceTokenIndex);
    writer.write(u"startMilliseconds", character.startMilliseconds);
    writer.write(u"endMilliseconds", character.endMilliseconds);
    writer.write(u"quality", character.quality);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleTimingBoundary &boundary)
{
    reader.required(u"offset", boundary.offset);
    reader.required(u"leftEnd", boundary.leftEnd);
    reader.required(u"rightStart", boundary.rightStart);
}

QJsonObject toJson(const SubtitleTimingBoundary &boundary)
{
    JsonObjectWriter writer;
    writer.write(u"offset", boundary.offset);
    writer.write(u"leftEnd", boundary.leftEnd);
    writer.write(u"rightStart", boundary.rightStart);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleTimingMap &map)
{
    reader.required(u"characters", map.characters);
    reader.required(u"boundaries", map.boundaries);
}

QJsonObject toJson(const SubtitleTimingMap &map)
{
    JsonObjectWriter writer;
    writer.write(u"characters", map.characters);
    writer.write(u"boundaries", map.boundaries);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, SubtitleCueTiming &timing)
{
    reader.required(u"referenceStartMilliseconds", timing.referenceStartMilliseconds);
    reader.required(u"referenceDurationMilliseconds", timing.referenceDurationMilliseconds);
    reader.required(u"offsets", timing.offsets);
    // Absent is a state of its own: the defaulted == of the record tells a missing isTimeAdjusted
    // from a stored false.
    reader.optional(u"isTimeAdjusted", timing.isTimeAdjusted);
    reader.optional(u"originalStartMilliseconds", timing.originalStartMilliseconds);
    reader.optional(u"originalEndMilliseconds", timing.originalEndMilliseconds);
}

QJsonObject toJson(const SubtitleCueTiming &timing)
{
    JsonObjectWriter writer;
    writer.write(u"referenceStartMilliseconds", timing.referenceStartMilliseconds);
    writer.write(u"referenceDurationMilliseconds", timing.referenceDurationMilliseconds);
    writer.write(u"offsets", timing.offsets);
    writer.writeIfPresent(u"isTimeAdjusted", timing.isTimeAdjusted);
    writer.writeIfPresent(u"originalStartMilliseconds", timing.originalStartMilliseconds);
    writer.writeIfPresent(u"originalEndMilliseconds", timing.originalEndMilliseconds);
    return writer.take();
}

} // namespace voxlane

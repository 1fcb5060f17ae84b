/*
 * Compares recording and segment records field by field and turns them to and from JSON objects.
 * Each type has a reading and a writing function that use the same keys, and a recording carries
 * its segments as a nested list. A field added to either struct has to be added to its comparison,
 * reader and writer alike, as nothing here ties the three lists together.
 */
#include "AudioRecording.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

// Strings go through equalValues, while numbers use plain ==. A field left out here would let two
// differing segments count as equal.
bool AudioRecordingSegment::operator==(const AudioRecordingSegment &other) const
{
    return index == other.index && equalValues(relativePath, other.relativePath)
        && equalValues(waveformRelativePath, other.waveformRelativePath)
        && startMilliseconds == other.startMilliseconds && durationMilliseconds == other.durationMilliseconds
        && waveformSampleCount == other.waveformSampleCount && equalValues(codec, other.codec)
        && bitRate == other.bitRate;
}

bool AudioRecording::operator==(const AudioRecording &other) const
{
    // The segments are matched in list order with the comparison above, so the same segments in
    // another order are unequal. QDateTime compares moments, so one instant given in two time
    // zones is equal.
    return id == other.id && recognitionRunID == other.recognitionRunID && inputID == other.inputID
        && recognitionStartedAt == other.recognitionStartedAt && equalValues(relativePath, other.relativePath)
        && equalValues(waveformRelativePath, other.waveformRelativePath)
        && waveformSampleCount == other.waveformSampleCount && segments == other.segments
        && timelineOffsetMilliseconds == other.timelineOffsetMilliseconds
        && durationMilliseconds == other.durationMilliseconds && equalValues(codec, other.codec)
        && sampleRate == other.sampleRate && bitRate == other.bitRate && equalValues(role, other.role)
        && equalValues(label, other.label) && equalValues(colorHex, other.colorHex);
}

void readJsonFields(JsonObjectReader &reader, AudioRecordingSegment &segment)
{
    reader.required(u"index", segment.index);
    reader.required(u"relativePath", segment.relativePath);
    // A segment must have this key, whereas a recording may lack its own.
    reader.required(u"waveformRelativePath", segment.waveformRelativePath);
    reader.required(u"startMilliseconds", segment.startMilliseconds);
    reader.required(u"durationMilliseconds", segment.durationMilliseconds);
    reader.required(u"waveformSampleCount", segment.waveformSampleCount);
    reader.required(u"codec", segment.codec);
    reader.required(u"bitRate", segment.bitRate);
}

QJsonObject toJson(const AudioRecordingSegment &segment)
{
    // Every field is written unconditionally, because the reader above requires all of these keys.
    JsonObjectWriter writer;
    writer.write(u"index", segment.index);
    writer.write(u"relativePath", segment.relativePath);
    writer.write(u"waveformRelativePath", segment.waveformRelativePath);
    writer.write(u"startMilliseconds", segment.startMilliseconds);
    writer.write(u"durationMilliseconds", segment.durationMilliseconds);
    writer.write(u"waveformSampleCount", segment.waveformSampleCount);
    writer.write(u"codec", segment.codec);
    writer.write(u"bitRate", segment.bitRate);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, AudioRecording &recording)
{
    reader.required(u"id", recording.id);
    reader.required(u"recognitionRunID", recording.recognitionRunID);
    reader.required(u"inputID", recording.inputID);
    reader.required(u"recognitionStartedAt", recording.recognitionStartedAt);
    reader.required(u"relativePath", recording.relativePath);
    reader.optional(u"waveformRelativePath", recording.waveformRelativePath);
    // No fallback is passed in: for a missing key the value is the one from the struct's own
    // initialiser, 0 here, an empty list for the segments and "liveChannel" for the role. The
    // record handed in should therefore be freshly constructed.
    reader.defaulted(u"waveformSampleCount", recording.waveformSampleCount);
    reader.defaulted(u"segments", recording.segments);
    reader.required(u"timelineOffsetMilliseconds", recording.timelineOffsetMilliseconds);
    reader.required(u"durationMilliseconds", recording.durationMilliseconds);
    reader.required(u"codec", recording.codec);
    reader.required(u"sampleRate", recording.sampleRate);
    reader.required(u"bitRate", recording.bitRate);
    reader.defaulted(u"role", recording.role);
    reader.optional(u"label", recording.label);
    reader.optional(u"colorHex", recording.colorHex);
}

QJsonObject toJson(const AudioRecording &recording)
{
    JsonObjectWriter writer;
    writer.write(u"id", recording.id);
    writer.write(u"recognitionRunID", recording.recognitionRunID);
    writer.write(u"inputID", recording.inputID);
    writer.write(u"recognitionStartedAt", recording.recognitionStartedAt);
    writer.write(u"relativePath", recording.relativePath);
    // An absent optional leaves its key out, which the reader accepts, so absence survives a round
    // trip.
    writer.writeIfPresent(u"waveformRelativePath", recording.waveformRelativePath);
    // Written even at its default, as are the segments and the role: a recording read without
    // these keys is stored with 0, an empty list and "liveChannel" from then on.
    writer.write(u"waveformSampleCount", recording.waveformSampleCount);
    writer.write(u"segments", recording.segments);
    writer.write(u"timelineOffsetMilliseconds", recording.timelineOffsetMilliseconds);
    writer.write(u"durationMilliseconds", recording.durationMilliseconds);
    writer.write(u"codec", recording.codec);
    writer.write(u"sampleRate", recording.sampleRate);
    writer.write(u"bitRate", recording.bitRate);
    writer.write(u"role", recording.role);
    writer.writeIfPresent(u"label", recording.label);
    writer.writeIfPresent(u"colorHex", recording.colorHex);
    return writer.take();
}

} // namespace voxlane

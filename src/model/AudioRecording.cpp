#include "AudioRecording.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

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
    reader.required("index"_L1, segment.index);
    reader.required("relativePath"_L1, segment.relativePath);
    reader.required("waveformRelativePath"_L1, segment.waveformRelativePath);
    reader.required("startMilliseconds"_L1, segment.startMilliseconds);
    reader.required("durationMilliseconds"_L1, segment.durationMilliseconds);
    reader.required("waveformSampleCount"_L1, segment.waveformSampleCount);
    reader.required("codec"_L1, segment.codec);
    reader.required("bitRate"_L1, segment.bitRate);
}

QJsonObject toJson(const AudioRecordingSegment &segment)
{
    JsonObjectWriter writer;
    writer.write("index"_L1, segment.index);
    writer.write("relativePath"_L1, segment.relativePath);
    writer.write("waveformRelativePath"_L1, segment.waveformRelativePath);
    writer.write("startMilliseconds"_L1, segment.startMilliseconds);
    writer.write("durationMilliseconds"_L1, segment.durationMilliseconds);
    writer.write("waveformSampleCount"_L1, segment.waveformSampleCount);
    writer.write("codec"_L1, segment.codec);
    writer.write("bitRate"_L1, segment.bitRate);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, AudioRecording &recording)
{
    reader.required("id"_L1, recording.id);
    reader.required("recognitionRunID"_L1, recording.recognitionRunID);
    reader.required("inputID"_L1, recording.inputID);
    reader.required("recognitionStartedAt"_L1, recording.recognitionStartedAt);
    reader.required("relativePath"_L1, recording.relativePath);
    reader.optional("waveformRelativePath"_L1, recording.waveformRelativePath);
    reader.defaulted("waveformSampleCount"_L1, recording.waveformSampleCount);
    reader.defaulted("segments"_L1, recording.segments);
    reader.required("timelineOffsetMilliseconds"_L1, recording.timelineOffsetMilliseconds);
    reader.required("durationMilliseconds"_L1, recording.durationMilliseconds);
    reader.required("codec"_L1, recording.codec);
    reader.required("sampleRate"_L1, recording.sampleRate);
    reader.required("bitRate"_L1, recording.bitRate);
    reader.defaulted("role"_L1, recording.role);
    reader.optional("label"_L1, recording.label);
    reader.optional("colorHex"_L1, recording.colorHex);
}

QJsonObject toJson(const AudioRecording &recording)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, recording.id);
    writer.write("recognitionRunID"_L1, recording.recognitionRunID);
    writer.write("inputID"_L1, recording.inputID);
    writer.write("recognitionStartedAt"_L1, recording.recognitionStartedAt);
    writer.write("relativePath"_L1, recording.relativePath);
    writer.writeIfPresent("waveformRelativePath"_L1, recording.waveformRelativePath);
    writer.write("waveformSampleCount"_L1, recording.waveformSampleCount);
    writer.write("segments"_L1, recording.segments);
    writer.write("timelineOffsetMilliseconds"_L1, recording.timelineOffsetMilliseconds);
    writer.write("durationMilliseconds"_L1, recording.durationMilliseconds);
    writer.write("codec"_L1, recording.codec);
    writer.write("sampleRate"_L1, recording.sampleRate);
    writer.write("bitRate"_L1, recording.bitRate);
    writer.write("role"_L1, recording.role);
    writer.writeIfPresent("label"_L1, recording.label);
    writer.writeIfPresent("colorHex"_L1, recording.colorHex);
    return writer.take();
}

} // namespace voxlane

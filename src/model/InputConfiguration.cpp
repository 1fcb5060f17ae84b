/*
 * Compares a capture input and carries it to and from JSON. Reading fills the fields by key and
 * then brings the gain into its range, while writing takes the fields as they are, so a gain set
 * out of range in memory is written that way and corrected at the next read. The keys in both
 * functions must stay the same.
 */
#include "InputConfiguration.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool InputConfiguration::operator==(const InputConfiguration &other) const
{
    return id == other.id && kind == other.kind && equalValues(sourceID, other.sourceID)
        && equalValues(outputDeviceUID, other.outputDeviceUID) && isInputMuted == other.isInputMuted
        && isOutputMuted == other.isOutputMuted && isEchoCancellationEnabled == other.isEchoCancellationEnabled
        && recognitionLanguage == other.recognitionLanguage
        && recognitionGainDecibels == other.recognitionGainDecibels && equalValues(label, other.label)
        && equalValues(colorHex, other.colorHex);
}

void readJsonFields(JsonObjectReader &reader, InputConfiguration &input)
{
    reader.required(u"id", input.id);
    reader.required(u"kind", input.kind);
    reader.optional(u"sourceID", input.sourceID);
    reader.optional(u"outputDeviceUID", input.outputDeviceUID);
    // From here to the gain, a stored record may lack the field, which then takes the default
    // given in the struct.
    reader.defaulted(u"isInputMuted", input.isInputMuted);
    reader.defaulted(u"isOutputMuted", input.isOutputMuted);
    reader.defaulted(u"isEchoCancellationEnabled", input.isEchoCancellationEnabled);
    reader.defaulted(u"recognitionLanguage", input.recognitionLanguage);
    reader.defaulted(u"recognitionGainDecibels", input.recognitionGainDecibels);
    reader.required(u"label", input.label);
    reader.required(u"colorHex", input.colorHex);

    double &gain = input.recognitionGainDecibels;
    // The test is !(gain > 0) and not gain <= 0 because the latter is false for a NaN, which has
    // to become 0 too. -3 gives 0, 25 gives 18, and 6 stays 6.
    if (!(gain > 0))
        gain = 0;
    if (gain > maximumRecognitionGainDecibels)
        gain = maximumRecognitionGainDecibels;
}

QJsonObject toJson(const InputConfiguration &input)
{
    JsonObjectWriter writer;
    writer.write(u"id", input.id);
    writer.write(u"kind", input.kind);
    writer.writeIfPresent(u"sourceID", input.sourceID);
    writer.writeIfPresent(u"outputDeviceUID", input.outputDeviceUID);
    writer.write(u"isInputMuted", input.isInputMuted);
    writer.write(u"isOutputMuted", input.isOutputMuted);
    writer.write(u"isEchoCancellationEnabled", input.isEchoCancellationEnabled);
    writer.write(u"recognitionLanguage", input.recognitionLanguage);
    writer.write(u"recognitionGainDecibels", input.recognitionGainDecibels);
    writer.write(u"label", input.label);
    writer.write(u"colorHex", input.colorHex);
    return writer.take();
}

} // namespace voxlane

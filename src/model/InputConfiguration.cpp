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
    reader.required("id"_L1, input.id);
    reader.required("kind"_L1, input.kind);
    reader.optional("sourceID"_L1, input.sourceID);
    reader.optional("outputDeviceUID"_L1, input.outputDeviceUID);
    reader.defaulted("isInputMuted"_L1, input.isInputMuted);
    reader.defaulted("isOutputMuted"_L1, input.isOutputMuted);
    reader.defaulted("isEchoCancellationEnabled"_L1, input.isEchoCancellationEnabled);
    reader.defaulted("recognitionLanguage"_L1, input.recognitionLanguage);
    reader.defaulted("recognitionGainDecibels"_L1, input.recognitionGainDecibels);
    reader.required("label"_L1, input.label);
    reader.required("colorHex"_L1, input.colorHex);

    double &gain = input.recognitionGainDecibels;
    if (!(gain > 0))
        gain = 0;
    if (gain > maximumRecognitionGainDecibels)
        gain = maximumRecognitionGainDecibels;
}

QJsonObject toJson(const InputConfiguration &input)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, input.id);
    writer.write("kind"_L1, input.kind);
    writer.writeIfPresent("sourceID"_L1, input.sourceID);
    writer.writeIfPresent("outputDeviceUID"_L1, input.outputDeviceUID);
    writer.write("isInputMuted"_L1, input.isInputMuted);
    writer.write("isOutputMuted"_L1, input.isOutputMuted);
    writer.write("isEchoCancellationEnabled"_L1, input.isEchoCancellationEnabled);
    writer.write("recognitionLanguage"_L1, input.recognitionLanguage);
    writer.write("recognitionGainDecibels"_L1, input.recognitionGainDecibels);
    writer.write("label"_L1, input.label);
    writer.write("colorHex"_L1, input.colorHex);
    return writer.take();
}

} // namespace voxlane

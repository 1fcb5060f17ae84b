#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// One capture input of a live session. A plain value with equality over every field. In JSON,
// "id", "kind", "label" and "colorHex" are required; the others default as below when missing or
// null; the gain is clamped into 0…18 dB on reading (not on writing).
struct InputConfiguration {
    QUuid id;
    InputKind kind = InputKind::device;
    std::optional<QString> sourceID;        // an AudioDevice uid, or an AudioApplication bundleID
    std::optional<QString> outputDeviceUID; // monitor output device; none: not monitored
    bool isInputMuted = false;
    bool isOutputMuted = false;
    bool isEchoCancellationEnabled = true;
    RecognitionLanguage recognitionLanguage = RecognitionLanguage::japanese;
    double recognitionGainDecibels = 0; // within 0…18
    QString label;
    QString colorHex; // six hexadecimal digits without "#", ColorHex.h

    bool operator==(const InputConfiguration &other) const;
};

inline constexpr double maximumRecognitionGainDecibels = 18;

void readJsonFields(JsonObjectReader &reader, InputConfiguration &input);
QJsonObject toJson(const InputConfiguration &input);

} // namespace voxlane

#pragma once

#include <QString>

#include <cstdint>

namespace voxlane {

// The error of the capture path: capture sessions, device inputs and application taps, and the
// PCM16 converter. A value; description() is the text shown to the user.
struct AudioCaptureError
{
    enum class Kind {
        // A call into the platform's audio service failed: `operation` names it, `status` is its
        // result code.
        CoreAudio,
        InvalidFormat,
        ConversionUnavailable,
        ApplicationUnavailable,
        InputDeviceMismatch,
        FormatChanged,
    };

    Kind kind = Kind::InvalidFormat;
    QString operation;      // CoreAudio only
    std::int32_t status = 0; // CoreAudio only

    static AudioCaptureError coreAudio(const QString &operation, std::int32_t status)
    {
        return {Kind::CoreAudio, operation, status};
    }
    static AudioCaptureError of(Kind kind) { return {kind, {}, 0}; }

    QString description() const;

    friend bool operator==(const AudioCaptureError &, const AudioCaptureError &) = default;
};

} // namespace voxlane

#pragma once

#include <QString>

#include <cstdint>

namespace voxlane {

// One finished segment file of a recording, as the session document stores it.
struct AudioRecordingSegment
{
    std::int64_t index = 0;
    QString relativePath;
    QString waveformRelativePath;
    std::int64_t startMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;
    std::int64_t waveformSampleCount = 0;
    QString codec;
    std::int64_t bitRate = 0;

    friend bool operator==(const AudioRecordingSegment &, const AudioRecordingSegment &) = default;
};

} // namespace voxlane

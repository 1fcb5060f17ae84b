#pragma once

#include <QString>

namespace voxlane {

// One subtitle cue. Times are milliseconds on the timeline of the utterances it was cut from;
// lines of the text are separated by "\n".
struct SubtitleCue {
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    QString text;

    bool operator==(const SubtitleCue &) const = default;
};

} // namespace voxlane

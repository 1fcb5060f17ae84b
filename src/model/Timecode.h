#pragma once

#include <QString>

namespace voxlane {

// "HH:MM:SS.mmm" of a time in milliseconds; hours are not reduced modulo 24 (100 hours give
// "100:00:00.000") and a negative time counts as 0. Pure function.
QString formatTimecode(qint64 milliseconds);

// The text announced when a file recognition completes, given the media length, the recognised
// length and the speech time (all milliseconds): three lines, or four when the recognised length
// differs from the media length; joined by LF, no final LF.
QString fileRecognitionCompletionMessage(qint64 mediaMilliseconds, qint64 recognizedMilliseconds,
                                         qint64 speechMilliseconds);

} // namespace voxlane

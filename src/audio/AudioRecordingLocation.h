#pragma once

#include <QString>

#include <cstdint>

namespace voxlane {

// Where one recorded file lives: its path relative to the session folder (as stored in the
// session), the absolute path of the finished file, and the absolute path under which it is
// written until it is finished (same folder).
struct AudioRecordingLocation
{
    QString relativePath;
    QString finalPath;
    QString partialPath;

    // The location of `relativePath` ("audio/<UUID>/<UUID>.m4a") inside a session folder, with the
    // partial name "<UUID>.partial.m4a" beside it.
    static AudioRecordingLocation inFolder(const QString &sessionFolder, const QString &relativePath);
    // The k-th (1-based) segment's location of a base: the base itself for k < 2, otherwise
    // "-%04d" inserted before the extension (S-0002.m4a, written as S-0002.partial.m4a).
    AudioRecordingLocation segment(std::int64_t k) const;

    friend bool operator==(const AudioRecordingLocation &, const AudioRecordingLocation &) = default;
};

} // namespace voxlane

#pragma once

#include "subtitles/ExportFormat.h"

#include <QString>

// The names the save panels propose for exported files. Pure, any thread.
namespace voxlane {

// The base of every proposed export name: "/", ":", line feed and carriage return each become
// "-", the ends are trimmed, and an empty result becomes "Voxlane認識結果".
QString exportBaseFileName(const QString &title);

// The base name with the format's extension; trailing repetitions of that extension (in any
// case) are removed first, so "notes.TXT" as plain text proposes "notes.txt".
QString exportFileName(const QString &title, TranscriptExportFormat format);

} // namespace voxlane

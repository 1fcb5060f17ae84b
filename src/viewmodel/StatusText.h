#pragma once

#include <QString>

namespace voxlane {

// The status line's form of a text: every line feed becomes a blank, white space and line breaks
// are trimmed from both ends, and a text of 29 or more characters as the user perceives them
// (grapheme clusters) becomes its first 27 followed by "…". Pure; any thread.
QString normalizedStatusText(const QString &text);

inline constexpr qsizetype statusTextCharacterLimit = 28;

} // namespace voxlane

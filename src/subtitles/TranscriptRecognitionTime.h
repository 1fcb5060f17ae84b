#pragma once

#include "model/TranscriptItem.h"

#include <QString>

#include <optional>

namespace voxlane {

// Where playback should start for a caret in a text of an item (the editor's "play from here"):
// the recognised time of the first non-blank character at or after the UTF-16 offset (at the end
// of the text, the end of the last non-blank character), 1,000 ms earlier but not before the
// item's start. The text is timed by the item's subtitle timing, else by its recognition tokens.
//
// Nothing for a translated item, an item whose start is not before its end, a missing text or
// offset, an offset outside 0 ... the text's UTF-16 length, an item without usable timing, a time
// outside the item's range, and a caret more than 16 characters away from any non-blank character
// with recognised (not filled-in) timing. Pure function, any thread.
std::optional<qint64> recognitionTime(const TranscriptItem &item, std::optional<qsizetype> utf16Offset,
                                      const std::optional<QString> &text);

} // namespace voxlane

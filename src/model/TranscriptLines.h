#pragma once

#include <QString>

namespace voxlane {

// The one normaliser of the line structure of transcript text: CR LF and lone CR become LF, every
// line is trimmed of blanks (Unicode space separators, U+3000 among them, and tabs), empty lines
// are dropped and the rest joined with LF. Other line or paragraph separators stay as they are.
// A text of only blanks and line breaks gives the empty text. Pure function, any thread.
QString normalizeTranscriptLines(const QString &text);

} // namespace voxlane

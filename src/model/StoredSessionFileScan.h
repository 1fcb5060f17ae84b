#pragma once

#include "StoredSessionHeader.h"

class QIODevice;

namespace voxlane {

// The header of a stored "session.json" read from `file` a piece at a time: the same header as
// scanStoredSession(file->readAll()), but the transcript's items are read and let go one at a
// time, so that listing a long session holds one of its utterances, never its document. A text
// not laid out as a session document is (a top level that is no object, a key written with
// escapes, a repeated transcript, a syntax error) is read again from its start, whole, and
// scanned as before. `file` is open for reading, at its start, and seekable.
std::optional<StoredSessionHeader> scanStoredSessionFile(QIODevice &file);

} // namespace voxlane

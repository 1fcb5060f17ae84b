#pragma once

#include "JsonTape.h"
#include "StoredSessionRecordings.h"

#include <optional>

class QIODevice;

namespace voxlane {

// What the store's start-up upkeep needs of a stored session document.
struct StoredSessionUpkeep {
    // Whether an element of "inputs" or "transcripts" (lists of objects only) has no
    // "recognitionLanguage" or null there: the document is to be filled in.
    bool lacksRecognitionLanguages = false;
    // Its recordings and runs (readStoredSessionRecordings): none when it does not decode.
    std::optional<StoredSessionAudio> audio;
};

// The upkeep's reading of a document's tape. Pure; callable from any thread.
StoredSessionUpkeep readStoredSessionUpkeep(const JsonTapeValue &root);

// The same read from `file` a piece at a time: the long lists (transcript items, translations) are
// read and let go one element at a time, so that a session of many hours costs one of its
// utterances, never its document. A text not laid out as the store writes a document is read
// again from its start, whole. None when the text is no JSON or cannot be read. `file` is open for
// reading, at its start, and seekable.
std::optional<StoredSessionUpkeep> readStoredSessionUpkeepFile(QIODevice &file);

} // namespace voxlane

#pragma once

#include "AudioRecording.h"
#include "JsonTape.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

// The recordings of a stored session read from its tape, only when the whole document decodes as
// decodeSession would read it. The long lists (transcript items, translations) are checked one
// element at a time and never held: a session of many hours costs its tape, not its records.
// None when anything fails to decode. Pure; callable from any thread.
struct StoredSessionAudio {
    QList<AudioRecording> recordings;
    // The recognition runs the session lists; their folders hold recordings it may not list yet.
    QList<QUuid> runIDs;
};
std::optional<StoredSessionAudio> readStoredSessionRecordings(const JsonTapeValue &root);

} // namespace voxlane

#pragma once

#include "SessionSummary.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// What the store needs of a stored session file to list it and to give it an owner, read without
// decoding the whole session: the text is read onto a tape and only these keys are looked at.
// For 10,000 sessions the list holds these, never the sessions.
struct StoredSessionHeader {
    QUuid id;
    // "ownerAccountID" when it is a string (possibly empty), as the file holds it.
    std::optional<QString> ownerAccountID;
    // Whether the file names a source: a "subtitleMetadata" key, else a "translationMetadata" key
    // (whatever they hold), and the "sourceSessionID" string of that metadata when it is a UUID.
    bool hasChildMetadata = false;
    std::optional<QUuid> childSourceSessionID;
    // The list row, when every field it shows decodes as decodeSession reads it (the same rules and
    // defaults; the transcript items are read for their count and their two start fields only).
    std::optional<SessionSummary> summary;
};

// The header of a "session.json": none when the text is no JSON object, is empty, or holds no
// "id" string naming a UUID. Pure; callable from any thread.
std::optional<StoredSessionHeader> scanStoredSession(const QByteArray &json);

} // namespace voxlane

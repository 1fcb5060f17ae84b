#pragma once

#include "SessionStoreFiles.h"
#include "StoredJson.h"
#include "TranscriptItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

struct VoxlaneSession;

// The record of utterances appended to a stored session since its "session.json" was last
// written: one line of compact JSON per append, each naming the document it extends (its mark:
// the file's size and modification time and a hash of its end), the utterance it follows and the
// session's updatedAt after it.
// A line applies only on top of that same document and right after that utterance, so a record
// left beside a document written since (a crash between the two) changes nothing, and a torn last
// line (a crash during its write) is ignored. Pure; any thread.
namespace transcriptrecord {

// The file's name in the session folder.
inline constexpr char fileName[] = "session.appended.jsonl";

// The mark of a document: the status of its file and its text.
QString documentMark(const storefiles::FileStamp &stamp, const QByteArray &text);

// One line, newline included: `items` following `afterID` (none: the first utterances of an
// empty list) on top of the document with the mark given.
StoredJsonResult encodeLine(const QString &documentMark, const std::optional<QUuid> &afterID,
                            const QList<TranscriptItem> &items, const QDateTime &updatedAt);

// Applies the record's lines that extend `session`, read from the document with the mark given,
// in their order; returns how many utterances were added.
qsizetype apply(VoxlaneSession &session, const QString &documentMark, const QByteArray &record);

} // namespace transcriptrecord
} // namespace voxlane

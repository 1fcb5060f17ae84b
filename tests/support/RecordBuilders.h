#pragma once

#include "model/TranscriptItem.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace voxlane::test {

// Deterministic ids: uuid(1) is 00000001-0000-4000-8000-000000000000.
inline QUuid uuid(quint32 n)
{
    return QUuid(n, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0);
}

// A recognised utterance: id uuid(n) on input uuid(900) and recording uuid(901), labelled "マイク",
// recognised and made at `at`, from `start` to `end` milliseconds, saying `text`. Tests set the
// other fields they are about on the result.
inline TranscriptItem utterance(quint32 n, const QString &text, qint64 start, qint64 end, const QDateTime &at)
{
    TranscriptItem item;
    item.id = uuid(n);
    item.inputID = uuid(900);
    item.recordingID = uuid(901);
    item.label = QStringLiteral("マイク");
    item.recognitionStartedAt = at;
    item.startMilliseconds = start;
    item.endMilliseconds = end;
    item.text = text;
    item.createdAt = at;
    return item;
}

} // namespace voxlane::test

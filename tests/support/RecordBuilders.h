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

// An id written out in full ("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182").
inline QUuid uuid(const char *text)
{
    return QUuid::fromString(QLatin1String(text));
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

// As utterance(), with fresh random ids (item, input, recording), for records that meet others
// made elsewhere.
inline TranscriptItem newUtterance(const QString &text, qint64 start, qint64 end, const QDateTime &at)
{
    TranscriptItem item = utterance(0, text, start, end, at);
    item.id = QUuid::createUuid();
    item.inputID = QUuid::createUuid();
    item.recordingID = QUuid::createUuid();
    return item;
}

} // namespace voxlane::test

#pragma once

#include "model/VoxlaneSession.h"

#include <QDateTime>
#include <QUuid>

namespace voxlane::test {

// A long meeting's transcript: `count` utterances of one microphone, three seconds apart, each
// recognised at `at`. What the tests of large sessions open, save and show.
inline void appendMeetingUtterances(VoxlaneSession &session, int count, const QDateTime &at)
{
    const QUuid inputID = QUuid::createUuid();
    session.transcripts.reserve(session.transcripts.size() + count);
    for (int i = 0; i < count; ++i) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = inputID;
        item.recordingID = inputID;
        item.label = QStringLiteral("マイク");
        item.recognitionStartedAt = at;
        item.startMilliseconds = qint64(i) * 3000;
        item.endMilliseconds = item.startMilliseconds + 2500;
        item.text = QStringLiteral("本日の議題について、担当者から順番に進捗を報告してもらいます。発話 %1").arg(i);
        item.createdAt = at;
        session.transcripts.append(item);
    }
}

} // namespace voxlane::test

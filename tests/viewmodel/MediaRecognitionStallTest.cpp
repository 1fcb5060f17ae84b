// A file recognition of a media session that holds a day-long meeting's utterances, started again
// with their removal confirmed, and one whose results make such a session: the window's event
// loop keeps running while the session is read, changed and written (on the edit writer's thread)
// for the start, each part's results and the end, and what the window shows is as before.

#include "EventLoopStallDetector.h"
#include "MediaRecognitionFixture.h"
#include "MeetingTranscript.h"

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kUtterances = 40'000;

// The speech service's answer to one job: `count` results of two seconds, three seconds apart.
QJsonObject manyResults(int count)
{
    QJsonArray segments;
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("本日の議題について順番に報告します。発話 %1").arg(i);
        const qint64 start = qint64(i) * 3000 + 1000;
        const QJsonObject result{{QStringLiteral("starttime"), start},
                                 {QStringLiteral("endtime"), start + 2000},
                                 {QStringLiteral("confidence"), 0.9},
                                 {QStringLiteral("rulename"), QString()},
                                 {QStringLiteral("text"), text}};
        segments.append(QJsonObject{{QStringLiteral("code"), QString()},
                                    {QStringLiteral("message"), QString()},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("results"), QJsonArray{result}}});
    }
    return {{QStringLiteral("results"),
             QJsonObject{{QStringLiteral("segments"), segments}, {QStringLiteral("utteranceid"), QStringLiteral("utt-1")}}}};
}

class MediaRecognitionStallTest : public MediaRecognitionTest
{
protected:
    // Lets the run go on (the service's polls are 10 s apart on the manual clock) until it ends.
    bool runUntilFinished(MainViewModel &model, const QUuid &sessionID)
    {
        return waitUntil([&] {
            if (finished(model, sessionID))
                return true;
            if (const auto next = m_clock.nextDeadlineIn(); next && *next <= 15s)
                m_clock.advance(*next);
            return finished(model, sessionID);
        }, 360s); // a safety net: the sanitized build beside other test runs took up to 216 s
    }
};

TEST_F(MediaRecognitionStallTest, RecognisingALargeSessionAgainKeepsTheWindowRunning)
{
    startSpeechService();
    VoxlaneSession session = storeMediaSession(1, 5000);
    appendMeetingUtterances(session, kUtterances, m_clock.now());
    ASSERT_TRUE(openStore()->save(session).ok());
    MainViewModel &model = launchOn(session);
    ASSERT_EQ(model.transcripts().size(), kUtterances);
    ASSERT_TRUE(model.recognitionControl().canStart());

    QStringList statusLines;
    QObject::connect(&model.statusLine(), &StatusLine::changed, [&] {
        if (statusLines.isEmpty() || statusLines.last() != model.statusLine().text())
            statusLines.append(model.statusLine().text());
    });
    EventLoopStallDetector stalls;
    stalls.start();
    model.startRecognition(true, true);
    ASSERT_TRUE(runUntilFinished(model, session.id));
    stalls.stop();
    stalls.report("recognising a session of 40,000 utterances again");
    EXPECT_LT(stalls.longestGap(), kStallBound);

    // The earlier utterances gone, the new result shown and stored, the status lines in order.
    ASSERT_EQ(model.transcripts().size(), 1);
    EXPECT_EQ(model.transcripts().first().text, QStringLiteral("ファイルの1番目の結果です。"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("認識結果を確認・編集できます"));
    ASSERT_FALSE(statusLines.isEmpty());
    EXPECT_EQ(statusLines.first(), QStringLiteral("音声認識を準備しています"));
    EXPECT_EQ(statusLines.last(), QStringLiteral("ファイル認識が完了しました"));
    const VoxlaneSession stored = storedSession(session.id);
    ASSERT_EQ(stored.transcripts.size(), 1);
    EXPECT_EQ(stored.state, VoxlaneSessionState::completed);
    ASSERT_EQ(stored.recognitionRuns.size(), 1);
    EXPECT_EQ(stored.recognitionRuns[0].state, RecognitionRunState::completed);
    EXPECT_EQ(stored.recognitionRuns[0].providerJobIDs, QStringList{QStringLiteral("job-1")});
}

// Results that make a session of 40,000 utterances: the speech service's answer (ten megabytes of
// JSON) read and made into recognitions by the client off the window's thread, then merged and
// written, then the end written on top of them, off the window's thread too.
TEST_F(MediaRecognitionStallTest, ResultsOfADayLongFileAreStoredAndShown)
{
    const QJsonObject job{{QStringLiteral("states"), QJsonArray{QStringLiteral("queued"), QStringLiteral("completed")}},
                          {QStringLiteral("result"), manyResults(kUtterances)}};
    startSpeechService({{QStringLiteral("async"), QJsonObject{{QStringLiteral("jobs"), QJsonArray{job}}}}});
    const VoxlaneSession session = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(session);
    ASSERT_TRUE(model.recognitionControl().canStart());

    EventLoopStallDetector stalls;
    stalls.start();
    model.startRecognition(false, true);
    ASSERT_TRUE(runUntilFinished(model, session.id));
    stalls.stop();
    stalls.report("a file recognition whose results make a session of 40,000 utterances");
    EXPECT_LT(stalls.longestGap(), kStallBound);

    ASSERT_EQ(model.transcripts().size(), kUtterances);
    EXPECT_EQ(model.transcripts().last().startMilliseconds, qint64(kUtterances - 1) * 3000 + 1000);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識が完了しました"));
    const VoxlaneSession stored = storedSession(session.id);
    EXPECT_EQ(stored.transcripts.size(), kUtterances);
    EXPECT_EQ(stored.state, VoxlaneSessionState::completed);
    ASSERT_EQ(stored.recognitionRuns.size(), 1);
    EXPECT_EQ(stored.recognitionRuns[0].state, RecognitionRunState::completed);
    EXPECT_EQ(stored.recognitionRuns[0].billableMilliseconds, 5000); // the speech, no more than reserved
}

} // namespace
} // namespace voxlane::test

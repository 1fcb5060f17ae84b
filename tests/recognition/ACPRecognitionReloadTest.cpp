#include "RecognitionTestSupport.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

using State = ACPVocabularyApplicationState;
using Kind = ACPVocabularyApplicationState::Kind;

// As the answer to an audio frame, this message makes the client ask its key provider for a new
// key instead of giving up at once. The recovery tests depend on that reaction.
const QString kRecoverable = QStringLiteral("p can't feed audio data to recognizer server");

// Zero for nth or connection leaves that key out of the rule, so the rule carries no such limit.
// The reload tests pick a frame by nth; the reconnect test picks a connection and leaves nth at
// zero.
QJsonObject frameRule(const QJsonArray &send, int nth = 0, int connection = 0)
{
    QJsonObject rule{{QStringLiteral("on"), QStringLiteral("frame")}, {QStringLiteral("send"), send}};
    if (nth > 0)
        rule.insert(QStringLiteral("nth"), nth);
    if (connection > 0)
        rule.insert(QStringLiteral("connection"), connection);
    return rule;
}

QJsonObject finalResult(const QString &text)
{
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("A")}, {QStringLiteral("document"), resultDocument(text)}};
}

// Expected commands come from buildACPStartCommand, so the tests check which language, key and
// vocabulary go out and when, not how the command is spelled.
QString start(RecognitionLanguage language, const QString &key, const QString &vocabulary = {})
{
    return buildACPStartCommand(language, key, vocabulary);
}

QString japaneseReloadStart(const QString &key, const QString &vocabulary = {})
{
    return start(RecognitionLanguage::japanese, key, vocabulary);
}

// Counts over the whole history, not just the latest state. The first start already reports
// Applied once, so waiting for a count of 2 means waiting for the second recognition to run.
int countStates(const QList<State> &states, Kind kind)
{
    return int(std::count_if(states.begin(), states.end(), [kind](const State &state) { return state.kind == kind; }));
}

// Sends chunks and waits until the client has taken every one of them.
void sendAndWait(ACPRecognitionClient &client, const QList<QByteArray> &chunks)
{
    int done = 0;
    for (const QByteArray &chunk : chunks)
        client.sendAudio(chunk, [&done] { ++done; });
    // Completion here means the client took the audio, not that the server answered it. Tests that
    // need a result or a state wait for it separately.
    ASSERT_TRUE(waitUntil([&] { return done == chunks.size(); }));
}

// The audio runs at 32,000 bytes a second, so a size of 960000 is 30 s and one of 3200 is 100 ms.
// Expected times below are derived from this.
QList<QByteArray> chunks(int count, qsizetype size)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list.append(pcmChunk(size, char(i)));
    return list;
}

} // namespace

// A vocabulary change ends the running recognition with "e" and sends a new start over the open
// connection. The server then counts time from zero again, so the client has to add the audio sent
// before the restart.
TEST(ACPRecognitionReload, VocabularyUpdateRestartsOnTheSameConnectionAndMovesTheEpoch)
{
    ACPStandin standin;
    // 9,600,000 bytes (300 s) go out before the update; the first frame after it gets a result.
    ASSERT_TRUE(standin.start({{QStringLiteral("rules"),
                                QJsonArray{frameRule({QStringLiteral("S 0"), QStringLiteral("E 500"),
                                                      finalResult(QStringLiteral("後"))},
                                                     11)}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    // The arguments after the key are the vocabulary, its revision and the time offset in
    // milliseconds at which the recognition begins.
    test.start(QStringLiteral("K"), QStringLiteral("甲 こう"), 1, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    sendAndWait(*test.client, chunks(10, 960000));

    test.client->updateVocabulary(QStringLiteral("乙 おつ"), 2);
    // The second Applied must be in before more audio goes out, so that the next chunk belongs to
    // the new recognition and is the 11th frame, which the rule answers.
    ASSERT_TRUE(waitUntil([&] { return countStates(test.reports.vocabularyStates, Kind::Applied) == 2; }));
    // An unchanged or older revision changes nothing.
    test.client->updateVocabulary(QStringLiteral("乙 おつ"), 2);
    test.client->updateVocabulary(QStringLiteral("丙 へい"), 1);
    sendAndWait(*test.client, {pcmChunk(3200, 'n')});
    ASSERT_TRUE(waitUntil([&] { return !test.reports.results.isEmpty(); }));
    ASSERT_TRUE(test.finishAndWait());

    // The start reports Applied directly, while an update passes through Pending and Applying
    // first. The two ignored updates would show up here as extra entries.
    EXPECT_EQ(test.reports.vocabularyStates,
              (QList<State>{{Kind::Applied, 1, {}}, {Kind::Pending, 2, {}}, {Kind::Applying, 2, {}}, {Kind::Applied, 2, {}}}));
    // The first "e" belongs to the reload, the last one to finishAndWait.
    EXPECT_EQ(standin.texts(), QStringList({japaneseReloadStart(QStringLiteral("K"), QStringLiteral("甲 こう")),
                                            QStringLiteral("e"),
                                            japaneseReloadStart(QStringLiteral("K"), QStringLiteral("乙 おつ")),
                                            QStringLiteral("e")}));
    EXPECT_EQ(standin.entries(QStringLiteral("connect")).size(), 1);
    ASSERT_EQ(test.reports.results.size(), 1);
    // 9,600,000 bytes at 32,000 a second are 300,000 ms, plus the 0 from "S 0"; the end adds the
    // 500 from "E 500".
    EXPECT_EQ(test.reports.results[0].startMilliseconds, 300000);
    EXPECT_EQ(test.reports.results[0].endMilliseconds, 300500);
    EXPECT_TRUE(test.reports.errors.isEmpty());
}

// A reload in the middle of an utterance would cut it off, so the new vocabulary stays Pending
// until the final result for that utterance arrives.
TEST(ACPRecognitionReload, UpdateWaitsUntilThePendingUtteranceHasItsResult)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start(
        {{QStringLiteral("rules"),
          QJsonArray{frameRule({QStringLiteral("S 100"), QStringLiteral(R"(U {"text": "途中"})")}, 1),
                     frameRule({finalResult(QStringLiteral("完了"))}, 2)}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), QStringLiteral("a あ"), 1, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    sendAndWait(*test.client, {pcmChunk(3200, 1)});
    // The client must know of the open utterance before the update comes; without this wait the
    // reload could begin at once and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return test.reports.interims.contains(QStringLiteral("途中")); }));

    test.client->updateVocabulary(QStringLiteral("b び"), 2);
    runEventsFor(std::chrono::milliseconds(100)); // for a reload before the next audio
    EXPECT_EQ(test.reports.vocabularyStates, (QList<State>{{Kind::Applied, 1, {}}, {Kind::Pending, 2, {}}}));
    EXPECT_EQ(standin.texts().size(), 1);

    // This second frame draws the final result, which releases the pending reload.
    sendAndWait(*test.client, {pcmChunk(3200, 2)});
    ASSERT_TRUE(waitUntil([&] { return countStates(test.reports.vocabularyStates, Kind::Applied) == 2; }));
    EXPECT_EQ(test.reports.results.size(), 1);
    // No closing "e" is expected, since this is compared before finishAndWait.
    EXPECT_EQ(standin.texts(), QStringList({japaneseReloadStart(QStringLiteral("K"), QStringLiteral("a あ")),
                                            QStringLiteral("e"),
                                            japaneseReloadStart(QStringLiteral("K"), QStringLiteral("b び"))}));
    ASSERT_TRUE(test.finishAndWait());
}

TEST(ACPRecognitionReload, LanguageUpdateRestartsWithoutVocabularyOutsideJapanese)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start({{QStringLiteral("rules"), QJsonArray{frameRule({finalResult(QStringLiteral("hello"))}, 1)}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), QStringLiteral("v ぶい"), 1, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));

    // The vocabulary is passed along with the language, yet the English start expected below
    // carries none.
    test.client->updateRecognitionLanguage(RecognitionLanguage::english, QStringLiteral("v ぶい"), 2);
    ASSERT_TRUE(waitUntil([&] { return countStates(test.reports.vocabularyStates, Kind::Applied) == 2; }));
    // Vocabulary is for Japanese only: an update now is ignored.
    test.client->updateVocabulary(QStringLiteral("w だぶりゅ"), 3);
    sendAndWait(*test.client, {pcmChunk(3200, 1)});
    ASSERT_TRUE(waitUntil([&] { return !test.reports.results.isEmpty(); }));
    ASSERT_TRUE(test.finishAndWait());

    EXPECT_EQ(standin.texts(), QStringList({japaneseReloadStart(QStringLiteral("K"), QStringLiteral("v ぶい")),
                                            QStringLiteral("e"),
                                            start(RecognitionLanguage::english, QStringLiteral("K")),
                                            QStringLiteral("e")}));
    // A language change goes straight to Applying, without Pending. Revision 3 is absent because
    // the vocabulary update made under English was ignored.
    EXPECT_EQ(test.reports.vocabularyStates,
              (QList<State>{{Kind::Applied, 1, {}}, {Kind::Applying, 2, {}}, {Kind::Applied, 2, {}}}));
    EXPECT_EQ(test.reports.resultLanguages, QList<RecognitionLanguage>{RecognitionLanguage::english});

    // A language set before the start wins over the start's own.
    ClientUnderTest early(standin.endpoint(), clock);
    early.client->updateRecognitionLanguage(RecognitionLanguage::korean, QString(), 0);
    early.start(QStringLiteral("K2"), QStringLiteral("x えっくす"), 0, 0, RecognitionLanguage::japanese);
    ASSERT_TRUE(waitUntil([&] { return early.startCompleted; }));
    ASSERT_TRUE(early.finishAndWait());
    EXPECT_TRUE(standin.texts().contains(start(RecognitionLanguage::korean, QStringLiteral("K2"))));
}

// The limit is counted in audio sent, not in clock time: the manual clock is never moved here. 17
// chunks make 510 s, and the 18th brings the total to 540 s.
TEST(ACPRecognitionReload, FiveHundredFortySecondsWithoutSpeechRenewTheRecognition)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start());
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), QStringLiteral("r る"), 5, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    // 17 chunks of 30 s: not yet.
    sendAndWait(*test.client, chunks(17, 960000));
    runEventsFor(std::chrono::milliseconds(100)); // for a reload before the limit
    EXPECT_EQ(standin.texts().size(), 1);
    // The 18th reaches 17,280,000 bytes.
    sendAndWait(*test.client, {pcmChunk(960000, 'z')});
    ASSERT_TRUE(waitUntil([&] { return countStates(test.reports.vocabularyStates, Kind::Applied) == 2; }));
    ASSERT_TRUE(test.finishAndWait());

    EXPECT_EQ(standin.texts(), QStringList({japaneseReloadStart(QStringLiteral("K"), QStringLiteral("r る")),
                                            QStringLiteral("e"),
                                            japaneseReloadStart(QStringLiteral("K"), QStringLiteral("r る")),
                                            QStringLiteral("e")}));
    // A renewal keeps the same vocabulary, so revision 5 goes through Applying and Applied again,
    // with no Pending.
    EXPECT_EQ(test.reports.vocabularyStates,
              (QList<State>{{Kind::Applied, 5, {}}, {Kind::Applying, 5, {}}, {Kind::Applied, 5, {}}}));
}

TEST(ACPRecognitionReload, FinishDuringAReloadRecognizesWaitingAudioFirst)
{
    for (const bool audioWaits : {true, false}) {
        SCOPED_TRACE(audioWaits ? "audio waits" : "nothing waits");
        ACPStandin standin;
        ASSERT_TRUE(standin.start());
        ManualClock clock;
        ClientUnderTest test(standin.endpoint(), clock);
        test.start(QStringLiteral("K"), QStringLiteral("a あ"), 1, 0);
        ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
        // While the reload's end command is on its way, audio arrives and the run stops: handed over
        // from the state handler the way a run's handler hands on its values.
        const QByteArray chunk = pcmChunk(3200, 'w');
        bool finished = false;
        test.reports.onVocabularyState = [&](const State &state) {
            if (state.kind != Kind::Applying)
                return;
            // Queued, so that sendAudio and finish run after the state handler has returned, not
            // inside the client's own report. The audio goes first, as finish ends the run.
            QMetaObject::invokeMethod(
                test.client.get(),
                [&] {
                    if (audioWaits)
                        test.client->sendAudio(chunk);
                    test.client->finish([&] { finished = true; });
                },
                Qt::QueuedConnection);
        };
        test.client->updateVocabulary(QStringLiteral("n ん"), 2);
        ASSERT_TRUE(waitUntil([&] { return finished; }));

        // With audio waiting, the reload goes through and the new recognition gets its own "e".
        // With none, the reload's "e" also serves as the end of the run and no second start is
        // sent.
        QStringList expectedTexts{japaneseReloadStart(QStringLiteral("K"), QStringLiteral("a あ")), QStringLiteral("e")};
        if (audioWaits)
            expectedTexts << japaneseReloadStart(QStringLiteral("K"), QStringLiteral("n ん")) << QStringLiteral("e");
        EXPECT_EQ(standin.texts(), expectedTexts);
        EXPECT_EQ(standin.framePayloads(), audioWaits ? QStringList{sha256Hex(chunk)} : QStringList{});
        // Once the run is stopping, the new revision ends as Saved instead of Applied, even where
        // the second recognition was started with it.
        EXPECT_EQ(test.reports.vocabularyStates, (QList<State>{{Kind::Applied, 1, {}},
                                                               {Kind::Pending, 2, {}},
                                                               {Kind::Applying, 2, {}},
                                                               {Kind::Saved, 2, {}}}));
        EXPECT_TRUE(test.reports.errors.isEmpty());
    }
}

// Two refusals 10 s apart close the client with an error, while 31 s apart the second one is
// allowed another reconnect. Hence 2 connections in the first case and 3 in the other.
TEST(ACPRecognitionRecovery, RefusedAudioReconnectsOnceWithANewKey)
{
    struct Case {
        int secondsUntilNextReport;
        int connections;
        bool fails;
    } cases[] = {{10, 2, true}, {31, 3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secondsUntilNextReport);
        ACPStandin standin;
        ASSERT_TRUE(standin.start(
            {{QStringLiteral("rules"),
              QJsonArray{frameRule({kRecoverable}, 0, 1), frameRule({kRecoverable}, 0, 2),
                         frameRule({QStringLiteral("S 0"), QStringLiteral("E 100"), finalResult(QStringLiteral("再"))}, 0, 3)}}}));
        ManualClock clock;
        ClientUnderTest test(standin.endpoint(), clock);
        int keysGiven = 0;
        // The start uses K1, so the first call hands out K2 and the second K3. Moving the date
        // here puts the gap between this refusal and the next one.
        RecoveryKeyProvider provider = [&](RecoveryKeyReply reply) {
            ++keysGiven;
            clock.setNow(clock.now().addSecs(c.secondsUntilNextReport)); // the date only: no time-out comes due
            reply(QStringLiteral("K%1").arg(keysGiven + 1));
        };
        test.start(QStringLiteral("K1"), {}, 0, 1000, RecognitionLanguage::japanese, provider);
        ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));

        // Each connection refuses its first frame.
        sendAndWait(*test.client, {pcmChunk(3200, 1)});
        // Applied is reported for a started recognition even with no vocabulary at revision 0, so
        // the count tells how many recognitions have begun.
        ASSERT_TRUE(waitUntil([&] { return countStates(test.reports.vocabularyStates, Kind::Applied) == 2; }));
        sendAndWait(*test.client, {pcmChunk(3200, 2)});
        if (c.fails) {
            ASSERT_TRUE(waitUntil([&] { return test.client->isClosed(); }));
            EXPECT_EQ(test.reports.connectionFailures,
                      QStringList{QStringLiteral("ACP: 音声認識の再接続後も接続が拒否されています。録音は継続します。")});
        } else {
            ASSERT_TRUE(waitUntil([&] { return countStates(test.reports.vocabularyStates, Kind::Applied) == 3; }));
            sendAndWait(*test.client, {pcmChunk(3200, 3)});
            ASSERT_TRUE(waitUntil([&] { return !test.reports.results.isEmpty(); }));
            // The third recognition's audio began after two chunks (200 ms) past the initial 1000 ms.
            EXPECT_EQ(test.reports.results[0].startMilliseconds, 1200);
            EXPECT_EQ(test.reports.results[0].endMilliseconds, 1300);
            ASSERT_TRUE(test.finishAndWait());
            EXPECT_TRUE(test.reports.errors.isEmpty());
        }
        // The key count is one below the connections in both cases: the refusal that closes the
        // client does not ask for another key.
        EXPECT_EQ(keysGiven, c.connections - 1);
        const QList<QJsonObject> connects = standin.entries(QStringLiteral("connect"));
        ASSERT_EQ(connects.size(), c.connections);
        // Each new connection starts with the newest key; the old one was closed normally.
        QStringList starts;
        // The log also holds end commands; the "s " prefix keeps just the starts, in the order of
        // their connections.
        for (const QJsonObject &entry : standin.entries(QStringLiteral("text"))) {
            if (entry.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("s ")))
                starts.append(entry.value(QStringLiteral("text")).toString());
        }
        // value(i) gives an empty string for a missing start, so the comparison fails instead of
        // reading past the list.
        for (int i = 0; i < c.connections; ++i)
            EXPECT_EQ(starts.value(i), japaneseReloadStart(QStringLiteral("K%1").arg(i + 1)));
        const QList<QJsonObject> closes = standin.entries(QStringLiteral("close"));
        ASSERT_FALSE(closes.isEmpty());
        EXPECT_EQ(closes[0].value(QStringLiteral("connection")).toInt(), 1);
        EXPECT_EQ(closes[0].value(QStringLiteral("code")).toInt(), 1000);
    }
}

// Recovery depends on the provider's reply. A failure closes the client without the clock moving;
// silence closes it after 15 s. Both must leave exactly one error and no second connection.
TEST(ACPRecognitionRecovery, RecoveryEndsWhenNoKeyComes)
{
    struct Case {
        const char *name;
        bool answers;
        QString expected;
    } cases[] = {
        {"provider fails", true, QStringLiteral("バックエンドに接続できません")},
        {"provider never answers", false, QStringLiteral("ACP: ACPの認識切り替えがタイムアウトしました。録音は継続します。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ACPStandin standin;
        ASSERT_TRUE(standin.start({{QStringLiteral("rules"), QJsonArray{frameRule({kRecoverable}, 1)}}}));
        ManualClock clock;
        ClientUnderTest test(standin.endpoint(), clock);
        RecoveryKeyReply kept;
        RecoveryKeyProvider provider = [&](RecoveryKeyReply reply) {
            if (c.answers)
                reply(ACPFailure::connection(QStringLiteral("バックエンドに接続できません")));
            else
                kept = reply;
        };
        test.start(QStringLiteral("K1"), {}, 0, 0, RecognitionLanguage::japanese, provider);
        ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
        test.client->sendAudio(pcmChunk(3200, 1));
        if (!c.answers) {
            // The clock may move only after the client has asked for a key, since that wait is
            // what is being timed.
            ASSERT_TRUE(waitUntil([&] { return bool(kept); }));
            // Checks the limit from both sides: at 14,999 ms the client is still open, and one
            // more millisecond makes the 15,000 that close it.
            clock.advance(std::chrono::milliseconds(14999));
            processPendingEvents();
            EXPECT_FALSE(test.client->isClosed());
            clock.advance(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(waitUntil([&] { return test.client->isClosed(); }));
        // The provider's own message is reported unchanged, whereas the time-out message carries
        // the "ACP: " prefix.
        EXPECT_EQ(test.reports.connectionFailures, QStringList{c.expected});
        // Set only in the silent case. The client is closed by now, so the late key must neither
        // reconnect it nor add an error.
        if (kept)
            kept(QStringLiteral("too late")); // changes nothing
        runEventsFor(std::chrono::milliseconds(50)); // for a reconnect after the late answer
        EXPECT_EQ(standin.entries(QStringLiteral("connect")).size(), 1);
        EXPECT_EQ(test.reports.errors.size(), 1);
    }
}

// A refusal that arrives after the end command needs no recovery, as no more audio will follow.
TEST(ACPRecognitionRecovery, RefusedAudioWhileFinishingChangesNothing)
{
    ACPStandin standin;
    // The refusal is sent ahead of "e", so it reaches the client while finish is still waiting.
    // The run must then end normally on the "e".
    ASSERT_TRUE(standin.start({{QStringLiteral("rules"),
                                QJsonArray{QJsonObject{{QStringLiteral("on"), QStringLiteral("end")},
                                                       {QStringLiteral("send"), QJsonArray{kRecoverable, QStringLiteral("e")}}}}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    int keysGiven = 0;
    test.start(QStringLiteral("K1"), {}, 0, 0, RecognitionLanguage::japanese,
               [&](RecoveryKeyReply reply) {
                   ++keysGiven;
                   reply(QStringLiteral("K2"));
               });
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    ASSERT_TRUE(test.finishAndWait());
    EXPECT_EQ(keysGiven, 0);
    EXPECT_EQ(standin.entries(QStringLiteral("connect")).size(), 1);
    EXPECT_TRUE(test.reports.errors.isEmpty());
}

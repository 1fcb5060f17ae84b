#include "RecognitionTestSupport.h"
#include "ManualClock.h"
#include "ReservedPort.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

using State = ACPVocabularyApplicationState;

QJsonObject rule(const QString &on, int nth, const QJsonArray &send)
{
    return QJsonObject{{QStringLiteral("on"), on}, {QStringLiteral("nth"), nth}, {QStringLiteral("send"), send}};
}

// A final result given as a JSON object, so that the script need not spell out the event text.
// Kind "A" is the default; the rejected result below is sent as "R".
QJsonObject finalResult(const QJsonObject &document, const QString &kind = QStringLiteral("A"))
{
    return QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("document"), document}};
}

// The expected start text comes from the client's own builder, so tests that use it check that the
// command was sent and with which key and vocabulary, not how it is worded. The first test below
// spells the command out in full for that reason.
QString japaneseStart(const QString &key, const QString &vocabulary = {})
{
    return buildACPStartCommand(RecognitionLanguage::japanese, key, vocabulary);
}

// A connection whose answers the test hands in when it chooses, on the test's clock.
class HeldAnswerTransport final : public ACPRecognitionTransport
{
public:
    // Holds text messages and no audio, in the order sent. A test waits for it to become non-empty
    // to know that the start command has gone out.
    QStringList texts;

    void send(const ACPTransportMessage &message, SendCompletion completion) override
    {
        if (message.type == ACPTransportMessage::Type::Text)
            texts.append(message.text);
        // The completion runs from the event loop, not inside send(), so the client meets the same
        // order as with a real connection. With this object as the context, a queued completion is
        // dropped if the transport is destroyed first.
        QMetaObject::invokeMethod(this, [completion] { completion(SendOutcome()); }, Qt::QueuedConnection);
    }
    // Keeps the single outstanding request until answer() is called; until then the service seems
    // silent.
    void receive(ReceiveCompletion completion) override { m_waiting = std::move(completion); }
    void close() override {}

    // Hands one text to the waiting client. It returns false when no receive is pending, so a test
    // notices that its answer reached nobody.
    bool answer(const QString &text)
    {
        if (!m_waiting)
            return false;
        // m_waiting is emptied before the completion runs, because the client may ask for the next
        // message from inside it. Clearing afterwards would throw that new request away, and later
        // answers would find nobody waiting.
        std::exchange(m_waiting, {})(Received{ACPTransportMessage::makeText(text), {}});
        return true;
    }

private:
    ReceiveCompletion m_waiting;
};

} // namespace

TEST(ACPRecognitionClient, StreamsAudioAndDeliversResultsOnTheSessionTimeline)
{
    // The events answer the third frame, which cannot arrive before all three chunks below have
    // been sent. The result therefore proves that the waiting audio went through as well.
    ACPStandin standin;
    ASSERT_TRUE(standin.start({{QStringLiteral("rules"),
                                QJsonArray{rule(QStringLiteral("frame"), 3,
                                                {QStringLiteral("S 1000"), QStringLiteral(R"(U {"text": "こん"})"),
                                                 QStringLiteral("E 1800"),
                                                 finalResult(resultDocument(QStringLiteral("こんにちは")))})}}}))
        << standin.errorText().toStdString();
    // The real path: the endpoint comes from the environment.
    qputenv("VOXLANE_ACP_REALTIME_URL", standin.endpoint().toEncoded());
    ManualClock clock;
    RecordedReports reports;
    ACPRecognitionClient client(reports.handlers(), clock);
    // The outer optional tells whether the start has completed at all, the inner one whether it
    // failed. An accepted start is thus a set outer value holding an empty inner one.
    std::optional<std::optional<ACPFailure>> started;
    const QString vocabulary = QStringLiteral("音声 おんせい|声 こえ");
    // The vocabulary carries revision 1 and the session offset is 60000 ms; both come back in the
    // reports checked at the end.
    client.start(QStringLiteral("KEY-1"), vocabulary, 1, 60000, RecognitionLanguage::japanese, {},
                 [&](const std::optional<ACPFailure> &error) { started = error; });
    // Can be cleared already, as start() has read the address by the time it returns.
    qunsetenv("VOXLANE_ACP_REALTIME_URL");

    // Audio that arrives before the recognizer accepted the start waits and goes first, frame by frame.
    const QByteArray a = pcmChunk(3200, 'a'), b = pcmChunk(1600, 'b'), c = pcmChunk(3200, 'c');
    client.sendAudio(a);
    client.sendAudio(b);
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    EXPECT_FALSE(*started);
    client.sendAudio(c);
    ASSERT_TRUE(waitUntil([&] { return !reports.results.isEmpty(); }));

    bool finished = false;
    client.finish([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(waitUntil([&] { return !standin.entries(QStringLiteral("close")).isEmpty(); }));

    const QList<QJsonObject> connects = standin.entries(QStringLiteral("connect"));
    ASSERT_EQ(connects.size(), 1);
    EXPECT_EQ(connects[0].value(QStringLiteral("path")).toString(), QStringLiteral("/v1/nolog/"));
    EXPECT_EQ(standin.texts(),
              QStringList({QStringLiteral("s LSB16K -a-general authorization=KEY-1 resultUpdatedInterval=500 "
                                          "profileWords=\"音声 おんせい|声 こえ\""),
                           QStringLiteral("e")}));
    // Comparing hashes in order shows that each chunk arrived unchanged, in its own frame, with
    // the early ones ahead of the one sent after the start was accepted.
    EXPECT_EQ(standin.framePayloads(), QStringList({sha256Hex(a), sha256Hex(b), sha256Hex(c)}));
    for (const QJsonObject &frame : standin.entries(QStringLiteral("binary")))
        EXPECT_EQ(frame.value(QStringLiteral("first")).toInt(), 0x70);
    // The short chunk is neither padded nor joined to its neighbour: 1600 bytes of audio and the
    // leading 0x70 byte make 1601.
    EXPECT_EQ(standin.entries(QStringLiteral("binary"))[1].value(QStringLiteral("size")).toInt(), 1601);
    // 1000 is the WebSocket code for a normal closure, so the client ended the connection in an
    // orderly way.
    EXPECT_EQ(standin.entries(QStringLiteral("close"))[0].value(QStringLiteral("code")).toInt(), 1000);

    ASSERT_EQ(reports.results.size(), 1);
    EXPECT_EQ(reports.results[0].text, QStringLiteral("こんにちは"));
    // Detected at 1000 ms within this connection, plus the offset of 60000 ms.
    EXPECT_EQ(reports.results[0].startMilliseconds, 61000);
    EXPECT_EQ(reports.results[0].endMilliseconds, 61800);
    EXPECT_EQ(reports.resultLanguages, QList<RecognitionLanguage>{RecognitionLanguage::japanese});
    // The interim text, cleared by the result and again by the end answer.
    EXPECT_EQ(reports.interims, QStringList({QStringLiteral("こん"), QString(), QString()}));
    EXPECT_EQ(reports.vocabularyStates, (QList<State>{{State::Kind::Applied, 1, {}}}));
    EXPECT_TRUE(reports.errors.isEmpty());
    EXPECT_TRUE(reports.connectionFailures.isEmpty());
    EXPECT_TRUE(client.isClosed());
}

TEST(ACPRecognitionClient, NonFatalEventsAreReportedAndRecognitionGoesOn)
{
    ACPStandin standin;
    // All of these answer a single frame, and the one deliverable result comes last. Once it has
    // been reported, every earlier event has been handled, so the error count below is final.
    const QJsonArray events{
        // Answers nobody waits for, a kind nobody knows, an empty audio answer.
        QStringLiteral("s"), QStringLiteral("e"), QStringLiteral("X what"), QStringLiteral("p"),
        finalResult(QJsonObject{{QStringLiteral("code"), QStringLiteral("E1")}, {QStringLiteral("text"), QStringLiteral("x")}}),
        QStringLiteral("A {not json"),
        QStringLiteral(R"(U {"text": 3})"),
        finalResult(QJsonObject{}),
        QStringLiteral("S 1520"), QStringLiteral("S later"), QStringLiteral("E 2000"),
        finalResult(QJsonObject{{QStringLiteral("code"), QStringLiteral("R")},
                                {QStringLiteral("message"), QStringLiteral("Confidence is below the threshold")},
                                {QStringLiteral("text"), QStringLiteral("たぶん")}},
                    QStringLiteral("R")),
    };
    ASSERT_TRUE(standin.start({{QStringLiteral("rules"), QJsonArray{rule(QStringLiteral("frame"), 1, events)}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 500);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    test.client->sendAudio(pcmChunk(3200, 1));
    ASSERT_TRUE(waitUntil([&] { return !test.reports.results.isEmpty(); }));
    ASSERT_TRUE(test.finishAndWait());

    // Three of the events count as errors: the final result with code E1, the cut-off JSON and the
    // interim result whose text is a number. The stray answers, the unknown kind, the empty "p",
    // the empty final result and the unreadable "S later" pass without a report.
    ASSERT_EQ(test.reports.errors.size(), 3);
    EXPECT_EQ(test.reports.errors[0], QStringLiteral("E1"));
    EXPECT_TRUE(test.reports.errors[1].startsWith(QStringLiteral("認識結果JSONを読み取れません: ")));
    EXPECT_TRUE(test.reports.errors[2].startsWith(QStringLiteral("認識結果JSONを読み取れません: ")));
    EXPECT_TRUE(test.reports.connectionFailures.isEmpty());
    // The rejected result: no text, the later unreadable "S" kept the earlier position.
    ASSERT_EQ(test.reports.results.size(), 1);
    const ACPRecognition &rejected = test.reports.results[0];
    EXPECT_TRUE(rejected.text.isEmpty());
    EXPECT_EQ(rejected.acp.eventType, QStringLiteral("R"));
    EXPECT_EQ(rejected.acp.responseText, QStringLiteral("たぶん"));
    // The position from "S 1520" plus the offset of 500 makes 2020, and "E 2000" plus 500 makes
    // 2500.
    EXPECT_EQ(rejected.startMilliseconds, 2020);
    EXPECT_EQ(rejected.endMilliseconds, 2500);
    // The end command still went out, so none of the errors had shut the connection down.
    EXPECT_EQ(standin.texts().last(), QStringLiteral("e"));
}

TEST(ACPRecognitionClient, FatalEventsEndTheRecognitionWithTheirTexts)
{
    // Each case ends the recognition in its own way, and the same checks then apply to all of
    // them. For a closed or dropped connection the wording comes from the network layer, so the
    // description is left empty and the test only requires that there is one.
    struct Case {
        const char *name;
        QJsonArray rules;
        QString description; // empty: the connection's own description, whatever it is
    };
    const Case cases[] = {
        {"start refused", {rule(QStringLiteral("start"), 1, {QStringLiteral("s no such grammar")})},
         QStringLiteral("ACP: no such grammar")},
        {"aborted",
         {rule(QStringLiteral("frame"), 1, {finalResult(QJsonObject{{QStringLiteral("code"), QStringLiteral(" aborted\n")}})})},
         QStringLiteral("ACP: Aborted")},
        {"audio problem", {rule(QStringLiteral("frame"), 1, {QStringLiteral("p audio format mismatch")})},
         QStringLiteral("ACP: audio format mismatch")},
        {"recoverable report without a key provider",
         {rule(QStringLiteral("frame"), 1, {QStringLiteral("p can't feed audio data to recognizer server")})},
         QStringLiteral("ACP: can't feed audio data to recognizer server")},
        {"service closes the connection",
         {QJsonObject{{QStringLiteral("on"), QStringLiteral("frame")}, {QStringLiteral("nth"), 1}, {QStringLiteral("close"), 1011}}},
         {}},
        {"connection dropped",
         {QJsonObject{{QStringLiteral("on"), QStringLiteral("frame")}, {QStringLiteral("nth"), 1}, {QStringLiteral("drop"), true}}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ACPStandin standin;
        ASSERT_TRUE(standin.start({{QStringLiteral("rules"), c.rules}}));
        ManualClock clock;
        ClientUnderTest test(standin.endpoint(), clock);
        test.start(QStringLiteral("K"), QStringLiteral("w r"), 4, 0);
        // Sent without waiting for the start to be answered. Where the start is accepted, this
        // chunk follows as the first frame and sets off the rule; where it is refused, the failure
        // comes before any frame is needed.
        test.client->sendAudio(pcmChunk(3200, 2));
        ASSERT_TRUE(waitUntil([&] { return test.client->isClosed(); }));
        ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));

        // One failure is reported once, however many operations it interrupts, and the same text
        // reaches both handlers and terminalError().
        ASSERT_EQ(test.reports.connectionFailures.size(), 1);
        const QString description = test.reports.connectionFailures[0];
        if (!c.description.isEmpty()) {
            EXPECT_EQ(description, c.description);
        }
        EXPECT_FALSE(description.isEmpty());
        EXPECT_EQ(test.reports.errors, QStringList{description});
        EXPECT_EQ(test.client->terminalError()->description(), description);
        // A revision that never reached the recognizer is reported as failed with the same text.
        const bool startRefused = c.rules[0].toObject().value(QStringLiteral("on")).toString() == QStringLiteral("start");
        // The revision has an outcome of its own in this case only, as in the others the start had
        // been accepted before the failure came.
        if (startRefused) {
            EXPECT_EQ(test.reports.vocabularyStates, (QList<State>{{State::Kind::Failed, 4, description}}));
            EXPECT_EQ(test.startError->description(), description);
        }

        // Closed for good: nothing more goes out, finish returns at once, a new start fails at once.
        const int textsBefore = int(standin.texts().size());
        test.client->sendAudio(pcmChunk(3200, 3));
        EXPECT_TRUE(test.finishAndWait());
        std::optional<ACPFailure> restartError;
        test.client->start(QStringLiteral("K2"), {}, 0, 0, RecognitionLanguage::japanese, {},
                           [&](const std::optional<ACPFailure> &error) { restartError = error; });
        ASSERT_TRUE(waitUntil([&] { return restartError.has_value(); }));
        // The restart fails with the first failure's text, not a new one, so whoever asks later
        // still learns the real cause.
        EXPECT_EQ(restartError->description(), description);
        runEventsFor(std::chrono::milliseconds(50)); // for a text or a second error after the failed restart
        EXPECT_EQ(standin.texts().size(), textsBefore);
        // The failed restart answers its own completion and does not report the error a second
        // time.
        EXPECT_EQ(test.reports.errors.size(), 1);
    }
}

// Once finish() has been called the session is ending anyway, so a refusal of the end command is
// shown as an error but not announced as a lost connection, and finish() still calls back. The
// text is trimmed, from "e  busy\n" to "busy".
TEST(ACPRecognitionClient, FailureWhileFinishingReachesOnlyTheErrorHandler)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start({{QStringLiteral("rules"), QJsonArray{rule(QStringLiteral("end"), 1, {QStringLiteral("e  busy\n")})}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    ASSERT_TRUE(test.finishAndWait());
    EXPECT_EQ(test.reports.errors, QStringList{QStringLiteral("ACP: busy")});
    EXPECT_TRUE(test.reports.connectionFailures.isEmpty());
}

TEST(ACPRecognitionClient, SilentServiceEndsTheStartAfterTheTimeOut)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start({{QStringLiteral("silent"), true}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    // The clock must not move before the start is under way: time that passes earlier would not
    // count toward its limit, and the exact millisecond below would be off.
    ASSERT_TRUE(waitUntil([&] { return standin.texts().size() == 1; })); // the start went out
    clock.advance(std::chrono::milliseconds(14999));
    // Gives a time-out that fired too early the chance to show itself before the check.
    processPendingEvents();
    EXPECT_FALSE(test.startCompleted);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    const QString expected = QStringLiteral("ACP: ACPの認識切り替えがタイムアウトしました。録音は継続します。");
    ASSERT_TRUE(test.startError);
    EXPECT_EQ(test.startError->description(), expected);
    EXPECT_EQ(test.reports.connectionFailures, QStringList{expected});
    // No end command follows the time-out; the start remains the only text the service received.
    EXPECT_EQ(standin.texts(), QStringList{japaneseStart(QStringLiteral("K"))});
}

// The service has 15 s to accept a start: an answer in the last millisecond counts, and the
// time-out, once the start is accepted, never fires.
TEST(ACPRecognitionClient, StartAnsweredWithinTheTimeOutIsAcceptedToTheMillisecond)
{
    ensureApplication();
    struct Case {
        const char *name;
        std::chrono::milliseconds answeredAfter;
        bool accepted;
    } cases[] = {
        {"answered in the last millisecond", std::chrono::milliseconds(14999), true},
        {"not answered in 15 s", std::chrono::milliseconds(15000), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        RecordedReports reports;
        HeldAnswerTransport *transport = nullptr;
        // The factory remembers the transport it creates so that the test can answer through it.
        // The pointer is null until the client asks for a connection, which is why the wait below
        // checks it first.
        ACPRecognitionClient client(reports.handlers(), clock, [&] { return transport = new HeldAnswerTransport; });
        std::optional<std::optional<ACPFailure>> started;
        client.start(QStringLiteral("K"), {}, 0, 0, RecognitionLanguage::japanese, {},
                     [&](const std::optional<ACPFailure> &error) { started = error; });
        ASSERT_TRUE(waitUntil([&] { return transport && !transport->texts.isEmpty(); }));
        // Lets the queued completion of the start command arrive before time moves. Sending has a
        // 15 s limit of its own with a different message, and it must not be what ends the start
        // here.
        processPendingEvents();
        clock.advance(c.answeredAfter);
        processPendingEvents();
        if (c.accepted) {
            EXPECT_FALSE(started.has_value());
            ASSERT_TRUE(transport->answer(QStringLiteral("s")));
            ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
            EXPECT_FALSE(*started);
            // Far beyond the limit: a timer left running after the start was accepted would close
            // the client now. It also shows that a long silence on an accepted connection is no
            // failure.
            clock.advance(std::chrono::minutes(5));
            processPendingEvents();
            EXPECT_FALSE(client.isClosed());
            EXPECT_TRUE(reports.errors.isEmpty());
        } else {
            // Exactly 15000 ms is already too late, so the limit itself belongs to the failure
            // side.
            ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
            ASSERT_TRUE(*started);
            EXPECT_EQ((*started)->description(),
                      QStringLiteral("ACP: ACPの認識切り替えがタイムアウトしました。録音は継続します。"));
            EXPECT_TRUE(client.isClosed());
        }
    }
}

TEST(ACPRecognitionClient, AudioWaitingForTheRecognizerIsBoundedToSixtySeconds)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start({{QStringLiteral("silent"), true}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    // Counts the chunks the client has taken charge of, not those sent. The service never accepts
    // the start, yet each completion has to run, or a caller waiting for it would stall.
    int completed = 0;
    // 600 chunks of 100 ms are exactly 1,920,000 bytes: still accepted.
    for (int i = 0; i < 600; ++i)
        test.client->sendAudio(pcmChunk(3200, char(i)), [&] { ++completed; });
    ASSERT_TRUE(waitUntil([&] { return completed == 600; }));
    EXPECT_TRUE(test.reports.errors.isEmpty());
    EXPECT_FALSE(test.client->isClosed());

    // One more chunk would make 1,923,200 bytes, over the bound, and the recognition ends instead
    // of dropping audio silently. The completion of the refused chunk runs all the same, which
    // brings the count to 601.
    test.client->sendAudio(pcmChunk(3200, 'x'), [&] { ++completed; });
    ASSERT_TRUE(waitUntil([&] { return completed == 601; }));
    const QString expected = QStringLiteral("ACP: ACP接続待ちの音声が60秒を超えました。録音は継続します。");
    EXPECT_EQ(test.reports.connectionFailures, QStringList{expected});
    EXPECT_TRUE(test.client->isClosed());
    // None of the waiting audio was sent, as the service had not accepted the start.
    EXPECT_TRUE(standin.framePayloads().isEmpty());
}

TEST(ACPRecognitionClient, FinishBeforeTheStartIsAnsweredFlushesWaitingAudioThenEnds)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start());
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), QStringLiteral("a b"), 7, 0);
    const QByteArray a = pcmChunk(3200, 'a'), b = pcmChunk(3200, 'b');
    test.client->sendAudio(a);
    test.client->sendAudio(b);
    bool first = false, second = false;
    // Called while the start is still unanswered, and twice. Both callers have to be called back,
    // but the log below shows a single "e".
    test.client->finish([&] { first = true; });
    test.client->finish([&] { second = true; });
    ASSERT_TRUE(waitUntil([&] { return first && second; }));

    EXPECT_TRUE(test.startCompleted);
    EXPECT_FALSE(test.startError);
    EXPECT_EQ(standin.texts(), QStringList({japaneseStart(QStringLiteral("K"), QStringLiteral("a b")), QStringLiteral("e")}));
    // Finishing early loses no audio: both chunks are sent after the start is accepted and ahead
    // of the end command.
    EXPECT_EQ(standin.framePayloads(), QStringList({sha256Hex(a), sha256Hex(b)}));
    // Finishing began before the revision reached the recognizer: saved, never applied.
    EXPECT_EQ(test.reports.vocabularyStates, (QList<State>{{State::Kind::Saved, 7, {}}}));
    EXPECT_TRUE(test.reports.errors.isEmpty());
}

TEST(ACPRecognitionClient, FinishWithoutAStartReturnsAtOnceAndReportsNothing)
{
    ensureApplication();
    ManualClock clock;
    RecordedReports reports;
    // The factory supplies no transport, so finish() has to complete without a connection. With no
    // session there is no vocabulary revision to report on either.
    ACPRecognitionClient client(reports.handlers(), clock, [] { return nullptr; });
    bool finished = false;
    client.finish([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(reports.errors.isEmpty());
    EXPECT_TRUE(reports.vocabularyStates.isEmpty());
}

TEST(ACPRecognitionClient, SendThatDoesNotCompleteEndsTheRecognition)
{
    ACPStandin standin;
    // The stand-in stops reading after the first frame; with a small receive buffer the client's
    // writes soon stop completing.
    ASSERT_TRUE(standin.start({{QStringLiteral("receiveBufferBytes"), 4096},
                               {QStringLiteral("rules"),
                                QJsonArray{QJsonObject{{QStringLiteral("on"), QStringLiteral("frame")},
                                                       {QStringLiteral("nth"), 1},
                                                       {QStringLiteral("stall"), true}}}}}));
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    // Audio is sent only after the start is accepted. Before that the 60 second bound on waiting
    // audio would end the recognition first, with a different message.
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    for (int i = 0; i < 16; ++i)
        test.client->sendAudio(pcmChunk(960000, char(i)));
    // Once the stand-in has stopped reading, a send stays in flight; its time-out then ends it.
    ASSERT_TRUE(waitUntil([&] { return standin.framePayloads().size() >= 1 && clock.activeTimers() > 0; }));
    // The whole limit passes in one step; the send in flight started at or before this moment on
    // the manual clock, so its timer is due.
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(waitUntil([&] { return test.client->isClosed(); }));
    const QString expected = QStringLiteral("ACP: ACPへの送信がタイムアウトしました。録音は継続します。");
    EXPECT_EQ(test.reports.connectionFailures, QStringList{expected});
    EXPECT_EQ(test.reports.errors, QStringList{expected});
    // finish() must return although a send never completed, otherwise a stalled service would keep
    // the caller waiting for good.
    EXPECT_TRUE(test.finishAndWait());
}

TEST(ACPRecognitionClient, UnreachableServiceFailsTheStartWithTheConnectionsError)
{
    ensureApplication();
    // A loopback port held for this test, where nothing listens.
    const ReservedPort closed;
    // Port 0 would mean that no port could be reserved, and the address below would then not test
    // a refused connection.
    ASSERT_NE(closed.port(), 0);
    ManualClock clock;
    ClientUnderTest test(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(closed.port())), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    ASSERT_TRUE(test.startError);
    // The origin tells a failure of the connection apart from one the service reported. The
    // description is the network layer's own wording, so the test only requires that it is not
    // empty and that the start's completion and the failure handler receive the same text.
    EXPECT_EQ(test.startError->origin(), ACPFailure::Origin::Connection);
    EXPECT_FALSE(test.startError->description().isEmpty());
    EXPECT_EQ(test.reports.connectionFailures, QStringList{test.startError->description()});
    EXPECT_TRUE(test.client->isClosed());
}

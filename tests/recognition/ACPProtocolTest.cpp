/*
 * Exercises the pure functions that turn settings into protocol messages and protocol messages
 * into results, with no connection or clock involved. Most of the tests on results go through
 * classify(), which parses a JSON body with readDocument() and passes both the parsed response and
 * the untouched text to the classifier. From there the tests check the chosen outcome, the
 * delivered recognition and the way its times are moved onto the session timeline. The final test
 * alone touches state outside itself, an environment variable, and clears it at both ends.
 */
#include "recognition/ACPProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

namespace {

const QString kKey = QStringLiteral("KEY123");

// Parses a body that the calling test expects to be readable. A failed reading is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value, and an empty response
// is returned so that value() is not called on a failed reading.
ACPResponse readDocument(const QString &body)
{
    const ACPResponseReading reading = readACPResponse(body);
    EXPECT_TRUE(reading.ok()) << reading.error().toStdString();
    return reading.ok() ? reading.value() : ACPResponse{};
}

// The body goes in twice: once parsed, once as the raw text that the recognition keeps in
// rawResponseJSON. The timing lists the detected start, the detected end and the epoch added to
// both, so {1000, 1800, 60000} places speech at 61000 to 61800. Left out, it is value-initialized.
ACPFinalResult classify(const QString &body, ACPResultTiming timing = {}, const QString &kind = QStringLiteral("A"))
{
    return classifyACPFinalResult(readDocument(body), kind, body, timing);
}

} // namespace

// The language picks the grammar name, and the profileWords part is written for Japanese with a
// non-empty vocabulary. English and Chinese are given the same vocabulary here and must drop it
// without an error; Japanese without a vocabulary must leave out the whole argument, not send
// empty quotes.
TEST(ACPProtocol, StartCommandCarriesGrammarKeyAndVocabularyForJapaneseOnly)
{
    const QString vocabulary = QStringLiteral("音声_認識 おんせいにんしき|Voxlane ぼくすれーん");
    struct Case {
        RecognitionLanguage language;
        QString key;
        QString vocabulary;
        QString expected;
    } cases[] = {
        {RecognitionLanguage::japanese, kKey, vocabulary,
         QStringLiteral("s LSB16K -a-general authorization=KEY123 resultUpdatedInterval=500 profileWords=\"")
             + vocabulary + QStringLiteral("\"")},
        {RecognitionLanguage::japanese, kKey, QString(),
         QStringLiteral("s LSB16K -a-general authorization=KEY123 resultUpdatedInterval=500")},
        {RecognitionLanguage::english, kKey, vocabulary,
         QStringLiteral("s LSB16K -a-general-en authorization=KEY123 resultUpdatedInterval=500")},
        {RecognitionLanguage::chinese, kKey, vocabulary,
         QStringLiteral("s LSB16K -a-general-zh authorization=KEY123 resultUpdatedInterval=500")},
        {RecognitionLanguage::korean, kKey, QString(),
         QStringLiteral("s LSB16K -a-general-ko authorization=KEY123 resultUpdatedInterval=500")},
        // The key goes in as it is, blank included; nothing is checked locally.
        {RecognitionLanguage::japanese, QStringLiteral("A B"), QString(),
         QStringLiteral("s LSB16K -a-general authorization=A B resultUpdatedInterval=500")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildACPStartCommand(c.language, c.key, c.vocabulary), c.expected);
}

TEST(ACPProtocol, AudioFrameIsThe70ByteAndTheChunkUnchanged)
{
    // 3200 bytes are one 100 ms chunk. Stepping by 7, which shares no factor with 256, runs
    // through all 256 byte values before the pattern repeats, so zero bytes and bytes above 0x7F
    // are covered and a frame shifted by a single byte would not compare equal.
    QByteArray chunk(3200, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 7);
    const QByteArray frame = buildACPAudioFrame(chunk);
    ASSERT_EQ(frame.size(), 3201);
    EXPECT_EQ(quint8(frame[0]), 0x70);
    EXPECT_EQ(frame.mid(1), chunk);
    EXPECT_EQ(acpEndCommand(), QStringLiteral("e"));
}

// The first character is the kind, the next one is dropped as the separator whatever it is, and
// the rest is trimmed. So "Ub" gives kind "U" and an empty body: the "b" sits in the separator's
// place. Kinds are case-sensitive, as "s" and "S" are different events.
TEST(ACPProtocol, EventsSplitIntoKindAndTrimmedBody)
{
    struct Case {
        QString text;
        QString kind;
        QString body;
    } cases[] = {
        {QStringLiteral("s"), QStringLiteral("s"), QString()},
        {QStringLiteral("s "), QStringLiteral("s"), QString()},
        {QStringLiteral("e  can't end\n"), QStringLiteral("e"), QStringLiteral("can't end")},
        {QStringLiteral("S 1520"), QStringLiteral("S"), QStringLiteral("1520")},
        {QStringLiteral("A {\"text\":\"x\"}\r\n"), QStringLiteral("A"), QStringLiteral("{\"text\":\"x\"}")},
        // The kind is a whole character, also when it is not one UTF-16 unit.
        {QStringLiteral("😀 body"), QStringLiteral("😀"), QStringLiteral("body")},
        {QStringLiteral("Ub"), QStringLiteral("U"), QString()},
    };
    for (const Case &c : cases) {
        const auto event = splitACPEvent(c.text);
        ASSERT_TRUE(event) << c.text.toStdString();
        EXPECT_EQ(event->kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(event->body, c.body) << c.text.toStdString();
    }
    // An empty message has no first character to serve as a kind, so the result is no event at
    // all, which callers must check before they use it.
    EXPECT_FALSE(splitACPEvent(QString()));
}

TEST(ACPProtocol, MillisecondsReadOnlyAsSignedDecimalIntegers)
{
    // The result is an optional, so a text that cannot be read is distinct from a position of 0.
    // The last two refusals are the subtle ones: 9223372036854775808 is one more than a qint64
    // holds and must not wrap or saturate, and digits outside ASCII do not count although Unicode
    // classes them as decimal digits.
    EXPECT_EQ(readACPMilliseconds(QStringLiteral("1520")), 1520);
    EXPECT_EQ(readACPMilliseconds(QStringLiteral("+15")), 15);
    EXPECT_EQ(readACPMilliseconds(QStringLiteral("-15")), -15);
    EXPECT_EQ(readACPMilliseconds(QStringLiteral("9223372036854775807")), std::numeric_limits<qint64>::max());
    for (const char *bad : {"15.5", "abc", "", "+", "1 5", "0x10", "9223372036854775808", "١٢"})
        EXPECT_FALSE(readACPMilliseconds(QString::fromUtf8(bad))) << bad;
}

// Keys the reader does not know ("extra", "unknown") are skipped and do not make the document
// unreadable, so the service can add fields without breaking the client. The second result checks
// that one without tokens or times is accepted too.
TEST(ACPProtocol, ResultDocumentReadsEveryDocumentedKey)
{
    const ACPResponse response = readDocument(QStringLiteral(R"({
        "results": [{"tokens": [{"written": "音声", "spoken": "おんせい", "confidence": 0.9, "starttime": 100,
                                 "endtime": 400, "label": "L", "language": "ja", "extra": 1},
                                {"written": "です", "spoken": null}],
                     "confidence": 0.8, "starttime": 100, "endtime": 700, "rulename": "r", "text": "音声です"},
                    {"text": "ignored"}],
        "utteranceid": "u-1", "text": "音声です", "code": "", "message": null, "unknown": [1, 2]})"));
    ASSERT_EQ(response.results.size(), 2);
    const ACPResult &first = response.results.first();
    ASSERT_EQ(first.tokens.size(), 2);
    EXPECT_EQ(first.tokens[0].written, QStringLiteral("音声"));
    EXPECT_EQ(first.tokens[0].spoken, QStringLiteral("おんせい"));
    EXPECT_EQ(first.tokens[0].confidence, 0.9);
    EXPECT_EQ(first.tokens[0].startTime, 100);
    EXPECT_EQ(first.tokens[0].endTime, 400);
    EXPECT_EQ(first.tokens[0].label, QStringLiteral("L"));
    EXPECT_EQ(first.tokens[0].language, QStringLiteral("ja"));
    EXPECT_FALSE(first.tokens[1].spoken); // null counts as absent
    EXPECT_EQ(first.confidence, 0.8);
    EXPECT_EQ(first.startTime, 100);
    EXPECT_EQ(first.endTime, 700);
    EXPECT_EQ(first.ruleName, QStringLiteral("r"));
    EXPECT_EQ(first.text, QStringLiteral("音声です"));
    EXPECT_EQ(response.utteranceID, QStringLiteral("u-1"));
    EXPECT_EQ(response.text, QStringLiteral("音声です"));
    // A null message reads like a missing one, so later code can test for emptiness alone.
    EXPECT_TRUE(response.message.isEmpty());
}

TEST(ACPProtocol, UnreadableResultDocumentsNameTheProblem)
{
    const QString prefix = QStringLiteral("認識結果JSONを読み取れません: ");
    // Strictness applies to known keys: a wrong type, a fractional time, a null array element or a
    // token without "written" rejects the whole document, not just the part concerned. A top-level
    // array, cut-off JSON and an empty text fail in the same way.
    for (const char *body : {
             R"({"results": [{"tokens": [{"spoken": "a"}]}]})", // a token without "written"
             R"({"results": [{"tokens": [{"written": null}]}]})",
             R"({"text": 5})",
             R"({"results": {}})",
             R"({"results": [{"starttime": 1.5}]})",
             R"({"results": [{"confidence": "high"}]})",
             R"({"results": [null]})",
             R"([1, 2])",
             R"({"text": "unterminated)",
             "",
         }) {
        const ACPResponseReading reading = readACPResponse(QString::fromUtf8(body));
        ASSERT_FALSE(reading.ok()) << body;
        EXPECT_TRUE(reading.error().startsWith(prefix)) << body;
        // The prefix alone is not enough; some explanation of the problem has to follow it.
        EXPECT_GT(reading.error().size(), prefix.size()) << body;
    }
}

TEST(ACPProtocol, FinalResultsAreClassifiedInOrder)
{
    using Outcome = ACPFinalResult::Outcome;
    // The rows pin the precedence. An abort, found in either the code or the message after
    // trimming and without regard to case, wins even when text is present. A message saying that
    // the confidence is below the threshold comes before the error check, so code "R" there still
    // yields Delivered. Any other code or message is an error, shown by its message if there is
    // one and else by its code. What remains is Empty or Delivered, depending on the text.
    struct Case {
        const char *body;
        Outcome outcome;
        const char *errorText;
    } cases[] = {
        {R"({"code": " aborted\n", "text": "x"})", Outcome::Aborted, ""},
        {R"({"message": "ABORTED"})", Outcome::Aborted, ""},
        {R"({"code": "E1", "text": "x"})", Outcome::Error, "E1"},
        {R"({"code": "E1", "message": "bad audio", "text": "x"})", Outcome::Error, "bad audio"},
        {R"({"message": "only a message"})", Outcome::Error, "only a message"},
        {R"({})", Outcome::Empty, ""},
        {R"({"text": ""})", Outcome::Empty, ""},
        {R"({"code": "R", "message": "Confidence Is Below The Threshold", "text": "x"})", Outcome::Delivered, ""},
        {R"({"text": "x"})", Outcome::Delivered, ""},
    };
    for (const Case &c : cases) {
        const ACPFinalResult final = classify(QString::fromUtf8(c.body));
        EXPECT_EQ(final.outcome, c.outcome) << c.body;
        EXPECT_EQ(final.errorText, QString::fromUtf8(c.errorText)) << c.body;
        // A recognition is present exactly when the outcome is Delivered, so callers may rely on
        // either one to decide.
        EXPECT_EQ(final.recognition.has_value(), c.outcome == Outcome::Delivered) << c.body;
    }
}

// A result below the confidence threshold still occupies its place in the session, but its words
// must not appear as recognized text. The main text is therefore emptied, while the words the
// service guessed survive in responseText for whoever wants to inspect them.
TEST(ACPProtocol, RejectedResultIsDeliveredWithEmptyTextAndKeepsWhatTheServiceSaid)
{
    const QString body = QStringLiteral(R"({"code": "R", "message": "confidence is below the threshold", "text": "たぶん"})");
    const ACPFinalResult final = classify(body);
    ASSERT_TRUE(final.recognition);
    EXPECT_TRUE(final.recognition->text.isEmpty());
    EXPECT_EQ(final.recognition->acp.responseText, QStringLiteral("たぶん"));
    EXPECT_EQ(final.recognition->acp.code, QStringLiteral("R"));
    EXPECT_EQ(final.recognition->acp.message, QStringLiteral("confidence is below the threshold"));
}

TEST(ACPProtocol, ResultWithoutResultsTakesDetectedSpeechTimesOnTheTimeline)
{
    const QString body = QStringLiteral(R"({"text": "こんにちは", "utteranceid": "u"})");
    // With no "results" array the speech positions detected by the service stand in for the
    // result's own times: 1000 + 60000 = 61000 and 1800 + 60000 = 61800. The same two values also
    // appear as the detected times below.
    const ACPFinalResult final = classify(body, {1000, 1800, 60000}, QStringLiteral("R"));
    ASSERT_TRUE(final.recognition);
    const ACPRecognition &result = *final.recognition;
    EXPECT_EQ(result.text, QStringLiteral("こんにちは"));
    EXPECT_EQ(result.startMilliseconds, 61000);
    EXPECT_EQ(result.endMilliseconds, 61800);
    EXPECT_FALSE(result.confidence);
    EXPECT_TRUE(result.acp.tokens.isEmpty());
    EXPECT_FALSE(result.acp.resultText);
    EXPECT_FALSE(result.acp.ruleName);
    EXPECT_EQ(result.acp.detectedStartMilliseconds, 61000);
    EXPECT_EQ(result.acp.detectedEndMilliseconds, 61800);
    EXPECT_EQ(result.acp.eventType, QStringLiteral("R"));
    EXPECT_EQ(result.acp.utteranceID, QStringLiteral("u"));
    EXPECT_EQ(result.acp.responseText, QStringLiteral("こんにちは"));
    EXPECT_EQ(result.acp.rawResponseJSON, body);
}

TEST(ACPProtocol, FirstResultTimesAreShiftedButOnlyTokenTimesAreClamped)
{
    const QString body = QStringLiteral(R"({"text": "あ", "results": [
        {"starttime": -500, "endtime": 300, "confidence": 0.7, "text": "あ", "rulename": "g",
         "tokens": [{"written": "あ", "starttime": -500, "endtime": 300}, {"written": "_"}]}]})");
    // The detected times, 9000 and 9900, differ clearly from the result's own -500 and 300, which
    // shows that the first result's times take precedence once it has them. The detected ones are
    // kept beside them and not lost.
    const ACPFinalResult final = classify(body, {9000, 9900, 0});
    ASSERT_TRUE(final.recognition);
    const ACPRecognition &result = *final.recognition;
    EXPECT_EQ(result.startMilliseconds, -500);
    EXPECT_EQ(result.endMilliseconds, 300);
    EXPECT_EQ(result.confidence, 0.7);
    ASSERT_EQ(result.acp.tokens.size(), 2);
    // The token's -500 is raised to 0, whereas the recognition built from the same number keeps
    // -500 above.
    EXPECT_EQ(result.acp.tokens[0].startMilliseconds, 0);
    EXPECT_EQ(result.acp.tokens[0].endMilliseconds, 300);
    EXPECT_FALSE(result.acp.tokens[1].startMilliseconds);
    EXPECT_EQ(result.acp.resultText, QStringLiteral("あ"));
    EXPECT_EQ(result.acp.ruleName, QStringLiteral("g"));
    EXPECT_EQ(result.acp.detectedStartMilliseconds, 9000);

    // With an epoch, every time moves by it.
    const ACPFinalResult shifted = classify(body, {9000, 9900, 2000});
    EXPECT_EQ(shifted.recognition->startMilliseconds, 1500);
    // Clamping comes after the shift: -500 + 2000 = 1500. Clamping first would turn -500 into 0
    // and give 2000, moving the token away from the recognition it belongs to.
    EXPECT_EQ(shifted.recognition->acp.tokens[0].startMilliseconds, 1500);
    EXPECT_EQ(shifted.recognition->acp.detectedEndMilliseconds, 11900);
}

// The service's times are whole 64-bit numbers of any size; moved onto the session timeline they
// stop at the ends of the range instead of wrapping round.
TEST(ACPProtocol, TimesAtTheEndsOfTheRangeStopThere)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    const QString body = QStringLiteral(R"({"text": "あい", "results": [
        {"starttime": 9223372036854775807, "endtime": 9223372036854775807, "text": "あい",
         "tokens": [{"written": "あ", "starttime": 9223372036854775807, "endtime": -9223372036854775808},
                    {"written": "い", "starttime": 100, "endtime": 9223372036854775807}]}]})");
    // Adding 60000 to the largest qint64 would overflow, which is undefined behaviour for signed
    // integers in C++, so the sum has to stop at the maximum.
    const ACPFinalResult final = classify(body, {max, max, 60000});
    ASSERT_TRUE(final.recognition);
    const ACPRecognition &result = *final.recognition;
    EXPECT_EQ(result.startMilliseconds, max);
    EXPECT_EQ(result.endMilliseconds, max);
    EXPECT_EQ(result.acp.detectedStartMilliseconds, max);
    EXPECT_EQ(result.acp.detectedEndMilliseconds, max);
    ASSERT_EQ(result.acp.tokens.size(), 2);
    EXPECT_EQ(result.acp.tokens[0].startMilliseconds, max);
    // The smallest qint64 plus 60000 is still negative, so the token rule raises it to 0. The
    // token then ends before it starts: each time is limited on its own and the pair is not put
    // back in order.
    EXPECT_EQ(result.acp.tokens[0].endMilliseconds, 0);
    EXPECT_EQ(result.acp.tokens[1].startMilliseconds, 60100);
    EXPECT_EQ(result.acp.tokens[1].endMilliseconds, max);

    // Detected times below the range with an epoch before the timeline's start.
    const ACPFinalResult early = classify(QStringLiteral(R"({"text": "あ"})"), {min, min + 1, -60000});
    ASSERT_TRUE(early.recognition);
    // Both sums fall below the range and stop at its lower end. The recognition keeps that
    // negative value, while the detected start, like the token times, is raised to 0.
    EXPECT_EQ(early.recognition->startMilliseconds, min);
    EXPECT_EQ(early.recognition->endMilliseconds, min);
    EXPECT_EQ(early.recognition->acp.detectedStartMilliseconds, 0);
}

TEST(ACPProtocol, EndpointComesFromTheEnvironmentOnlyWhenTheKeyStaysSafe)
{
    // A value inherited from the shell that runs the tests would otherwise be taken for the
    // built-in address, against which the later checks compare. The variable is read again at each
    // call, so every qputenv below takes effect at once.
    qunsetenv("VOXLANE_ACP_REALTIME_URL");
    const QUrl builtIn = acpRealtimeEndpoint();
    EXPECT_EQ(builtIn.scheme(), QStringLiteral("wss"));
    EXPECT_EQ(builtIn.path(), QStringLiteral("/v1/nolog/"));
    EXPECT_TRUE(builtIn.query().isEmpty());

    // An unencrypted address is accepted as long as it leads to this machine.
    qputenv("VOXLANE_ACP_REALTIME_URL", "ws://127.0.0.1:4567/v1/nolog/");
    EXPECT_EQ(acpRealtimeEndpoint(), QUrl(QStringLiteral("ws://127.0.0.1:4567/v1/nolog/")));
    // A variable that is set but empty counts as not set.
    qputenv("VOXLANE_ACP_REALTIME_URL", "");
    EXPECT_EQ(acpRealtimeEndpoint(), builtIn);
    // With encryption any host and port may be named.
    qputenv("VOXLANE_ACP_REALTIME_URL", "wss://speech.example.org:8443/v1/nolog/");
    EXPECT_EQ(acpRealtimeEndpoint(), QUrl(QStringLiteral("wss://speech.example.org:8443/v1/nolog/")));
    // The key would travel in the clear to another machine, or the text is no address at all.
    for (const char *refused : {"ws://speech.example.org/v1/nolog/", "http://[::1", "ws:///v1/nolog/"}) {
        qputenv("VOXLANE_ACP_REALTIME_URL", refused);
        EXPECT_EQ(acpRealtimeEndpoint(), builtIn) << refused;
    }
    // The loopback rule also covers the name localhost, not just the numeric address.
    qputenv("VOXLANE_ACP_REALTIME_URL", "ws://localhost:9/v1/nolog/");
    EXPECT_EQ(acpRealtimeEndpoint(), QUrl(QStringLiteral("ws://localhost:9/v1/nolog/")));
    // The environment belongs to the whole process, so a value left behind would redirect later
    // tests that use the default endpoint. The checks above are all EXPECT, which do not return
    // early, so this line is reached even when one fails.
    qunsetenv("VOXLANE_ACP_REALTIME_URL");
}

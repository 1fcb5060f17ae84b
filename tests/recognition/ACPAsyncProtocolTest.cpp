/*
 * Checks the steps of an asynchronous speech recognition job that need no network: building the
 * parameter text and upload body, judging HTTP replies, reading the job ID, and turning a
 * completed answer into recognitions. Most cases pair a literal input with the exact value or
 * error expected, so wording and field order are part of the contract. Times are milliseconds, and
 * an offset moves a part's results onto the timeline of the whole recording. The upload test
 * writes to a temporary folder, and the endpoint test changes a process-wide environment variable.
 */
#include "recognition/ACPAsyncProtocol.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane {
namespace {

const QString kContentID = QStringLiteral("0F0E0D0C-0000-4000-8000-000000000001-1");

TEST(FileRecognitionValuesTest, DescriptionsAndStatusValues)
{
    // This size is one more than a signed 32-bit integer can hold, so it must travel as a 64-bit
    // value to print correctly.
    EXPECT_EQ(ACPAsyncRecognitionError::audioTooLarge(2147483648LL).description(),
              QStringLiteral("認識用音声がACPの上限を超えています（2147483648 bytes）。"));
    EXPECT_EQ(ACPAsyncRecognitionError::invalidResponse(ACPAsyncRecognitionError::emptyAudioText).description(),
              QStringLiteral("ACP非同期APIから不正な応答を受信しました: 認識用音声が空です。"));
    EXPECT_EQ(ACPAsyncRecognitionError::server(QStringLiteral("busy")).description(), QStringLiteral("ACP非同期API: busy"));
    EXPECT_EQ(ACPAsyncRecognitionError::jobFailed(QStringLiteral("x")).description(),
              QStringLiteral("ファイル認識に失敗しました: x"));
    EXPECT_EQ(acpAsyncJobStatusFromRawValue(QStringLiteral("processing")), ACPAsyncJobStatus::processing);
    // Matching is case-sensitive, and an unknown word gives no value instead of a default status.
    EXPECT_FALSE(acpAsyncJobStatusFromRawValue(QStringLiteral("Completed")).has_value());
    EXPECT_FALSE(acpAsyncJobStatusFromRawValue(QStringLiteral("done")).has_value());
}

TEST(ACPAsyncProtocolTest, ParameterTextEncodesProfileWordsForJapaneseOnly)
{
    // Mixes the characters that matter to the encoder: a blank becomes %20, the comma %2C and the
    // plus %2B, while each kana turns into three escaped UTF-8 bytes, as ボ into %E3%83%9C.
    const QString words = QStringLiteral("ボックス レーン voxlane,ボックスレーン a+b");
    EXPECT_EQ(acpAsyncRecognitionParameters(RecognitionLanguage::japanese, words, kContentID),
              QStringLiteral("grammarFileNames=-a-general profileWords="
                             "%E3%83%9C%E3%83%83%E3%82%AF%E3%82%B9%20%E3%83%AC%E3%83%BC%E3%83%B3%20voxlane%2C"
                             "%E3%83%9C%E3%83%83%E3%82%AF%E3%82%B9%E3%83%AC%E3%83%BC%E3%83%B3%20a%2Bb"
                             " speakerDiarization=False loggingOptOut=True contentId=")
                  + kContentID);
    // The same words are passed here but profileWords is absent altogether, not sent empty; empty
    // words in Japanese have the same effect below.
    EXPECT_EQ(acpAsyncRecognitionParameters(RecognitionLanguage::english, words, kContentID),
              QStringLiteral("grammarFileNames=-a-general-en speakerDiarization=False loggingOptOut=True contentId=") + kContentID);
    EXPECT_EQ(acpAsyncRecognitionParameters(RecognitionLanguage::japanese, QString(), kContentID),
              QStringLiteral("grammarFileNames=-a-general speakerDiarization=False loggingOptOut=True contentId=") + kContentID);
    EXPECT_TRUE(acpAsyncRecognitionParameters(RecognitionLanguage::korean, words, kContentID).startsWith(QStringLiteral("grammarFileNames=-a-general-ko ")));
    EXPECT_TRUE(acpAsyncRecognitionParameters(RecognitionLanguage::chinese, words, kContentID).startsWith(QStringLiteral("grammarFileNames=-a-general-zh ")));
    // The unreserved characters stay as they are.
    EXPECT_EQ(acpAsyncPercentEncoded(QStringLiteral("aZ09-_.!~*'()")), QStringLiteral("aZ09-_.!~*'()"));

    // Words that have no UTF-8 form are left out, never sent raw (a blank would add a parameter).
    const QString broken = QStringLiteral("a b") + QChar(0xD800) + QStringLiteral(" speakerDiarization=True");
    EXPECT_FALSE(acpAsyncPercentEncoded(broken).has_value());
    // One bad character discards the whole word list, so the text equals the one for no words and
    // the embedded speakerDiarization=True never gets through.
    EXPECT_EQ(acpAsyncRecognitionParameters(RecognitionLanguage::japanese, broken, kContentID),
              QStringLiteral("grammarFileNames=-a-general speakerDiarization=False loggingOptOut=True contentId=") + kContentID);
}

TEST(ACPAsyncProtocolTest, MultipartBodyHasTheFieldsInOrderAndTheAudioUnchanged)
{
    QTemporaryDir folder;
    QByteArray audioBytes;
    // Three MiB plus 17 bytes, so a copy made in blocks has to handle a short last one. Since 7 is
    // odd, i * 7 runs through all 256 byte values, including NUL, CR and LF, which a text-mode
    // copy could damage.
    for (int i = 0; i < 3 * 1048576 + 17; ++i)
        audioBytes.append(char(i * 7));
    const QString audioPath = folder.filePath(QStringLiteral("0001.flac"));
    ASSERT_TRUE(test::writeFileBytes(audioPath, audioBytes));
    const PreparedRecognitionAudio audio{audioPath, QStringLiteral("audio/flac"), 0, 1000, kContentID};
    const QString bodyPath = folder.filePath(kContentID + QStringLiteral(".multipart"));
    const QString boundary = makeACPAsyncBoundary();
    EXPECT_TRUE(boundary.startsWith(QStringLiteral("Voxlane-")));
    // Eight characters of prefix and 36 more, the length of a UUID written without braces.
    EXPECT_EQ(boundary.size(), 8 + 36);
    // Upper-casing everything and then restoring the prefix changes nothing only if the rest holds
    // no lower-case letters.
    EXPECT_EQ(boundary, boundary.toUpper().replace(QStringLiteral("VOXLANE-"), QStringLiteral("Voxlane-")));

    ASSERT_TRUE(writeACPAsyncMultipartBody(bodyPath, boundary, QStringLiteral("key-1"), QStringLiteral("grammarFileNames=-a-general"), audio));
    const QByteArray b = boundary.toUtf8();
    // The order is key, parameters, audio. The audio part is named audio.flac although the file on
    // disk is 0001.flac, and the closing boundary carries two extra dashes.
    const QByteArray expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"u\"\r\n\r\nkey-1\r\n"
                                + "--" + b + "\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\ngrammarFileNames=-a-general\r\n"
                                + "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"audio.flac\"\r\n"
                                + "Content-Type: audio/flac\r\n\r\n" + audioBytes + "\r\n--" + b + "--\r\n";
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(test::readFileBytes(bodyPath) == expected);
    // It carries the key: its owner's alone.
    EXPECT_FALSE(QFile::permissions(bodyPath) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));

    const PreparedRecognitionAudio missing{folder.filePath(QStringLiteral("none.wav")), QStringLiteral("audio/wav"), 0, 1, kContentID};
    // Audio that cannot be opened makes the call fail, even though the body path itself is
    // writable.
    EXPECT_FALSE(writeACPAsyncMultipartBody(bodyPath, boundary, QStringLiteral("k"), QStringLiteral("d"), missing));
}

TEST(ACPAsyncProtocolTest, HttpAnswersAndUploadAnswers)
{
    // Success does not need a body.
    EXPECT_TRUE(validateACPAsyncResponse(204, {}));
    struct Refused
    {
        int status;
        QByteArray body;
        ACPAsyncRecognitionError expected;
    };
    // The rows fix the precedence: status 0 means no HTTP reply at all, 401 is an authorization
    // error whatever the body says, then errorMessage beats message, and "HTTP" with the status
    // serves when the body offers neither or is not JSON.
    for (const Refused &c : {Refused{0, {}, ACPAsyncRecognitionError::invalidResponse(QStringLiteral("HTTP応答ではありません。"))},
                             Refused{401, R"({"errorMessage":"x"})", ACPAsyncRecognitionError::authorization()},
                             Refused{500, R"({"errorMessage":"busy","message":"m"})", ACPAsyncRecognitionError::server(QStringLiteral("busy"))},
                             Refused{503, R"({"message":"m"})", ACPAsyncRecognitionError::server(QStringLiteral("m"))},
                             Refused{500, "<html>", ACPAsyncRecognitionError::server(QStringLiteral("HTTP 500"))},
                             Refused{404, "{}", ACPAsyncRecognitionError::server(QStringLiteral("HTTP 404"))}}) {
        const auto checked = validateACPAsyncResponse(c.status, c.body);
        ASSERT_FALSE(checked) << c.status << " " << c.body.toStdString();
        EXPECT_EQ(checked.error(), c.expected) << c.status << " " << c.body.toStdString();
    }

    // Calls value() on the decoded submission, so it suits only bodies that decode; malformed ones
    // are tested directly further down.
    const auto jobOf = [](const QByteArray &body) { return acpAsyncJobID(decodeACPAsyncSubmission(body).value()); };
    EXPECT_EQ(jobOf(R"({"sessionid":"job-9"})").value(), QStringLiteral("job-9"));
    EXPECT_EQ(jobOf(R"({"sessionid":""})").error(),
              ACPAsyncRecognitionError::server(QStringLiteral("ジョブIDを取得できませんでした。")));
    EXPECT_EQ(jobOf(R"({"message":"quota"})").error(), ACPAsyncRecognitionError::server(QStringLiteral("quota")));
    // A message that is present wins over the code even when empty; the code is used only when
    // there is no message, as in the next case.
    EXPECT_EQ(jobOf(R"({"code":"E1","message":""})").error(), ACPAsyncRecognitionError::server(QString()));
    EXPECT_EQ(jobOf(R"({"code":"E1"})").error(), ACPAsyncRecognitionError::server(QStringLiteral("E1")));
    EXPECT_FALSE(decodeACPAsyncSubmission("not json").ok());
    // A number is refused as a job ID, not converted to text.
    EXPECT_FALSE(decodeACPAsyncSubmission(R"({"sessionid":5})").ok());
    EXPECT_FALSE(decodeACPAsyncStatusResponse(R"({"results":{}})").ok());
}

// Runs decoding and conversion in one go, so tests can start from raw JSON. A body that does not
// decode is reported with its text; conversion errors go back to the caller to be checked.
Result<QList<ACPRecognition>, ACPAsyncRecognitionError> convert(const QByteArray &body, qint64 offset = 0)
{
    const auto decoded = decodeACPAsyncStatusResponse(body);
    EXPECT_TRUE(decoded.ok()) << body.toStdString();
    return convertACPAsyncCompletedResponse(decoded.value(), offset);
}

TEST(ACPAsyncProtocolTest, CompletedAnswersBecomeRecognitionsOnTheTimeline)
{
    const auto list = convert(R"({"status":"completed","results":{"segments":[],"utteranceid":"u-in"},
        "utteranceid":"u-top","segments":[
          {"code":"","message":"","text":"全体","results":[{"starttime":120,"endtime":900,"confidence":0.8,"rulename":"r",
            "text":"こんにちは","tokens":[{"written":"こん","starttime":120,"endtime":300},{"written":"にちは"}]}]},
          {"code":"","message":"","text":"","results":[]},
          {"code":"","message":"","text":"だけ"}]})", 300);
    const auto &items = list.value();
    // Three segments give two recognitions: the middle one has neither text nor results and is
    // dropped.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].text, QStringLiteral("こんにちは"));
    // 120 from the answer plus the offset of 300; the end is 900 + 300 = 1200.
    EXPECT_EQ(items[0].startMilliseconds, 420);
    EXPECT_EQ(items[0].endMilliseconds, 1200);
    EXPECT_EQ(items[0].confidence, 0.8);
    const ACPRecognitionMetadata &acp = items[0].acp;
    EXPECT_EQ(acp.eventType, QStringLiteral("async"));
    EXPECT_EQ(acp.utteranceID, QStringLiteral("u-in")); // results' own identifier wins
    EXPECT_EQ(acp.responseText, QStringLiteral("全体"));
    EXPECT_EQ(acp.resultText, QStringLiteral("こんにちは"));
    EXPECT_EQ(acp.ruleName, QStringLiteral("r"));
    EXPECT_EQ(acp.detectedStartMilliseconds, 420);
    ASSERT_EQ(acp.tokens.size(), 2);
    EXPECT_EQ(acp.tokens[0].startMilliseconds, 420);
    // Token times are shifted as well, 300 + 300. The second token has no times, and they stay
    // absent instead of becoming the bare offset.
    EXPECT_EQ(acp.tokens[0].endMilliseconds, 600);
    EXPECT_FALSE(acp.tokens[1].startMilliseconds.has_value());
    EXPECT_TRUE(acp.rawResponseJSON.contains(QStringLiteral("\"text\":\"全体\"")));
    // A segment with text but no result: its text, no times beyond the offset, no confidence.
    EXPECT_EQ(items[1].text, QStringLiteral("だけ"));
    EXPECT_EQ(items[1].startMilliseconds, 300);
    EXPECT_EQ(items[1].endMilliseconds, 300);
    EXPECT_FALSE(items[1].confidence.has_value());
    EXPECT_FALSE(items[1].acp.resultText.has_value());

    struct Times { const char *result; qint64 start, end; };
    // A missing start counts as 0, and a missing end falls back to the start, so 70 alone gives 70
    // to 70. An end of 80 before a start of 100 is raised to 100.
    for (const Times &c : {Times{R"({"starttime":100,"endtime":80})", 100, 100}, Times{R"({"endtime":500})", 0, 500},
                           Times{R"({"starttime":-40,"endtime":-10})", 0, -10}, Times{R"({"starttime":70})", 70, 70},
                           Times{R"({"endtime":-5})", 0, 0}, Times{R"({})", 0, 0}}) {
        const QByteArray body = QByteArray(R"({"status":"completed","segments":[{"text":"t","results":[)") + c.result + "]}]}";
        const ACPRecognition one = convert(body).value().first();
        EXPECT_EQ(one.startMilliseconds, c.start) << c.result;
        EXPECT_EQ(one.endMilliseconds, c.end) << c.result;
    }

    // A low-confidence segment keeps its times but no text.
    const auto low = convert(R"({"status":"completed","segments":[{"code":"o","message":"Confidence is below the threshold",
        "results":[{"starttime":5,"endtime":9,"text":"ノイズ"}]}]})");
    // The segment is kept as an entry although its text "ノイズ" is thrown away. An empty QString
    // equals a null one, so this does not tell the two apart.
    EXPECT_EQ(low.value().first().text, QString());
    EXPECT_EQ(low.value().first().endMilliseconds, 9);
}

TEST(ACPAsyncProtocolTest, CompletedAnswersWithoutUsableSegmentsFail)
{
    EXPECT_EQ(convert(R"({"status":"completed"})").error(),
              ACPAsyncRecognitionError::invalidResponse(QStringLiteral("完了応答に認識結果がありません: 結果が0件です")));
    // With no segments the error names the message, then the code, then a fixed phrase. Here an
    // empty message gives way to the code, unlike in a submission answer.
    EXPECT_EQ(convert(R"({"status":"completed","code":"E","message":"","segments":[]})").error(),
              ACPAsyncRecognitionError::invalidResponse(QStringLiteral("完了応答に認識結果がありません: E")));
    EXPECT_EQ(convert(R"({"status":"completed","message":"空","code":"E"})").error(),
              ACPAsyncRecognitionError::invalidResponse(QStringLiteral("完了応答に認識結果がありません: 空")));
    // Segments exist but none holds anything usable, which is a different error from having no
    // segments.
    EXPECT_EQ(convert(R"({"status":"completed","segments":[{"code":"","message":"","text":""}]})").error(),
              ACPAsyncRecognitionError::invalidResponse(QStringLiteral("完了応答の発話を読み取れませんでした。")));
}

TEST(ACPAsyncProtocolTest, LowConfidenceJobBecomesOneEmptyRecognitionOverThePart)
{
    // The comparison ignores case and tolerates the final full stop, but other wording about
    // confidence does not match.
    EXPECT_TRUE(isACPAsyncLowConfidenceText(QStringLiteral("Confidence Is Below The Threshold.")));
    EXPECT_FALSE(isACPAsyncLowConfidenceText(QStringLiteral("confidence is low")));
    // The arguments are start and length, so the end is 60000 + 30000 = 90000.
    const ACPRecognition r = acpAsyncLowConfidenceRecognition(60000, 30000, QStringLiteral("Confidence is below the threshold."));
    EXPECT_EQ(r.text, QString());
    EXPECT_EQ(r.startMilliseconds, 60000);
    EXPECT_EQ(r.endMilliseconds, 90000);
    EXPECT_FALSE(r.confidence.has_value());
    EXPECT_EQ(r.acp.code, QStringLiteral("o"));
    EXPECT_EQ(r.acp.message, QStringLiteral("Confidence is below the threshold."));
    EXPECT_EQ(r.acp.responseText, QString(QLatin1String("")));
    // The text is present but empty, which differs from a segment that brought no text field.
    EXPECT_TRUE(r.acp.responseText.has_value());
    EXPECT_EQ(r.acp.rawResponseJSON.size(), 70);
}

TEST(ACPAsyncProtocolTest, EndpointOverrideOnlyForSecuredOrLocalAddresses)
{
    // Clears the variable first, so the built-in address is obtained even if the environment
    // running the tests sets an override.
    const QUrl builtIn = [] { qunsetenv("VOXLANE_ACP_ASYNC_URL"); return acpAsyncEndpoint(); }();
    EXPECT_EQ(builtIn.scheme(), QStringLiteral("https"));
    EXPECT_EQ(builtIn.path(), QStringLiteral("/v2/recognitions"));
    struct Case { const char *value; bool accepted; };
    // Plain http is accepted only for this machine, by name or by IPv4 or IPv6 loopback address;
    // other hosts need https, and ftp is refused even on loopback.
    for (const Case &c : {Case{"http://127.0.0.1:4567/v2/recognitions", true}, Case{"http://localhost/v2/recognitions", true},
                          Case{"https://asr.example.com/v2/recognitions", true}, Case{"http://asr.example.com/v2/recognitions", false},
                          Case{"ftp://127.0.0.1/v2/recognitions", false}, Case{"http://[::1]:80/v2/recognitions", true}}) {
        qputenv("VOXLANE_ACP_ASYNC_URL", c.value);
        EXPECT_EQ(acpAsyncEndpoint() == QUrl(QString::fromLatin1(c.value)), c.accepted) << c.value;
        // A refused override falls back to the built-in address without an error. The variable is
        // read on each call, or the changes made in this loop would have no effect.
        EXPECT_EQ(acpAsyncEndpoint() == builtIn, !c.accepted) << c.value;
    }
    // The environment belongs to the whole process, so the last value would otherwise reach tests
    // that run later.
    qunsetenv("VOXLANE_ACP_ASYNC_URL");
}

} // namespace
} // namespace voxlane

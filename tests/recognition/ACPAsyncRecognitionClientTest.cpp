// The asynchronous client reads the service's answers on a thread of its own and hands what it read
// back on the main thread: a finished job's recognitions, the reader's explanation of an answer it
// cannot read, or nothing at all once the operation was cancelled or the client has gone.

#include "recognition/ACPAsyncRecognitionClient.h"

#include "ManualClock.h"
#include "RecognitionTestSupport.h"
#include "TestFiles.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace voxlane {
namespace {

using namespace std::chrono_literals;


// A finished job whose answer holds `count` results of two seconds, three seconds apart.
QJsonObject finishedJob(int count)
{
    QJsonArray segments;
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("発話 %1").arg(i);
        const qint64 start = qint64(i) * 3000;
        segments.append(QJsonObject{{QStringLiteral("text"), text},
                                    {QStringLiteral("results"),
                                     QJsonArray{QJsonObject{{QStringLiteral("starttime"), start},
                                                            {QStringLiteral("endtime"), start + 2000},
                                                            {QStringLiteral("text"), text}}}}});
    }
    return {{QStringLiteral("states"), QJsonArray{QStringLiteral("completed")}},
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("segments"), segments}}}};
}

class ACPAsyncRecognitionClientTest : public ::testing::Test
{
protected:
    void start(const QJsonArray &jobs, const QJsonArray &rules = {})
    {
        const QJsonObject script{{QStringLiteral("async"), QJsonObject{{QStringLiteral("jobs"), jobs}}},
                                 {QStringLiteral("rules"), rules}};
        ASSERT_TRUE(standin.start(script)) << standin.errorText().toStdString();
        client = std::make_unique<ACPAsyncRecognitionClient>(standin.asyncEndpoint(), network, clock);
        ASSERT_TRUE(test::writeFileBytes(audio.url, QByteArray(3244, '\0')));
    }

    // Uploads the part; its job identifier, or the failure.
    FileRecognitionResult<QString> submit()
    {
        std::optional<FileRecognitionResult<QString>> submitted;
        client->submit(audio, QStringLiteral("key"), {}, RecognitionLanguage::japanese, std::make_shared<ACPAsyncOperation>(),
                       [&](FileRecognitionResult<QString> outcome) { submitted = std::move(outcome); });
        EXPECT_TRUE(test::waitUntil([&] { return submitted.has_value(); }));
        return submitted.value_or(FileRecognitionFailure::other(QStringLiteral("no answer")));
    }

    // Holds the client's next readings until release(); entered() tells that one is held.
    void holdReadings()
    {
        client->setDecodeHook([this] {
            held.store(true);
            gate.acquire();
        });
    }
    void release() { gate.release(64); }
    bool entered() const { return held.load(); }

    // Waits for the job with the clock's sleeps run out; the answers as they came.
    void waitFor(const QString &jobID, qint64 offset, ACPAsyncOperationHandle operation)
    {
        client->waitForCompletion(jobID, offset, 60000, lease, {}, 1, std::move(operation),
                                  [this](FileRecognitionResult<QList<ACPRecognition>> outcome) {
                                      answeredOnMainThread = QThread::currentThread() == qApp->thread();
                                      answers.append(std::move(outcome));
                                  });
    }

    const bool hasApplication = (test::coreApplication(), true); // before the network manager
    QTemporaryDir folder;
    const PreparedRecognitionAudio audio{folder.filePath(QStringLiteral("0001.wav")), QStringLiteral("audio/wav"), 0, 1000,
                                         QStringLiteral("part-1")};
    test::ManualClock clock;
    test::ACPStandin standin;
    QNetworkAccessManager network;
    ACPAsyncAPIKeyLease lease{[](std::function<void(ACPAsyncAPIKeyLease::KeyResult)> answer) {
                                  answer(ACPAsyncAPIKey{QStringLiteral("key"), std::nullopt});
                              },
                              clock};
    std::unique_ptr<ACPAsyncRecognitionClient> client;
    std::atomic<bool> held{false};
    std::counting_semaphore<64> gate{0};
    QList<FileRecognitionResult<QList<ACPRecognition>>> answers;
    bool answeredOnMainThread = false;
};

TEST_F(ACPAsyncRecognitionClientTest, AFinishedJobIsReadOffTheMainThreadAndHandedBackThere)
{
    start({finishedJob(3)});
    const QString jobID = submit().value();
    std::atomic<bool> readOnMainThread{true};
    client->setDecodeHook([&] { readOnMainThread.store(QThread::currentThread() == qApp->thread()); });
    waitFor(jobID, 60000, std::make_shared<ACPAsyncOperation>());
    ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }));
    EXPECT_FALSE(readOnMainThread.load());
    EXPECT_TRUE(answeredOnMainThread);
    ASSERT_TRUE(answers[0].ok());
    const QList<ACPRecognition> &list = answers[0].value();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[2].text, QStringLiteral("発話 2"));
    EXPECT_EQ(list[2].startMilliseconds, 66000); // moved by the part's offset
    EXPECT_EQ(list[2].endMilliseconds, 68000);
    EXPECT_TRUE(list[2].acp.rawResponseJSON.contains(QStringLiteral("発話 2")));
}

// A day-long file's answer (megabytes, which come over the connection in many pieces) is read
// whole, every result in its place.
TEST_F(ACPAsyncRecognitionClientTest, ALongAnswerIsReadWholeFromThePiecesItCameIn)
{
    constexpr int kResults = 20'000;
    start({finishedJob(kResults)});
    const QString jobID = submit().value();
    waitFor(jobID, 0, std::make_shared<ACPAsyncOperation>());
    ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }, 60s));
    ASSERT_TRUE(answers[0].ok()) << answers[0].error().description().toStdString();
    const QList<ACPRecognition> &list = answers[0].value();
    ASSERT_EQ(list.size(), kResults);
    for (const int i : {0, 1, kResults / 2, kResults - 1}) {
        EXPECT_EQ(list[i].text, QStringLiteral("発話 %1").arg(i)) << i;
        EXPECT_EQ(list[i].startMilliseconds, qint64(i) * 3000) << i;
    }
}

// Answers the client cannot use end the operation with the same failure the reader gives, whatever
// thread read them.
TEST_F(ACPAsyncRecognitionClientTest, AnswersThatCannotBeReadFailWithTheReadersExplanation)
{
    const auto answer = [](int status, const char *key, QJsonValue body) {
        return QJsonObject{{QStringLiteral("httpStatus"), status}, {QString::fromLatin1(key), body}};
    };
    start({QJsonObject{{QStringLiteral("states"), QJsonArray{QStringLiteral("completed")}},
                       {QStringLiteral("result"), QJsonObject{}}}},
          {test::fileStandInRule("upload", 1, answer(200, "text", QStringLiteral("not json"))),
           test::fileStandInRule("poll", 1, answer(200, "text", QStringLiteral("not json"))),
           test::fileStandInRule("poll", 2, answer(200, "json", QJsonObject{{QStringLiteral("status"), 5}})),
           test::fileStandInRule("poll", 3, answer(500, "json", QJsonObject{{QStringLiteral("errorMessage"), QStringLiteral("busy")}})),
           test::fileStandInRule("poll", 4, answer(401, "json", QJsonObject{}))});

    const FileRecognitionResult<QString> refused = submit();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), decodeACPAsyncSubmission("not json").error());
    EXPECT_TRUE(refused.error().description().startsWith(QStringLiteral("応答を読み取れませんでした: ")))
        << refused.error().description().toStdString();

    // One status request after the other, each answered by its rule.
    const QList<FileRecognitionFailure> expected{
        decodeACPAsyncStatusResponse("not json").error(),
        FileRecognitionFailure::other(QStringLiteral("応答を読み取れませんでした: \"status\" is not a string.")),
        ACPAsyncRecognitionError::server(QStringLiteral("busy")), ACPAsyncRecognitionError::authorization()};
    for (const FileRecognitionFailure &failure : expected) {
        std::optional<FileRecognitionResult<ACPAsyncStatusResponse>> status;
        client->fetchStatus(QStringLiteral("job-x"), QStringLiteral("key"), std::make_shared<ACPAsyncOperation>(),
                            [&](FileRecognitionResult<ACPAsyncStatusResponse> outcome) { status = std::move(outcome); });
        ASSERT_TRUE(test::waitUntil([&] { return status.has_value(); })) << failure.description().toStdString();
        ASSERT_FALSE(status->ok()) << failure.description().toStdString();
        EXPECT_EQ(status->error(), failure);
    }

    // A finished job without segments (the refused upload made no job; this one makes job-1).
    const FileRecognitionResult<QString> second = submit();
    ASSERT_TRUE(second.ok());
    waitFor(second.value(), 0, std::make_shared<ACPAsyncOperation>());
    ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }));
    ASSERT_FALSE(answers[0].ok());
    EXPECT_EQ(answers[0].error(), ACPAsyncRecognitionError::invalidResponse(
                                      QStringLiteral("完了応答に認識結果がありません: 結果が0件です")));
}

TEST_F(ACPAsyncRecognitionClientTest, AnOperationCancelledWhileItsAnswerIsReadEndsWithTheCancellationOnly)
{
    start({finishedJob(3)});
    const QString jobID = submit().value();
    holdReadings();
    const auto operation = std::make_shared<ACPAsyncOperation>();
    waitFor(jobID, 0, operation);
    ASSERT_TRUE(test::waitUntil([&] { return entered(); }));
    operation->cancel();
    release();
    ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }));
    test::processPendingEvents();
    ASSERT_EQ(answers.size(), 1);
    ASSERT_FALSE(answers[0].ok());
    EXPECT_TRUE(answers[0].error().isCancellation());
}

TEST_F(ACPAsyncRecognitionClientTest, AClientDestroyedWhileAnAnswerIsReadHandsNothingBack)
{
    // Long enough an answer that its reading is still under way when the client goes.
    start({finishedJob(20'000)});
    const QString jobID = submit().value();
    holdReadings();
    waitFor(jobID, 0, std::make_shared<ACPAsyncOperation>());
    ASSERT_TRUE(test::waitUntil([&] { return entered(); }));
    release();
    client.reset();
    test::processPendingEvents();
    EXPECT_TRUE(answers.isEmpty());
}

} // namespace
} // namespace voxlane

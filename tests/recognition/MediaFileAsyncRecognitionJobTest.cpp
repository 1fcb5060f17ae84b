/*
 * Runs a file recognition job against a scripted ACPStandin, from uploading three parts to handing
 * over their results. The fixture's start builds the client, the key lease and the part files;
 * submit uploads them and returns the submitted parts, which await then polls to the end. Both
 * record stages, job IDs and results in shared members that the tests inspect afterwards, so start
 * has to come first and await needs the value of a successful submit. Time between polls is a
 * ManualClock that await moves, while requests travel through a real network manager and need the
 * event loop to run. Scripts decide what each job answers at each poll and which numbered request
 * is refused.
 */
#include "recognition/MediaFileAsyncRecognitionJob.h"

#include "ManualClock.h"
#include "RecognitionTestSupport.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane {
namespace {

using namespace std::chrono_literals;


// Joins the two halves of a script: the jobs, whose states are answered poll by poll, and the
// rules, which change the answer to the request with a given number.
QJsonObject script(QJsonArray jobs, QJsonArray rules = {})
{
    return {{QStringLiteral("async"), QJsonObject{{QStringLiteral("jobs"), jobs}}}, {QStringLiteral("rules"), rules}};
}

// The states are answered in order, one for each poll, so their count sets how many polls a job
// takes. Extra fields, such as an error message, go into the same object.
QJsonObject job(QStringList states, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("states"), QJsonArray::fromStringList(states));
    return extra;
}

// Three parts of a file recognition against the stand-in, with a key source that counts.
class MediaFileAsyncRecognitionJobTest : public ::testing::Test
{
protected:
    void start(const QJsonObject &standinScript = {})
    {
        ASSERT_TRUE(standin.start(standinScript)) << standin.errorText().toStdString();
        client = std::make_unique<ACPAsyncRecognitionClient>(standin.asyncEndpoint(), network, clock);
        lease = std::make_unique<ACPAsyncAPIKeyLease>(
            [this](std::function<void(ACPAsyncAPIKeyLease::KeyResult)> answer) {
                // Counted before the key is named, so the first key is key-1 and a name tells
                // which request produced it. The tests use this to see which key an upload
                // carried.
                ++keyRequests;
                const ACPAsyncAPIKey key{QStringLiteral("key-%1").arg(keyRequests), std::nullopt};
                // The answer comes through the event loop and not inside the request, so the lease
                // has to cope with a key that arrives later.
                QMetaObject::invokeMethod(client.get(), [answer, key] { answer(key); }, Qt::QueuedConnection);
            },
            clock);
        const QString job = jobID.toString(QUuid::WithoutBraces).toUpper();
        for (int n = 1; n <= 3; ++n) {
            const QString path = folder.filePath(QStringLiteral("%1.wav").arg(n, 4, 10, QLatin1Char('0')));
            // The size grows with the part number, 3244, 6444 and 9644 bytes, so that a mixed-up
            // upload shows in its size. Offsets are 0, 60000 and 120000 ms, each part lasting one
            // minute.
            test::writeFileBytes(path, QByteArray(44 + 3200 * n, char(n)));
            parts.append({path, QStringLiteral("audio/wav"), qint64(n - 1) * 60000, 60000, job + QStringLiteral("-%1").arg(n)});
        }
    }

    FileRecognitionResult<QList<MediaFileAsyncRecognitionJob::SubmittedPart>> submit(const QString &words = {},
                                                                                                 RecognitionLanguage language = RecognitionLanguage::japanese)
    {
        std::optional<FileRecognitionResult<QList<MediaFileAsyncRecognitionJob::SubmittedPart>>> outcome;
        recognitionJob.submitParts(parts, *client, *lease, words, language, [this](const auto &stage) { stages.append(stage); },
                                   [this](const QString &id) { submittedIDs.append(id); },
                                   [&](auto result) { outcome = std::move(result); });
        EXPECT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
        // If no outcome came in time, the caller gets a failure it can compare instead of reading
        // an empty optional.
        return outcome.value_or(FileRecognitionFailure::other(QStringLiteral("no answer")));
    }

    // Waits for every part, moving the clock over the 10 s sleeps between polls.
    std::optional<FileRecognitionFailure> await(const QList<MediaFileAsyncRecognitionJob::SubmittedPart> &submitted,
                                                std::function<void()> afterFirstPoll = {})
    {
        bool finished = false;
        std::optional<FileRecognitionFailure> failure;
        recognitionJob.awaitJobResults(
            submitted, *client, *lease, [this](const auto &stage) { stages.append(stage); },
            [this](const QList<ACPRecognition> &list, std::function<void(MediaFileAsyncRecognitionJob::Outcome)> done) {
                // One entry for each hand-over, in order of arrival, which need not be the order
                // of the parts.
                handed.append(list);
                done({});
            },
            [&](MediaFileAsyncRecognitionJob::Outcome outcome) {
                if (!outcome)
                    failure = outcome.error();
                finished = true;
            });
        if (afterFirstPoll) {
            EXPECT_TRUE(test::waitUntil([&] { return !standin.entries(QStringLiteral("poll")).isEmpty(); }));
            afterFirstPoll();
        }
        // At most 40 rounds, so a job that never ends fails the test instead of blocking it.
        for (int round = 0; round < 40 && !finished; ++round) {
            // The clock moves only when a deadline no farther off than one poll interval is
            // pending, that is, when some job can be sleeping between polls. Deadlines farther
            // away do not count, and without a near one the loop stops.
            const bool due = test::waitUntil([&] {
                const auto next = clock.nextDeadlineIn();
                return finished || (next && *next <= ACPAsyncRecognitionClient::pollInterval);
            });
            if (!due || finished)
                break;
            clock.advance(ACPAsyncRecognitionClient::pollInterval);
        }
        EXPECT_TRUE(test::waitUntil([&] { return finished; }));
        return failure;
    }

    QList<QJsonObject> polls() const { return standin.entries(QStringLiteral("poll")); }

    const bool hasApplication = (test::coreApplication(), true); // before the network manager
    QTemporaryDir folder;
    test::ManualClock clock;
    test::ACPStandin standin;
    QNetworkAccessManager network;
    std::unique_ptr<ACPAsyncRecognitionClient> client;
    std::unique_ptr<ACPAsyncAPIKeyLease> lease;
    MediaFileAsyncRecognitionJob recognitionJob;
    const QUuid jobID = QUuid::createUuid();
    QList<PreparedRecognitionAudio> parts;
    QList<MediaFileRecognitionStage> stages;
    QStringList submittedIDs;
    QList<QList<ACPRecognition>> handed;
    int keyRequests = 0;
};

TEST_F(MediaFileAsyncRecognitionJobTest, PartsUploadInOrderAndArePolledTogether)
{
    start();
    const auto submitted = submit(QStringLiteral("ボックス レーン"));
    ASSERT_TRUE(submitted.ok());
    EXPECT_EQ(submittedIDs, (QStringList{QStringLiteral("job-1"), QStringLiteral("job-2"), QStringLiteral("job-3")}));
    // Three uploads give four stages: one before anything is sent and one after each finished
    // part.
    EXPECT_EQ(stages, (QList<MediaFileRecognitionStage>{MediaFileRecognitionStage::uploading(0, 3), MediaFileRecognitionStage::uploading(1, 3),
                                                        MediaFileRecognitionStage::uploading(2, 3), MediaFileRecognitionStage::uploading(3, 3)}));
    // One key serves all three uploads.
    EXPECT_EQ(keyRequests, 1);

    const QList<QJsonObject> uploads = standin.entries(QStringLiteral("upload"));
    ASSERT_EQ(uploads.size(), 3);
    for (int n = 0; n < 3; ++n) {
        const QJsonArray fields = uploads[n].value(QStringLiteral("fields")).toArray();
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("u"));
        EXPECT_EQ(fields[0].toObject().value(QStringLiteral("value")).toString(), QStringLiteral("key-1"));
        // The words are percent-encoded, the blank between them as %20, since plain blanks
        // separate the settings in this field.
        EXPECT_EQ(fields[1].toObject().value(QStringLiteral("value")).toString(),
                  QStringLiteral("grammarFileNames=-a-general profileWords=%E3%83%9C%E3%83%83%E3%82%AF%E3%82%B9%20%E3%83%AC%E3%83%BC%E3%83%B3"
                                 " speakerDiarization=False loggingOptOut=True contentId=")
                      + parts[n].contentID);
        const QJsonObject audio = fields[2].toObject();
        EXPECT_EQ(audio.value(QStringLiteral("filename")).toString(), QStringLiteral("audio.wav"));
        EXPECT_EQ(audio.value(QStringLiteral("contentType")).toString(), QStringLiteral("audio/wav"));
        // Here n counts from 0 while the files were numbered from 1, hence the added one.
        EXPECT_EQ(audio.value(QStringLiteral("size")).toInt(), 44 + 3200 * (n + 1));
        EXPECT_EQ(uploads[n].value(QStringLiteral("boundary")).toString().left(8), QStringLiteral("Voxlane-"));
    }
    // The bodies (they carry the key) are gone; the parts stay.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.multipart")}, QDir::Files), QStringList());
    EXPECT_TRUE(QFileInfo::exists(parts[0].url));
    // Submitting only uploads; polling starts with awaitJobResults.
    EXPECT_TRUE(polls().isEmpty());

    stages.clear();
    // Every job is asked once before the clock moves: a job answered first would otherwise be
    // asked again (its sleep run out) before a slow request of another had reached the stand-in.
    EXPECT_FALSE(await(submitted.value(), [&] { EXPECT_TRUE(test::waitUntil([&] { return polls().size() >= 3; })); }));
    ASSERT_EQ(handed.size(), 3);
    QList<qint64> starts;
    for (const auto &list : handed)
        starts.append(list.first().startMilliseconds);
    // Sorted because all three jobs complete after the same number of polls, so which is handed
    // over first is not fixed.
    std::sort(starts.begin(), starts.end());
    // A result begins 1000 ms into its own part and is moved by the part's offset: 60000 + 1000
    // gives 61000 for the second.
    EXPECT_EQ(starts, (QList<qint64>{1000, 61000, 121000}));
    EXPECT_EQ(handed[0].first().acp.eventType, QStringLiteral("async"));
    // Every job was asked three times (queued, processing, completed), the first round before any
    // job had finished.
    const QList<QJsonObject> allPolls = polls();
    EXPECT_EQ(allPolls.size(), 9);
    QSet<QString> firstRound;
    for (int i = 0; i < 3; ++i)
        firstRound.insert(allPolls[i].value(QStringLiteral("job")).toString());
    // Three different jobs among the first three polls show that the parts are polled side by
    // side, not one after another.
    EXPECT_EQ(firstRound.size(), 3);
    QList<int> finishedCounts;
    for (const auto &stage : std::as_const(stages)) {
        if (stage.kind == MediaFileRecognitionStage::Kind::waiting && stage.completed > 0)
            finishedCounts.append(stage.completed);
        EXPECT_EQ(stage.total, 3);
    }
    // Each finished part raises the count by one and is reported once; stages with a count of 0
    // were left out above.
    EXPECT_EQ(finishedCounts, (QList<int>{1, 2, 3}));
    EXPECT_TRUE(stages.contains(MediaFileRecognitionStage::waiting(ACPAsyncJobStatus::processing, 0, 3)));
}

TEST_F(MediaFileAsyncRecognitionJobTest, EnglishSendsNoProfileWords)
{
    start();
    ASSERT_TRUE(submit(QStringLiteral("ボックス レーン"), RecognitionLanguage::english).ok());
    const QJsonArray fields = standin.entries(QStringLiteral("upload")).first().value(QStringLiteral("fields")).toArray();
    // The words passed in do not appear at all, and the grammar is the English one.
    EXPECT_EQ(fields[1].toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("grammarFileNames=-a-general-en speakerDiarization=False loggingOptOut=True contentId=") + parts[0].contentID);
}

TEST_F(MediaFileAsyncRecognitionJobTest, AnUploadRefusedTwiceEndsWithTheAuthorizationError)
{
    // The rules count upload requests, not parts. Request 1 carries part 1; requests 2 and 3 are
    // both part 2, first with key-1 and then with the renewed key. The second refusal ends the
    // run, so part 3 is never sent and only job-1 is known.
    start(script({}, {test::fileStandInRule("upload", 2, {{QStringLiteral("httpStatus"), 401}}), test::fileStandInRule("upload", 3, {{QStringLiteral("httpStatus"), 401}})}));
    const auto submitted = submit();
    EXPECT_EQ(submitted.error(), FileRecognitionFailure(ACPAsyncRecognitionError::authorization()));
    EXPECT_EQ(keyRequests, 2); // the first key, and one forced renewal
    EXPECT_EQ(submittedIDs, QStringList{QStringLiteral("job-1")});
    EXPECT_EQ(standin.entries(QStringLiteral("upload")).size(), 3);
    test::runEventsFor(200ms); // for a poll before the clock moves
    EXPECT_TRUE(polls().isEmpty());
}

TEST_F(MediaFileAsyncRecognitionJobTest, AStaleKeyIsRenewedOnceAndTheRunGoesOn)
{
    // The second upload finds the key stale; the renewed key serves the rest.
    start(script({}, {test::fileStandInRule("upload", 2, {{QStringLiteral("revokeKey"), true}}),
                      test::fileStandInRule("poll", 4, {{QStringLiteral("revokeKey"), true}})}));
    const auto submitted = submit();
    ASSERT_TRUE(submitted.ok());
    EXPECT_EQ(keyRequests, 2);
    const QList<QJsonObject> uploads = standin.entries(QStringLiteral("upload"));
    // Part 2 is sent twice, which makes four uploads for three parts. Index 2 is its repetition,
    // the first to carry key-2.
    ASSERT_EQ(uploads.size(), 4);
    EXPECT_EQ(uploads[2].value(QStringLiteral("fields")).toArray()[0].toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("key-2"));
    EXPECT_FALSE(await(submitted.value()));
    EXPECT_EQ(handed.size(), 3);
    // The refused poll renewed the key; a poll already on its way with the old key may renew once
    // more, never more often than 401s came.
    int refusals = 0;
    for (const QJsonObject &answer : standin.entries(QStringLiteral("answer")))
        refusals += answer.value(QStringLiteral("httpStatus")).toInt() == 401;
    EXPECT_GE(keyRequests, 3);
    // One request for the first key plus at most one for each 401. With the refused upload and a
    // single refused poll that is 1 + 2 = 3, the same as the lower bound.
    EXPECT_LE(keyRequests, 1 + refusals);
}

TEST_F(MediaFileAsyncRecognitionJobTest, PartsAreHandedOverInTheOrderTheyFinish)
{
    const QJsonObject lowConfidence{{QStringLiteral("errorMessage"), QStringLiteral("Confidence is below the threshold.")}};
    // Part 1 finishes at its sixth poll, part 2 at its first, part 3 fails at its second. The clock
    // moves once any part sleeps, so a part whose answer is late under load can fall a round or two
    // behind; part 1's margin keeps the order what the polls say.
    QStringList slow(5, QStringLiteral("queued"));
    slow.append(QStringLiteral("completed"));
    // The order of hand-over follows from the polls needed: part 2 after one, part 3 after two,
    // part 1 after six.
    start(script({job(slow), job({QStringLiteral("completed")}), job({QStringLiteral("queued"), QStringLiteral("error")}, lowConfidence)}));
    EXPECT_FALSE(await(submit().value()));
    ASSERT_EQ(handed.size(), 3);
    EXPECT_EQ(handed[0].first().startMilliseconds, 61000); // part 2 first
    // This particular error message does not fail the job. The part gets a single recognition with
    // empty text that spans its whole minute, 120000 to 180000 ms.
    EXPECT_EQ(handed[1].size(), 1);                         // part 3: the low-confidence stand-in
    EXPECT_EQ(handed[1].first().text, QString());
    EXPECT_EQ(handed[1].first().startMilliseconds, 120000);
    EXPECT_EQ(handed[1].first().endMilliseconds, 180000);
    EXPECT_EQ(handed[1].first().acp.code, QStringLiteral("o"));
    EXPECT_EQ(handed[2].first().startMilliseconds, 1000);
}

TEST_F(MediaFileAsyncRecognitionJobTest, AFailedJobCancelsTheOthersAndKeepsWhatWasHandedOver)
{
    // Far more queued states than the test uses, so the third job is still waiting when the second
    // one fails.
    QStringList endless(30, QStringLiteral("queued"));
    start(script({job({QStringLiteral("completed")}), job({QStringLiteral("queued"), QStringLiteral("error")},
                                                          {{QStringLiteral("errorMessage"), QStringLiteral("音声が壊れています")}}),
                  job(endless)}));
    const auto failure = await(submit().value());
    EXPECT_EQ(failure, FileRecognitionFailure(ACPAsyncRecognitionError::jobFailed(QStringLiteral("音声が壊れています"))));
    // Part 1 completed at its first poll, before part 2 failed at its second, and what was handed
    // over is not taken back.
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].first().startMilliseconds, 1000);
    test::runEventsFor(300ms); // a poll already on its way may still arrive
    const int pollsAtEnd = int(polls().size());
    // Six poll intervals at once: a sleep left running would end here and send another poll.
    clock.advance(60s);
    test::runEventsFor(200ms); // for a poll after the end
    EXPECT_EQ(polls().size(), pollsAtEnd); // nothing polls any more
}

TEST_F(MediaFileAsyncRecognitionJobTest, TheJobEndsOnlyOnceEveryPartIsHandedOverAndALateRefusalEndsIt)
{
    // The handler answers later (its save runs elsewhere): all three parts are back, the first two
    // handed over; the job waits for the third, whose refusal ends it.
    start(script({job({QStringLiteral("completed")}), job({QStringLiteral("completed")}), job({QStringLiteral("completed")})}));
    const auto submitted = submit().value();
    QList<std::function<void(MediaFileAsyncRecognitionJob::Outcome)>> answers;
    std::optional<MediaFileAsyncRecognitionJob::Outcome> outcome;
    recognitionJob.awaitJobResults(
        submitted, *client, *lease, [](const auto &) {},
        [&](const QList<ACPRecognition> &list, std::function<void(MediaFileAsyncRecognitionJob::Outcome)> answer) {
            handed.append(list);
            // The answers are kept instead of called, so the test decides when each hand-over
            // counts as done.
            answers.append(std::move(answer));
        },
        [&](MediaFileAsyncRecognitionJob::Outcome ended) { outcome = std::move(ended); });
    for (int round = 0; round < 10 && answers.size() < 3; ++round) {
        const bool due = test::waitUntil([&] {
            const auto next = clock.nextDeadlineIn();
            return answers.size() == 3 || (next && *next <= ACPAsyncRecognitionClient::pollInterval);
        });
        if (!due || answers.size() == 3)
            break;
        clock.advance(ACPAsyncRecognitionClient::pollInterval);
    }
    ASSERT_EQ(answers.size(), 3);
    // All results are back, but none has been accepted, and receiving them does not end the job.
    EXPECT_FALSE(outcome.has_value());
    answers[0]({});
    answers[1]({});
    EXPECT_FALSE(outcome.has_value());
    const FileRecognitionFailure refused = FileRecognitionFailure::other(QStringLiteral("認識結果を保存できません"));
    answers[2](refused);
    // Checked without running events in between: the refusal has to end the job within the call
    // itself.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), refused);
}

TEST_F(MediaFileAsyncRecognitionJobTest, CancellingWhileWaitingEndsAtOnce)
{
    QStringList endless(30, QStringLiteral("processing"));
    start(script({job(endless)}));
    const auto submitted = submit().value();
    // Cancels after the first poll, while no job has finished. The run ends with a failure marked
    // as a cancellation, not with success, and hands over nothing.
    const auto failure = await(submitted, [&] { recognitionJob.cancel(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->isCancellation());
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(MediaFileAsyncRecognitionJobTest, UnknownStatusAndServerErrors)
{
    // States are compared with their case: the capital letter makes this an unknown state, which
    // ends the job with an error naming it and does not count as completed.
    start(script({job({QStringLiteral("Completed")})}));
    EXPECT_EQ(await(submit().value()),
              FileRecognitionFailure(ACPAsyncRecognitionError::invalidResponse(QStringLiteral("未知の状態: Completed"))));
}

TEST_F(MediaFileAsyncRecognitionJobTest, ServerErrorOnUploadEndsTheSubmission)
{
    start(script({}, {test::fileStandInRule("upload", 1, {{QStringLiteral("httpStatus"), 500}, {QStringLiteral("json"), QJsonObject{{QStringLiteral("errorMessage"), QStringLiteral("busy")}}}})}));
    EXPECT_EQ(submit().error(), FileRecognitionFailure(ACPAsyncRecognitionError::server(QStringLiteral("busy"))));
    // Only a refused key leads to a new one; a 500 ends the submission at the first upload, with
    // the message taken from the answer's JSON.
    EXPECT_EQ(keyRequests, 1);
}

TEST(MediaFileAsyncRecognitionJobStageTest, ExportProgressIsAFractionOfTheRecording)
{
    AudioRecording recording;
    // A recording without duration gives a fraction of 0 rather than a division by zero.
    recording.durationMilliseconds = 0;
    EXPECT_EQ(MediaFileAsyncRecognitionJob::exportStage(500, recording), MediaFileRecognitionStage::exporting(0));
    recording.durationMilliseconds = 1000;
    EXPECT_EQ(MediaFileAsyncRecognitionJob::exportStage(250, recording), MediaFileRecognitionStage::exporting(0.25));
    // 5000 of 1000 ms would be 5; the fraction is held at 1.
    EXPECT_EQ(MediaFileAsyncRecognitionJob::exportStage(5000, recording), MediaFileRecognitionStage::exporting(1));
}

} // namespace
} // namespace voxlane

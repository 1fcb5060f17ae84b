#include "TranslationFixtures.h"
#include "ReservedPort.h"
#include "TranslationTestSupport.h"
#include "model/StoredJson.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;
using namespace std::chrono_literals;

namespace {

class TranslationServiceTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without its
    // backend.
    void SetUp() override
    {
        ASSERT_TRUE(standin.start());
    }

    // The token source captures the fixture and reads the member when called, so the service must
    // not outlive the fixture. The clock is passed in so that a test decides when time moves.
    TranslationService makeService(const Clock &clock)
    {
        return TranslationService(standin.baseUrl(), network, [this] { return token; }, clock);
    }

    // The key is derived from the same session, language, segments and empty block list that go
    // into the request; change them together or the key no longer belongs to its content.
    FormalRequest formalRequest() const
    {
        const QList<FormalTranslationSegmentRequest> segments{fixtureSegment(1), fixtureSegment(2)};
        return FormalRequest{fixtureSessionID(), QStringLiteral("en"), segments, {},
                             formatStoredUuid(TranslationService::formalIdempotencyKey(fixtureSessionID(),
                                                                                       QStringLiteral("en"), segments, {}))};
    }

    QJsonObject headersOf(const QJsonObject &entry) const { return entry.value("headers").toObject(); }

    BackendStandin standin;
    QNetworkAccessManager network;
    ManualClock clock;
    QString token = QStringLiteral("access-1");
};

} // namespace

TEST_F(TranslationServiceTest, RealtimeTranslationSendsTheRequestRecordWithBearerAndJsonHeaders)
{
    TranslationService service = makeService(clock);
    // The identifiers, fingerprint and key are fixed values: the service sends the record as
    // given, which the comparison with toJson(request) below confirms.
    const RealtimeRequest request{uuid("11111111-1111-4111-8111-111111111111"), QStringLiteral("ja"),
                                  QStringLiteral("en"), QStringLiteral("こんにちは"), QStringLiteral("sha256-nfc-v1:abc"),
                                  QStringLiteral("1C39C7F6-36F1-564B-BB84-B04B55DF2CB4")};
    const auto result = awaitTranslation<RealtimeTranslationResponse>(
        [&](auto handler) { service.translateRealtime(request, handler); });
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    EXPECT_EQ(result.value(), (RealtimeTranslationResponse{"[en] こんにちは", "standin", false}));

    const auto logged = loggedRequests(standin, "POST", "/translation/realtime");
    // Guards the index below and also shows that the request went out just once.
    ASSERT_EQ(logged.size(), 1);
    const QJsonObject headers = headersOf(logged[0]);
    EXPECT_EQ(headers["authorization"].toString(), QStringLiteral("Bearer access-1"));
    EXPECT_EQ(headers["accept"].toString(), QStringLiteral("application/json"));
    EXPECT_EQ(headers["content-type"].toString(), QStringLiteral("application/json"));
    // The log holds the body as text. Parsing it again makes the comparison independent of key
    // order and spacing.
    const QJsonObject body = QJsonDocument::fromJson(logged[0]["body"].toString().toUtf8()).object();
    EXPECT_EQ(body, toJson(request));
    EXPECT_EQ(body["sourceTranscriptID"].toString(), QStringLiteral("11111111-1111-4111-8111-111111111111"));
}

TEST_F(TranslationServiceTest, AnswersAndFailuresOfASingleRequestMapToTheirErrors)
{
    TranslationService service = makeService(clock);
    const RealtimeRequest request{uuid("11111111-1111-4111-8111-111111111111"), "ja", "en", "x", "f", "k"};
    // Each case fills in one of the two: the error expected, or the answer.
    struct Case {
        QJsonObject script;
        std::optional<TranslationServiceError> expected;
        std::optional<RealtimeTranslationResponse> answer;
    };
    // An error status gives a server error, with the envelope's message if there is one. A success
    // status whose body cannot be decoded gives invalidResponse, which includes 204 with no body
    // at all. Success is not limited to 200: the 201 case decodes normally and takes the default
    // provider.
    const Case cases[] = {
        {{{"status", 500}, {"text", "<html>oops</html>"}, {"contentType", "text/html"}},
         TranslationServiceError::server(std::nullopt, "翻訳サーバーとの通信に失敗しました（HTTP 500）。"), {}},
        {{{"status", 503}, {"text", "busy"}},
         TranslationServiceError::server(std::nullopt, "翻訳サーバーが一時的に応答できませんでした。しばらく待ってから再試行してください。"), {}},
        {{{"status", 429}, {"json", QJsonObject{{"error", QJsonObject{{"message", "しばらくお待ちください"}}}}}},
         TranslationServiceError::server(std::nullopt, "しばらくお待ちください"), {}},
        {{{"status", 402}, {"json", QJsonObject{{"error", QJsonObject{{"code", "no_credit"}, {"message", "残高不足"}}}}}},
         TranslationServiceError::server(QStringLiteral("no_credit"), "残高不足"), {}},
        {{{"status", 200}, {"json", QJsonObject{{"provider", "p"}}}}, TranslationServiceError::invalidResponse(), {}},
        {{{"status", 200}, {"text", "not json"}}, TranslationServiceError::invalidResponse(), {}},
        {{{"status", 204}}, TranslationServiceError::invalidResponse(), {}},
        {{{"status", 201}, {"json", QJsonObject{{"text", "ok"}}}}, {}, RealtimeTranslationResponse{"ok", "unknown", false}},
    };
    for (const Case &c : cases) {
        // The cases are const, so the method and path shared by all of them are added to a copy.
        QJsonObject script = c.script;
        script["method"] = "POST";
        script["path"] = "/translation/realtime";
        standin.script(script);
        const auto result = awaitTranslation<RealtimeTranslationResponse>(
            [&](auto handler) { service.translateRealtime(request, handler); });
                // Names the failing case in the messages, as the loop has no other label.
                const QString label = QJsonDocument(c.script).toJson(QJsonDocument::Compact);
        if (c.answer) {
            ASSERT_TRUE(result.ok()) << label.toStdString();
            EXPECT_EQ(result.value(), *c.answer);
        } else {
            // Checks for a client error before it is dereferenced; a transfer failure would have
            // none.
            ASSERT_TRUE(!result.ok() && result.error().clientError()) << label.toStdString();
            EXPECT_EQ(*result.error().clientError(), *c.expected) << label.toStdString();
        }
    }
}

TEST_F(TranslationServiceTest, TransferFailuresPassThroughUnchanged)
{
    // Nothing listens on a port held for this test.
    const ReservedPort closed;
    // Port 0 would mean that no port was reserved, and the refusal below would prove nothing.
    ASSERT_NE(closed.port(), 0);
    TranslationService unreachable(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.port())), network,
                                   [] { return QString(); }, clock);
    const auto refused = awaitTranslation<QList<TranslationLanguage>>(
        [&](auto handler) { unreachable.fetchLanguages("ja", handler); });
    // The failure arrives as a system error with Qt's own code, not turned into one of the
    // service's errors.
    ASSERT_TRUE(refused.error().systemError());
    EXPECT_EQ(refused.error().systemError()->networkError, QNetworkReply::ConnectionRefusedError);

    // The 60 s transfer time-out on the test's clock, against an answer that takes 0.5 s.
    TranslationService service = makeService(clock);
    // The delay is in real time and the time-out in simulated time, so the clock can pass 60 s
    // before the answer arrives. Status 500 makes a late answer visible: it would end as a server
    // error instead of a time-out.
    standin.script({{"method", "POST"}, {"path", "/translation/formal/estimate"}, {"delaySeconds", 0.5},
                    {"status", 500}});
    const auto timedOut = awaitResultAfter<TranslationResult<FormalTranslationEstimate>>(clock, kBackendRequestTimeout, [&](auto handler) {
        service.estimateFormalTranslation({fixtureSessionID(), "en", {fixtureSegment(1)}, {}}, handler);
    });
    ASSERT_TRUE(timedOut.error().systemError());
    EXPECT_EQ(timedOut.error().systemError()->networkError, QNetworkReply::TimeoutError);
    EXPECT_EQ(timedOut.errorDescription(), QStringLiteral("翻訳サーバーへの要求がタイムアウトしました。"));
}

TEST_F(TranslationServiceTest, EstimateOffersSegmentsAndReusableBlocks)
{
    TranslationService service = makeService(clock);
    // Offers one reusable block beside two segments, so that the answer has something to count as
    // reused.
    const FormalEstimateRequest request{fixtureSessionID(), "en", {fixtureSegment(1), fixtureSegment(2)},
                                        {fixtureReusableBlock()}};
    const auto result = awaitTranslation<FormalTranslationEstimate>(
        [&](auto handler) { service.estimateFormalTranslation(request, handler); });
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    // Of the two blocks one is translated and one reused, with none passed through; 1000 ms at a
    // rate of 1.0 bills 1000 ms.
    const FormalTranslationEstimate expected{fixtureSessionID(), "en", 1000, 1.0, 1000, 2, 1, 1, 0, false};
    EXPECT_EQ(result.value(), expected);
    const auto logged = loggedRequests(standin, "POST", "/translation/formal/estimate");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(logged[0]["body"].toString().toUtf8()).object(), toJson(request));
}

TEST_F(TranslationServiceTest, FormalTranslationAnsweredAtOnce)
{
    TranslationService service = makeService(clock);
    const auto result = awaitTranslation<FormalTranslationResponse>(
        [&](auto handler) { service.requestFormalTranslation(formalRequest(), handler); });
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    // Stops the test before blocks 0 and 1 are read.
    ASSERT_EQ(result.value().blocks.size(), 2);
    const FormalTranslationBlock &first = result.value().blocks[0];
    EXPECT_EQ(first.sourceTranscriptIDs, QList<QUuid>{fixtureSegment(1).sourceTranscriptID});
    EXPECT_EQ(first.translatedText, QStringLiteral("[en] こんにちは"));
    EXPECT_EQ(first.recognitionRunID, fixtureSegment(1).recognitionRunID);
    // The second segment was sent without a run, and its block comes back without one.
    EXPECT_FALSE(result.value().blocks[1].recognitionRunID);
    EXPECT_EQ(result.value().provider, QStringLiteral("standin"));
    // An answer that already holds the blocks ends the request, with no poll afterwards.
    EXPECT_TRUE(loggedRequests(standin, "GET").isEmpty());
}

TEST_F(TranslationServiceTest, RunningJobIsPolledAfterGrowingWaitsUntilItFinishes)
{
    TranslationService service = makeService(clock);
    // Six polls find the job still running and the seventh brings the result.
    standin.mergeState({{"translationJobPolls", 6}});
    std::vector<std::chrono::milliseconds> waits;
    const auto result = awaitPolled<FormalTranslationResponse>(
        clock, [&](auto handler) { service.requestFormalTranslation(formalRequest(), handler); }, &waits);
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    EXPECT_EQ(result.value().blocks.size(), 2);
    // The wait grows by a second up to 5 s and then stays there, so this job finishes after 25 s
    // of simulated time.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 3s, 4s, 5s, 5s, 5s}));

    const auto polls = loggedRequests(standin, "GET");
    ASSERT_EQ(polls.size(), 7);
    // Each poll carries the token again, and all of them ask for the job named in the first
    // answer.
    for (const QJsonObject &poll : polls) {
        EXPECT_EQ(poll["path"].toString(), QStringLiteral("/translation/formal/jobs/job-1"));
        EXPECT_EQ(headersOf(poll)["authorization"].toString(), QStringLiteral("Bearer access-1"));
        EXPECT_EQ(headersOf(poll)["accept"].toString(), QStringLiteral("application/json"));
        EXPECT_EQ(headersOf(poll)["content-type"].toString(), QStringLiteral("application/json"));
    }
    // Waiting for a job must not send the translation again.
    EXPECT_EQ(loggedRequests(standin, "POST").size(), 1);
}

TEST_F(TranslationServiceTest, JobStillRunningAfterThreeMinutesStopsWithoutResending)
{
    TranslationService service = makeService(clock);
    // With -1 the job stays in progress however often it is polled.
    standin.mergeState({{"translationJobPolls", -1}});
    std::vector<std::chrono::milliseconds> waits;
    const auto result = awaitPolled<FormalTranslationResponse>(
        clock, [&](auto handler) { service.requestFormalTranslation(formalRequest(), handler); }, &waits);
    ASSERT_TRUE(!result.ok() && result.error().clientError()) << result.errorDescription().toStdString();
    EXPECT_EQ(*result.error().clientError(), TranslationServiceError::processingTimedOut());

    // Polls at 1, 3, 6, 10, 15, 20, ..., 175 s; at 180 s nothing more is sent.
    std::vector<std::chrono::milliseconds> expectedWaits{1s, 2s, 3s, 4s};
    // Keeps the first four waits, 10 s in all, and adds 34 of 5 s, which makes 180 s.
    expectedWaits.resize(38, 5s);
    EXPECT_EQ(waits, expectedWaits);
    // One poll fewer than waits, because the last wait ends at the limit and no poll follows it.
    EXPECT_EQ(loggedRequests(standin, "GET", "/translation/formal/jobs/").size(), 37);
    EXPECT_EQ(loggedRequests(standin, "POST").size(), 1);
}

TEST_F(TranslationServiceTest, JobAnswersThatCannotBeFollowedFailAtOnce)
{
    TranslationService service = makeService(clock);
    struct Case {
        QJsonObject script;
        TranslationServiceError expected;
    };
    // A job can be followed only with a non-empty identifier and the status "processing"; "queued"
    // is rejected as well. A 200 without blocks is no result either. Here 204 is reported as a
    // server error with its number, whereas the realtime request treats it as an invalid response.
    const Case cases[] = {
        {{{"status", 202}, {"json", QJsonObject{{"jobID", ""}, {"status", "processing"}}}},
         TranslationServiceError::invalidResponse()},
        {{{"status", 202}, {"json", QJsonObject{{"jobID", "job-9"}, {"status", "queued"}}}},
         TranslationServiceError::invalidResponse()},
        {{{"status", 202}, {"json", QJsonObject{{"status", "processing"}}}}, TranslationServiceError::invalidResponse()},
        {{{"status", 200}, {"json", QJsonObject{{"provider", "p"}}}}, TranslationServiceError::invalidResponse()},
        {{{"status", 204}}, TranslationServiceError::server(std::nullopt, "翻訳サーバーとの通信に失敗しました（HTTP 204）。")},
        {{{"status", 409}, {"json", QJsonObject{{"error", QJsonObject{{"code", "busy"}, {"message", "処理中です"}}}}}},
         TranslationServiceError::server(QStringLiteral("busy"), "処理中です")},
    };
    for (const Case &c : cases) {
        QJsonObject script = c.script;
        script["method"] = "POST";
        script["path"] = "/translation/formal";
        standin.script(script);
        const auto result = awaitTranslation<FormalTranslationResponse>(
            [&](auto handler) { service.requestFormalTranslation(formalRequest(), handler); });
        ASSERT_TRUE(!result.ok() && result.error().clientError()) << result.errorDescription().toStdString();
        EXPECT_EQ(*result.error().clientError(), c.expected);
    }
    // None of these answers started polling. The empty log also lets the count at the end of the
    // test stand for the next job alone.
    EXPECT_TRUE(loggedRequests(standin, "GET").isEmpty());

    // A poll answered with an error ends the job's polling with that error.
    standin.mergeState({{"translationJobPolls", 2}});
    // The scripted 503 answers the poll in place of the running state set above.
    standin.script({{"method", "GET"}, {"pathRegex", "^/translation/formal/jobs/"}, {"status", 503}, {"text", "down"}});
    const auto failedPoll = awaitPolled<FormalTranslationResponse>(
        clock, [&](auto handler) { service.requestFormalTranslation(formalRequest(), handler); });
    ASSERT_TRUE(!failedPoll.ok() && failedPoll.error().clientError());
    EXPECT_EQ(failedPoll.error().clientError()->description(),
              QStringLiteral("翻訳サーバーが一時的に応答できませんでした。しばらく待ってから再試行してください。"));
    // The failed poll is not repeated, although its message tells the user to try again later.
    EXPECT_EQ(loggedRequests(standin, "GET").size(), 1);
}

TEST_F(TranslationServiceTest, JobIdentifierStaysOneSegmentOfThePollPath)
{
    TranslationService service = makeService(clock);
    // Put into the path as it is, this identifier would climb out of the jobs path and its "?"
    // would start a query.
    standin.script({{"method", "POST"}, {"path", "/translation/formal"}, {"status", 202},
                    {"json", QJsonObject{{"jobID", "../../auth/account?x=1"}, {"status", "processing"}}}});
    // An empty block list is a valid result, so the job finishes with the first poll.
    standin.script({{"method", "GET"}, {"pathRegex", "^/translation/formal/jobs/"}, {"status", 200},
                    {"json", QJsonObject{{"blocks", QJsonArray()}}}});
    const auto result = awaitPolled<FormalTranslationResponse>(
        clock, [&](auto handler) { service.requestFormalTranslation(formalRequest(), handler); });
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    const auto polls = loggedRequests(standin, "GET");
    ASSERT_EQ(polls.size(), 1);
    // The dots remain, but with "/" written as %2F they are no longer path steps; "?" and "="
    // become %3F and %3D, so the query stays empty.
    EXPECT_EQ(polls[0]["path"].toString(), QStringLiteral("/translation/formal/jobs/..%2F..%2Fauth%2Faccount%3Fx%3D1"));
    EXPECT_TRUE(polls[0]["query"].toObject().isEmpty());
}

TEST_F(TranslationServiceTest, CancellingStopsTheWaitBetweenPollsWithoutAnswer)
{
    TranslationService service = makeService(clock);
    standin.mergeState({{"translationJobPolls", -1}});
    bool answered = false;
    // The returned call is kept because cancelling goes through it. The handler only records that
    // it ran.
    TranslationCall call = service.requestFormalTranslation(formalRequest(), [&](auto) { answered = true; });
    EXPECT_TRUE(call.isRunning());
    // While the POST is under way, the nearest deadline would be its 60 s time-out. A deadline of
    // 1 s therefore means that the job answer has arrived and the wait has begun.
    ASSERT_TRUE(waitUntil([&] { return clock.nextDeadlineIn() == std::optional(1000ms); })); // waits for its first poll
    call.cancel();
    EXPECT_FALSE(call.isRunning());
    // The timer itself must be gone, not just its effect ignored.
    EXPECT_EQ(clock.activeTimers(), 0);
    // Moves past the times at which polls would have been due, at 1, 3, 6 and 10 s.
    clock.advance(10s);
    // These are real milliseconds, unlike the simulated ones above, as network events need the
    // event loop to run.
    runEventsFor(std::chrono::milliseconds(100)); // for a poll or an answer after the cancel
    EXPECT_FALSE(answered);
    EXPECT_TRUE(loggedRequests(standin, "GET").isEmpty());
}

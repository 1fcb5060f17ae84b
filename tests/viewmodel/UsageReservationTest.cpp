// The usage reservation and the instant key of a recognition start, and the cancellation of a
// reservation that no run took over, against the backend stand-in.

#include "ViewModelTestSupport.h"
#include "viewmodel/UsageSettlement.h"

#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"

namespace voxlane::test {
namespace {

// Checks how a recognition start reserves usage time, gets its instant key, and gives the
// reservation back when something fails or no run takes it. prepare wraps the callback of reserve
// into a result; the tests then compare it with the backend's request log, its reservations and
// settlements, and the model's cached balance. Settlements the backend has not accepted stay in
// the completion journal, which a later reserve resends before it makes its own reservation.
// Several steps share one model, so request counts are taken just before the step they belong to.
class UsageReservationTest : public ViewModelTest
{
protected:
    // The base class has to set up first. Storing the account here means that the launch in each
    // test finds it and restores a signed-in user.
    void SetUp() override
    {
        ViewModelTest::SetUp();
        storeSignedInAccount();
    }

    // Waits until reserve calls back and returns its result, success or error, so that a test
    // reads from top to bottom.
    AccountFlowResult<UsageSettlement::PreparedRecognition> prepare(MainViewModel &model, const VoxlaneSession &session,
                                                                  qint64 trackCount, const QUuid &runID)
    {
        return awaitResult<AccountFlowResult<UsageSettlement::PreparedRecognition>>(
            [&](auto done) { model.usageSettlement().reserve(session, trackCount, runID, done); });
    }

    // The backend's own record of the reservation. An unknown id gives an empty object, so
    // comparisons with it fail rather than crash.
    QJsonObject reservation(const QString &id)
    {
        return backend().state()[QStringLiteral("reservations")][id].toObject();
    }

    // The completions and cancellations that the backend has accepted; a refused one does not show
    // up here.
    QJsonArray settlements() { return backend().state()[QStringLiteral("settlements")].toArray(); }

    // QUuid writes lower case by default, while the request bodies carry upper case.
    static QString upperUuid(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
};

TEST_F(UsageReservationTest, LiveRunReservesItsTracksThenAsksForAKey)
{
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());
    const VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    const QUuid runID = QUuid::createUuid();
    // Three tracks, so that the count in the request cannot be mistaken for a default of one.
    const auto prepared = prepare(model, session, 3, runID);
    ASSERT_TRUE(prepared.ok()) << prepared.errorDescription().toStdString();
    ASSERT_TRUE(prepared.value().apiKey.has_value());
    EXPECT_EQ(prepared.value().runID, runID);

    // The request bodies as the backend received them: upper-case UUIDs, the tracks, no time asked.
    const QList<QJsonObject> reserved = backend().requests(QStringLiteral("/usage/reservations"));
    ASSERT_EQ(reserved.size(), 1);
    const QJsonObject body =
        QJsonDocument::fromJson(reserved[0][QStringLiteral("body")].toString().toUtf8()).object();
    // The whole object is compared, so an extra or a missing field fails as well. A live run
    // cannot know its length in advance, hence 0 ms.
    EXPECT_EQ(body, (QJsonObject{{QStringLiteral("mode"), QStringLiteral("realtime")},
                                 {QStringLiteral("clientSessionID"), upperUuid(session.id)},
                                 {QStringLiteral("recognitionRunID"), upperUuid(runID)},
                                 {QStringLiteral("requestedMilliseconds"), 0},
                                 {QStringLiteral("trackCount"), 3}}));
    EXPECT_TRUE(reserved[0][QStringLiteral("headers")][QStringLiteral("authorization")].toString().startsWith(
        QStringLiteral("Bearer ")));
    const QList<QJsonObject> keyRequests = backend().requests(QStringLiteral("/acp/instant-appkey"));
    ASSERT_EQ(keyRequests.size(), 1);
    // The key is asked for with the id from the reservation's answer, so this request can only
    // follow that one.
    EXPECT_EQ(QJsonDocument::fromJson(keyRequests[0][QStringLiteral("body")].toString().toUtf8()).object(),
              (QJsonObject{{QStringLiteral("reservationID"), prepared.value().reservationID},
                           {QStringLiteral("purpose"), QStringLiteral("realtime")}}));
    const QJsonArray keys = reservation(prepared.value().reservationID)[QStringLiteral("instantKeys")].toArray();
    ASSERT_EQ(keys.size(), 1);
    // The key handed to the caller is the one the backend noted under this reservation, not merely
    // some key.
    EXPECT_EQ(keys[0][QStringLiteral("appKey")].toString(), *prepared.value().apiKey);
    EXPECT_EQ(model.usageBalance().creditBalanceError(), std::nullopt);
}

TEST_F(UsageReservationTest, MediaRunReservesItsTrimmedLengthWithoutAKey)
{
    MainViewModel &model = launchAndRestore();
    // Both conditions are needed: without a balance there is nothing to subtract from, and a load
    // still running could replace the number after it was read.
    ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value() && !model.usageBalance().isCreditBalanceLoading(); }));
    const qint64 before = *model.usageBalance().remainingCreditMilliseconds();
    VoxlaneSession session = makeStoredSession(QStringLiteral("講演"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    // The trimmed part counts, not the whole file: 3500 - 2000 = 1500 ms are reserved out of
    // 10000.
    session.durationMilliseconds = 10'000;
    session.mediaTrimStartMilliseconds = 2'000;
    session.mediaTrimEndMilliseconds = 3'500;
    const auto prepared = prepare(model, session, 1, QUuid::createUuid());
    ASSERT_TRUE(prepared.ok()) << prepared.errorDescription().toStdString();
    // A media run gets no instant key, so callers have to treat the key as optional.
    EXPECT_FALSE(prepared.value().apiKey.has_value());
    const QJsonObject reserved = reservation(prepared.value().reservationID);
    EXPECT_EQ(reserved[QStringLiteral("mode")].toString(), QStringLiteral("mediaFile"));
    EXPECT_EQ(reserved[QStringLiteral("requestedMilliseconds")].toInt(), 1500);
    EXPECT_EQ(reserved[QStringLiteral("trackCount")].toInt(), 1);
    EXPECT_TRUE(backend().requests(QStringLiteral("/acp/instant-appkey")).isEmpty());
    // The cached balance shows the reserved time gone at once.
    EXPECT_EQ(*model.usageBalance().remainingCreditMilliseconds(), before - 1500);
}

TEST_F(UsageReservationTest, RefusalsAndAFailedKeyRequest)
{
    MainViewModel &model = launchAndRestore();
    const VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));

    // No time left: the backend's message, a balance reload, no key request.
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
    // The reservation itself is refused here, so there is nothing to cancel and no key may be
    // asked for.
    backend().script({{"method", "POST"}, {"path", "/usage/reservations"}, {"status", 402},
                      {"json", QJsonObject{{"error", QJsonObject{{"code", "INSUFFICIENT_CREDIT"},
                                                                 {"message", "利用可能時間が不足しています。"}}}}}});
    // Counted before the call, because the launch has already loaded the balance. The reload runs
    // on its own, which is why it is waited for at the end.
    const qsizetype balanceLoads = backend().requests(QStringLiteral("/credits/balance")).size();
    const auto refused = prepare(model, session, 1, QUuid::createUuid());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorDescription(), QStringLiteral("利用可能時間が不足しています。"));
    EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("利用可能時間が不足しています。"));
    EXPECT_TRUE(backend().requests(QStringLiteral("/acp/instant-appkey")).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() > balanceLoads; }));

    // The key request fails: the reservation is cancelled with 0 ms before the error comes back.
    backend().script({{"method", "POST"}, {"path", "/acp/instant-appkey"}, {"status", 503},
                      {"json", QJsonObject{{"error", QJsonObject{{"code", "ACP_UNAVAILABLE"},
                                                                 {"message", "音声認識サービスに接続できません。"}}}}}});
    // The refusal above served one request, so this reservation succeeds and only the key request
    // fails.
    const auto failed = prepare(model, session, 1, QUuid::createUuid());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorDescription(), QStringLiteral("音声認識サービスに接続できません。"));
    EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("音声認識サービスに接続できません。"));
    // Read without waiting: the cancellation is settled before reserve reports its error. The
    // single entry also shows that the refused reservation led to no settlement.
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0][QStringLiteral("action")].toString(), QStringLiteral("cancel"));
    // The default of -1 keeps a missing field from passing as 0 ms.
    EXPECT_EQ(settled[0][QStringLiteral("consumedMilliseconds")].toInt(-1), 0);

    // The key request fails and so does the cancellation: the caller still sees the key's error,
    // and the cancellation waits in the journal for the resend loop.
    backend().script({{"method", "POST"}, {"path", "/acp/instant-appkey"}, {"status", 503},
                      {"json", QJsonObject{{"error", QJsonObject{{"code", "ACP_UNAVAILABLE"},
                                                                 {"message", "音声認識サービスに接続できません。"}}}}}});
    // A pattern, because the reservation's id is not known until the backend has answered.
    backend().script({{"method", "POST"}, {"pathRegex", "^/usage/[^/]+/cancel$"}, {"status", 500}, {"text", "down"}});
    const auto failedTwice = prepare(model, session, 1, QUuid::createUuid());
    ASSERT_FALSE(failedTwice.ok());
    EXPECT_EQ(failedTwice.errorDescription(), QStringLiteral("音声認識サービスに接続できません。"));
    CreditService &credit = model.usageSettlement().creditService();
    // The journal is kept per server and user, so both have to match what the service recorded, or
    // the list comes back empty.
    const auto pending = credit.completionJournal().pendingCompletions(backendServerText(credit.baseURL()),
                                                                       QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    // Just one entry: the first cancellation was accepted by the backend and does not wait here.
    ASSERT_EQ(pending.value().size(), 1);
    EXPECT_TRUE(pending.value()[0].cancelled);

    // Signed out: the sign-in message at once, nothing sent.
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    // Counted after the sign-out has finished, so that it serves as the baseline for the next
    // call.
    const qsizetype requests = backend().log().size();
    const auto signedOut = prepare(model, session, 1, QUuid::createUuid());
    ASSERT_FALSE(signedOut.ok());
    EXPECT_EQ(signedOut.errorDescription(), QStringLiteral("Voxlaneへログインしてください。"));
    // The client makes this error itself, but gives it the code of a server refusal, so callers
    // can handle both in the same way.
    EXPECT_EQ(signedOut.error().clientError()->serverCode(), QStringLiteral("UNAUTHORIZED"));
    // The log holds requests to every path, so an unchanged size rules out a reservation, a key
    // request and a resend alike.
    EXPECT_EQ(backend().log().size(), requests);
}

TEST_F(UsageReservationTest, EarlierSettlementsAreResentFirstAndTheirFailureDoesNotBlock)
{
    MainViewModel &model = launchAndRestore();
    CreditService &credit = model.usageSettlement().creditService();
    const QString server = backendServerText(credit.baseURL());
    // A settlement of an earlier run that the backend cannot take now.
    ASSERT_TRUE(credit.completionJournal().recordCompletion(server, QStringLiteral("user-demo"),
                                                            QStringLiteral("res-earlier"), 4'000, false).ok());
    backend().script({{"method", "POST"}, {"path", "/usage/res-earlier/complete"}, {"status", 503},
                      {"json", QJsonObject{{"error", QJsonObject{{"code", "UNAVAILABLE"},
                                                                 {"message", "しばらくしてからお試しください。"}}}}}});
    const VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    const auto prepared = prepare(model, session, 1, QUuid::createUuid());
    ASSERT_TRUE(prepared.ok()) << prepared.errorDescription().toStdString();
    // The failed resend is reported through the balance error only, while the reservation itself
    // succeeds and the run can start.
    EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("しばらくしてからお試しください。"));
    // The resend came before the reservation, and the entry waits for the next round.
    const QJsonArray log = backend().log();
    // -1 stands for not found. The loop notes only the first place of each path, so later repeats
    // do not change the order that is compared.
    qsizetype resentAt = -1;
    qsizetype reservedAt = -1;
    for (qsizetype i = 0; i < log.size(); ++i) {
        const QString path = log[i][QStringLiteral("path")].toString();
        if (path == QStringLiteral("/usage/res-earlier/complete") && resentAt < 0)
            resentAt = i;
        if (path == QStringLiteral("/usage/reservations") && reservedAt < 0)
            reservedAt = i;
    }
    // Needed before the comparison: with no resend in the log, -1 would be less than the
    // reservation's place and the order would seem right. A missing reservation fails the
    // comparison itself.
    ASSERT_GE(resentAt, 0);
    EXPECT_LT(resentAt, reservedAt);
    const auto pending = credit.completionJournal().pendingCompletions(server, QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    // Still one entry: the failed resend neither removed it nor added a second one for the same
    // reservation.
    EXPECT_EQ(pending.value().size(), 1);
}

TEST_F(UsageReservationTest, AReservationNoRunTookIsCancelledWithNothingConsumed)
{
    MainViewModel &model = launchAndRestore();
    const VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    const auto prepared = prepare(model, session, 2, QUuid::createUuid());
    ASSERT_TRUE(prepared.ok()) << prepared.errorDescription().toStdString();

    // Nothing to hand back: no settlement is started.
    model.usageSettlement().cancelUnusedReservation(std::nullopt);
    EXPECT_FALSE(model.usageSettlement().hasSettlementsInFlight());

    const qsizetype balanceLoads = backend().requests(QStringLiteral("/credits/balance")).size();
    model.usageSettlement().cancelUnusedReservation(prepared.value().reservationID);
    // The settlement counts as in flight as soon as the call returns, so the wait below cannot end
    // before it has begun.
    EXPECT_TRUE(model.usageSettlement().hasSettlementsInFlight());
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    // Looks at the backend's record, since the call itself returns no result.
    EXPECT_EQ(reservation(prepared.value().reservationID)[QStringLiteral("state")].toString(), QStringLiteral("cancelled"));
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0][QStringLiteral("consumedMilliseconds")].toInt(-1), 0);
    // An accepted cancellation gives the time back, so the balance is loaded again. That request
    // comes after the settlement and needs a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() > balanceLoads; }));

    // A refused cancellation becomes the balance error.
    model.usageSettlement().cancelUnusedReservation(QStringLiteral("res-unknown"));
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    EXPECT_TRUE(model.usageBalance().creditBalanceError().has_value());
}

} // namespace
} // namespace voxlane::test

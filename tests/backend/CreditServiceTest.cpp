#include "BackendTestSupport.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

// Gives each test its own backend, network manager and empty journal folder, since gtest builds a
// new fixture object per test; balances and pending completions therefore cannot carry over.
// Member order matters: journal takes its path from folder, so folder has to be declared first,
// and credit comes last so that it is destroyed before the network manager and journal it was
// built with.
class CreditServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp with credit still null; gtest then skips the test body,
        // so nothing dereferences it.
        ASSERT_TRUE(standin.start());
        // Ties the token to the account user-a. A token that is not registered is refused, which
        // the balance test relies on for its "nobody" case.
        standin.mergeState({{QStringLiteral("accessTokens"), QJsonObject{{token, QStringLiteral("user-a")}}}});
        credit = std::make_unique<CreditService>(apiBaseURL(), network, journal);
    }

    // Turns the callback-style send into a plain return value by handing awaitResult's done
    // callback to the service. Answer cannot be deduced from the request, so each caller names the
    // type the body should be decoded into.
    template <typename Answer>
    CreditResult<Answer> send(const BackendRequest &request)
    {
        return awaitResult<CreditResult<Answer>>([&](auto done) { credit->send<Answer>(request, done); });
    }

    // The account name has to agree with the one registered in SetUp and with the one used to look
    // up the journal.
    const QString token = makeAccessToken(QStringLiteral("user-a"));
    BackendStandin standin;
    QNetworkAccessManager network;
    QTemporaryDir folder;
    CreditCompletionJournal journal{folder.filePath(QStringLiteral("Voxlane/pending-credit-completions.json"))};
    std::unique_ptr<CreditService> credit;
};

QJsonObject headersOf(const QJsonObject &entry)
{
    return entry[QStringLiteral("headers")].toObject();
}

// Wraps a status and body as a backend response, so that decoding can be checked without any
// transfer.
BackendResponse http(int status, const QByteArray &body)
{
    return BackendAnswer{status, body};
}

} // namespace

TEST_F(CreditServiceTest, ARecognitionRunReservesHeartbeatsGetsAKeyAndSettles)
{
    const QUuid sessionID = QUuid::createUuid();
    const QUuid runID = QUuid::createUuid();
    // The ids are kept in locals because the wire check at the end compares the logged body with
    // them.
    const auto reservation = send<CreditReservation>(credit->makeReservationRequest(
        {UsageMode::MediaFile, sessionID, runID, 600000, 2}, token));
    ASSERT_TRUE(reservation.ok()) << reservation.errorDescription().toStdString();
    EXPECT_EQ(reservation.value().requestedMilliseconds, 600000);
    EXPECT_TRUE(reservation.value().leaseExpiresAt.isValid());
    const QString id = reservation.value().id;

    // The key request names the reservation it belongs to, so the id from the first answer feeds
    // the key, heartbeat and completion calls. Their order here is that of a real run.
    const auto key = send<InstantAPPKey>(credit->makeInstantAPPKeyRequest({id, UsageMode::MediaFile}, token));
    ASSERT_TRUE(key.ok()) << key.errorDescription().toStdString();
    EXPECT_TRUE(key.value().appKey.startsWith(QStringLiteral("ak-")));
    EXPECT_TRUE(key.value().expiresAt.has_value());

    const auto beat = send<EmptyCreditResponse>(credit->makeHeartbeatRequest(id, {1, 0}, token));
    EXPECT_TRUE(beat.ok()) << beat.errorDescription().toStdString();

    // The false argument selects completion rather than cancellation, so this goes to the
    // /complete path. 420000 is the time used, less than the 600000 reserved.
    const auto settled = awaitResult<CreditResult<std::monostate>>([&](auto done) {
        credit->completeReservation(token, id, 420000, false, {}, done);
    });
    EXPECT_TRUE(settled.ok()) << settled.errorDescription().toStdString();

    // After the run: closed, charged, and nothing left in the journal.
    const QJsonObject state = standin.state();
    EXPECT_EQ(state[QStringLiteral("reservations")][id][QStringLiteral("state")].toString(), QStringLiteral("completed"));
    // Only the used time is charged: 1800000 - 420000 leaves 1380000, so the unused 180000 of the
    // reservation is not lost.
    EXPECT_EQ(state[QStringLiteral("balances")][QStringLiteral("user-a")][QStringLiteral("availableMilliseconds")].toInteger(),
              1800000 - 420000);
    // Pending completions are looked up by server and account together, so both must match what
    // the service used, or the list would be empty for the wrong reason.
    EXPECT_EQ(journal.pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-a")).value().size(), 0);

    // What went over the wire.
    const QJsonObject reserveEntry = standin.requests(QStringLiteral("/usage/reservations")).value(0);
    // value(0) yields an empty object when no request was logged, so a missing call shows up as a
    // body mismatch instead of an out-of-range access. The two ids are expected in upper case
    // without braces.
    EXPECT_EQ(loggedJsonBody(reserveEntry),
              (QJsonObject{{"mode", "mediaFile"},
                           {"clientSessionID", sessionID.toString(QUuid::WithoutBraces).toUpper()},
                           {"recognitionRunID", runID.toString(QUuid::WithoutBraces).toUpper()},
                           {"requestedMilliseconds", 600000},
                           {"trackCount", 2}}));
    EXPECT_EQ(loggedJsonBody(standin.requests(QStringLiteral("/acp/instant-appkey")).value(0)),
              (QJsonObject{{"reservationID", id}, {"purpose", "mediaFile"}}));
    EXPECT_EQ(loggedJsonBody(standin.requests(QStringLiteral("/usage/") + id + QStringLiteral("/heartbeat")).value(0)),
              (QJsonObject{{"sequence", 1}, {"consumedMilliseconds", 0}}));
    const QJsonObject completeEntry = standin.requests(QStringLiteral("/usage/") + id + QStringLiteral("/complete")).value(0);
    EXPECT_EQ(loggedJsonBody(completeEntry), (QJsonObject{{"consumedMilliseconds", 420000}}));
    // Holds for the whole log because this test makes only POST calls; adding a balance fetch here
    // would break the method and content-type checks.
    for (const QJsonValue &value : standin.log()) {
        const QJsonObject entry = value.toObject();
        SCOPED_TRACE(entry[QStringLiteral("path")].toString().toStdString());
        EXPECT_EQ(entry[QStringLiteral("method")].toString(), QStringLiteral("POST"));
        EXPECT_EQ(headersOf(entry)[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer ") + token);
        EXPECT_EQ(headersOf(entry)[QStringLiteral("accept")].toString(), QStringLiteral("application/json"));
        EXPECT_EQ(headersOf(entry)[QStringLiteral("content-type")].toString(), QStringLiteral("application/json"));
        EXPECT_FALSE(headersOf(entry).contains(QStringLiteral("x-voxlane-platform")));
    }
}

TEST_F(CreditServiceTest, CancellationGoesToItsOwnPath)
{
    // A realtime run reserves with 0 requested milliseconds and a single track, and the
    // reservation is still granted.
    const auto reservation = send<CreditReservation>(credit->makeReservationRequest(
        {UsageMode::Realtime, QUuid::createUuid(), QUuid::createUuid(), 0, 1}, token));
    ASSERT_TRUE(reservation.ok());
    const auto cancelled = awaitResult<CreditResult<std::monostate>>([&](auto done) {
        // With true as the fourth argument the same method posts to /cancel, and the 1500
        // milliseconds already used are still reported.
        credit->completeReservation(token, reservation.value().id, 1500, true, {}, done);
    });
    EXPECT_TRUE(cancelled.ok()) << cancelled.errorDescription().toStdString();
    const auto requests = standin.requests(QStringLiteral("/usage/") + reservation.value().id + QStringLiteral("/cancel"));
    // Fatal on purpose, since the next line indexes the first entry.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(loggedJsonBody(requests[0]), (QJsonObject{{"consumedMilliseconds", 1500}}));
    EXPECT_EQ(loggedJsonBody(standin.requests(QStringLiteral("/usage/reservations"))[0])[QStringLiteral("mode")].toString(),
              QStringLiteral("realtime"));
}

TEST_F(CreditServiceTest, BalanceAndCheckout)
{
    const auto balance = awaitResult<CreditResult<CreditBalance>>([&](auto done) { credit->fetchBalance(token, done); });
    ASSERT_TRUE(balance.ok()) << balance.errorDescription().toStdString();
    EXPECT_EQ(balance.value().availableMilliseconds, 1800000);
    ASSERT_EQ(balance.value().grants.size(), 1);
    EXPECT_TRUE(balance.value().serverTime.has_value());
    // Must stop the test on failure: the checkout below dereferences the configuration to pick a
    // product.
    ASSERT_TRUE(balance.value().configuration.has_value());
    EXPECT_TRUE(balance.value().configuration->isValid());

    const QJsonObject balanceEntry = standin.requests(QStringLiteral("/credits/balance")).value(0);
    EXPECT_EQ(balanceEntry[QStringLiteral("method")].toString(), QStringLiteral("GET"));
    EXPECT_EQ(headersOf(balanceEntry)[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer ") + token);
    EXPECT_EQ(headersOf(balanceEntry)[QStringLiteral("cache-control")].toString(), QStringLiteral("no-cache"));
    EXPECT_FALSE(headersOf(balanceEntry).contains(QStringLiteral("content-type")));
    // Load control is an attribute of the request object, not a logged header, so it is read from
    // freshly built requests.
    EXPECT_EQ(credit->makeBalanceRequest(token).request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
              int(QNetworkRequest::AlwaysNetwork));
    EXPECT_EQ(credit->makeConfigurationRequest().request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
              int(QNetworkRequest::AlwaysNetwork));

    const auto checkout = awaitResult<CreditResult<CreditCheckoutSession>>([&](auto done) {
        credit->createCheckoutSession(balance.value().configuration->products[1], token, done);
    });
    ASSERT_TRUE(checkout.ok()) << checkout.errorDescription().toStdString();
    EXPECT_TRUE(checkout.value().url.contains(checkout.value().checkoutSessionID));
    // Only the product's id is sent; no price or duration from the configuration travels with it.
    EXPECT_EQ(loggedJsonBody(standin.requests(QStringLiteral("/billing/checkout-session")).value(0)),
              (QJsonObject{{"productID", "credit_10h_jpy"}}));

    // Without a valid token the backend's envelope comes through.
    const auto refused = awaitResult<CreditResult<CreditBalance>>([&](auto done) {
        credit->fetchBalance(makeAccessToken(QStringLiteral("nobody")), done);
    });
    // The order of the two conditions matters: the error is read only once the result is known to
    // have failed, and clientError() must be non-null before the lines below dereference it.
    ASSERT_TRUE(!refused.ok() && refused.error().clientError());
    EXPECT_EQ(refused.error().clientError()->code, std::optional<QString>(QStringLiteral("UNAUTHORIZED")));
    EXPECT_EQ(refused.errorDescription(), QStringLiteral("Voxlaneへログインしてください。"));
}

// Runs a table of scripted heartbeat answers through the service and checks the error value and
// its user-visible text, then takes the backend away to get a transfer failure.
TEST_F(CreditServiceTest, AnswersMapToTheirValuesAndTexts)
{
    // Shown when a failing status brings no usable message; the text below it belongs to a
    // successful status whose body cannot be parsed.
    const QString fallback = QStringLiteral("クレジットサーバーへ接続できませんでした。");
    const QString invalid = QStringLiteral("クレジット情報を読み取れませんでした。");
    struct Case {
        const char *name;
        QJsonObject answer; // to a heartbeat
        std::optional<CreditServiceError> error; // nullopt: success
    };
    // For a call that expects no data, a 204 or any JSON value under 200 counts as success, even
    // an array or string, while the bare text OK is not JSON and is invalid. For failures the
    // message decides: without a code it is still shown, but a code without a message is dropped
    // too, so 409 with RESERVATION_CLOSED gives no code and the fallback text.
    const QList<Case> cases = {
        {"204 without body", statusAnswer(204), std::nullopt},
        {"200 with {}", jsonAnswer(200, QJsonObject()), std::nullopt},
        {"200 with []", jsonAnswer(200, QJsonArray()), std::nullopt},
        {"200 with a string", textAnswer(200, "\"fine\"", "application/json"), std::nullopt},
        {"200 with plain text", textAnswer(200, "OK"), CreditServiceError::invalidResponse()},
        {"500 with an HTML body", textAnswer(500, "<html><body>error</body></html>", "text/html"),
         CreditServiceError::server(std::nullopt, fallback, 500)},
        {"403 envelope without code", jsonAnswer(403, QJsonObject{{"error", QJsonObject{{"message", "法人の上限です"}}}}),
         CreditServiceError::server(std::nullopt, QStringLiteral("法人の上限です"), 403)},
        {"envelope without message", jsonAnswer(409, QJsonObject{{"error", QJsonObject{{"code", "RESERVATION_CLOSED"}}}}),
         CreditServiceError::server(std::nullopt, fallback, 409)},
        {"402 with a code", jsonAnswer(402, envelope("INSUFFICIENT_CREDIT", "利用時間が不足しています。")),
         CreditServiceError::server(QStringLiteral("INSUFFICIENT_CREDIT"), QStringLiteral("利用時間が不足しています。"), 402)},
        {"301 is a failure", statusAnswer(301), CreditServiceError::server(std::nullopt, fallback, 301)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the table is const and the path still has to be added. The answer is
        // scripted before each send, so the reservation r1 never has to be created.
        QJsonObject script = c.answer;
        script.insert(QStringLiteral("path"), QStringLiteral("/usage/r1/heartbeat"));
        standin.script(script);
        const auto result = send<EmptyCreditResponse>(credit->makeHeartbeatRequest(QStringLiteral("r1"), {3, 1000}, token));
        // Being fatal, a mismatch ends the whole test, not just this case; the trace names the
        // case that failed.
        ASSERT_EQ(result.ok(), !c.error.has_value()) << result.errorDescription().toStdString();
        if (c.error) {
            ASSERT_TRUE(!result.ok() && result.error().clientError()) << result.errorDescription().toStdString();
            EXPECT_EQ(*result.error().clientError(), *c.error);
            EXPECT_EQ(result.errorDescription(), c.error->description());
        }
    }
    EXPECT_EQ(CreditServiceError::invalidResponse().description(), invalid);

    // A transfer failure is passed on unchanged. The requests above left a kept-alive connection
    // whose close this process may not have read yet; the request connects anew, so the failure is
    // the refused connection of a backend that is gone.
    standin.stop();
    network.clearConnectionCache();
    const auto offline = send<EmptyCreditResponse>(credit->makeHeartbeatRequest(QStringLiteral("r1"), {4, 1000}, token));
    // A transfer failure carries its details in systemError() rather than clientError(), and the
    // pointer is checked before it is read.
    ASSERT_NE(offline.error().systemError(), nullptr);
    EXPECT_EQ(offline.error().systemError()->networkError, QNetworkReply::ConnectionRefusedError);
}

// Covers the smallest accepted balance, a full one, and bodies that must be rejected as a whole.
TEST(CreditRecords, BalanceDecoding)
{
    const QByteArray minimal = R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[]})";
    const auto balance = CreditService::interpretAnswer<CreditBalance>(http(200, minimal));
    ASSERT_TRUE(balance.ok());
    // The optional fields test as true when present, so this confirms that absent fields stay
    // unset rather than receiving defaults.
    EXPECT_FALSE(balance.value().isCorporate || balance.value().usageAllowed || balance.value().usageBlockedReason
                 || balance.value().isUnlimited || balance.value().serverTime || balance.value().configuration);

    const auto full = CreditService::interpretAnswer<CreditBalance>(http(200, R"({
        "isCorporate": true, "usageAllowed": false, "usageBlockedReason": "limit", "isUnlimited": false,
        "availableMilliseconds": 10, "expiringMilliseconds": 5, "purchasedMilliseconds": 5,
        "grants": [{"id": "g1", "type": "monthlyFree", "remainingMilliseconds": 5, "expiresAt": "2025-04-01T09:00:00Z"},
                   {"id": "g2", "type": "purchased", "label": "買った", "remainingMilliseconds": 5}],
        "serverTime": "2025-04-01T09:00:00.123+09:00"})"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.value().grants[0].expiresAt, QDateTime(QDate(2025, 4, 1), QTime(9, 0), Qt::UTC));
    // The offset is applied and milliseconds are kept: 09:00:00.123 at +09:00 is 00:00:00.123 UTC.
    EXPECT_EQ(full.value().serverTime, QDateTime(QDate(2025, 4, 1), QTime(0, 0, 0, 123), Qt::UTC));
    EXPECT_EQ(full.value().grants[1].label, std::optional<QString>(QStringLiteral("買った")));
    // Writing the balance out and reading it back must preserve the grants, including the missing
    // label of g1 and the missing expiry of g2.
    EXPECT_EQ(CreditBalance::fromJson(full.value().toJson())->grants, full.value().grants);

    // Each body breaks one rule: grants missing, a number as a string, a fractional number, a time
    // with a space instead of T, a time without an offset, a grant without its remaining time, a
    // non-boolean flag, an incomplete configuration. The last ones show that a malformed optional
    // field rejects the whole answer instead of being ignored.
    const char *undecodable[] = {
        R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3})",
        R"({"availableMilliseconds":"1","expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[]})",
        R"({"availableMilliseconds":1.5,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[]})",
        R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[],"serverTime":"2025-04-01 09:00:00"})",
        R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[],"serverTime":"2025-04-01T09:00:00"})",
        R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[{"id":"g","type":"t"}]})",
        R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[],"isCorporate":"no"})",
        R"({"availableMilliseconds":1,"expiringMilliseconds":2,"purchasedMilliseconds":3,"grants":[],"configuration":{"schemaVersion":1}})",
    };
    for (const char *json : undecodable) {
        const auto result = CreditService::interpretAnswer<CreditBalance>(http(200, json));
        ASSERT_TRUE(!result.ok() && result.error().clientError()) << json;
        EXPECT_EQ(*result.error().clientError(), CreditServiceError::invalidResponse()) << json;
    }
    // Not an HTTP answer at all.
    EXPECT_EQ(*CreditService::interpretAnswer<CreditBalance>(BackendAnswer()).error().clientError(), CreditServiceError::invalidResponse());
}

// Of the four grants only "a" counts. "b" never expires but is purchased, "c" has an expiry, and
// "d" has a negative remainder that must not lower the sum, so the result is 600000 and not
// 599995.
TEST(CreditRecords, NonExpiringGrantTime)
{
    const QDateTime expiry(QDate(2025, 5, 1), QTime(0, 0), Qt::UTC);
    CreditBalance balance;
    balance.grants = {
        {QStringLiteral("a"), QStringLiteral("bonus"), std::nullopt, 600000, std::nullopt},
        {QStringLiteral("b"), QStringLiteral("purchased"), std::nullopt, 3600000, std::nullopt},
        {QStringLiteral("c"), QStringLiteral("monthlyFree"), std::nullopt, 60000, expiry},
        {QStringLiteral("d"), QStringLiteral("bonus"), std::nullopt, -5, std::nullopt},
    };
    EXPECT_EQ(balance.nonExpiringGrantMilliseconds(), 600000);
    // Without grants the sum is zero.
    EXPECT_EQ(CreditBalance().nonExpiringGrantMilliseconds(), 0);
}

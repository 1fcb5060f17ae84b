// How the backend clients report failures of the transfer itself: a time-out with each client's
// own text, and a connection lost after the backend acted, which must never turn into a second,
// silent request.

#include "BackendTestSupport.h"
#include "TranslationFixtures.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"
#include "backend/TranslationService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace voxlane;
using namespace voxlane::test;

namespace {

class BackendClientFailuresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start());
        standin.mergeState({{QStringLiteral("accessTokens"), QJsonObject{{token, QStringLiteral("user-a")}}}});
    }

    // The failure (system error) a finished call reported, or nullopt when it reported none.
    template <typename Result>
    static std::optional<SystemError> systemErrorOf(const Result &result)
    {
        return !result.ok() && result.error().systemError() ? std::optional(*result.error().systemError()) : std::nullopt;
    }

    const QString token = makeAccessToken(QStringLiteral("user-a"));
    BackendStandin standin;
    QNetworkAccessManager network;
    QTemporaryDir folder;
    CreditCompletionJournal journal{folder.filePath(QStringLiteral("pending-credit-completions.json"))};
    ManualClock clock;
};

} // namespace

TEST_F(BackendClientFailuresTest, TimeOutsHaveEachClientsOwnText)
{
    AuthenticationService authentication(apiBaseURL(), network, QStringLiteral("1.2.3"), clock);
    CreditService credit(apiBaseURL(), network, journal, clock);
    TranslationService translation(apiBaseURL(), network, [this] { return token; }, clock);

    struct Case {
        const char *path;
        QString text;
        std::function<std::optional<SystemError>()> call;
    };
    const Case cases[] = {
        {"/auth/login", QStringLiteral("認証サーバーへの要求がタイムアウトしました。"),
         [&] {
             return systemErrorOf(awaitResultAfter<AuthenticationResult<AccountSession>>(clock, kBackendRequestTimeout, [&](auto done) {
                 authentication.login(QStringLiteral("demo@example.com"), QStringLiteral("password1234"), done);
             }));
         }},
        {"/credits/balance", QStringLiteral("クレジットサーバーへの要求がタイムアウトしました。"),
         [&] {
             return systemErrorOf(awaitResultAfter<CreditResult<CreditBalance>>(
                 clock, kBackendRequestTimeout, [&](auto done) { credit.fetchBalance(token, done); }));
         }},
        {"/translation/formal/estimate", QStringLiteral("翻訳サーバーへの要求がタイムアウトしました。"),
         [&] {
             return systemErrorOf(awaitResultAfter<TranslationResult<FormalTranslationEstimate>>(clock, kBackendRequestTimeout, [&](auto done) {
                 translation.estimateFormalTranslation({fixtureSessionID(), "en", {fixtureSegment(1)}, {}}, done);
             }));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        standin.script({{"path", c.path}, {"delaySeconds", 30}, {"status", 500}});
        const std::optional<SystemError> error = c.call();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->networkError, QNetworkReply::TimeoutError);
        EXPECT_EQ(error->description, c.text);
    }
}

TEST_F(BackendClientFailuresTest, ARequestTheBackendCarriedOutIsNotSentAgainWhenTheAnswerIsLost)
{
    AuthenticationService authentication(apiBaseURL(), network, QStringLiteral("1.2.3"));
    CreditService credit(apiBaseURL(), network, journal);

    // A registration that the backend carried out, then lost the connection: the client hears of
    // the lost connection, not of EMAIL_EXISTS from a second registration.
    standin.script({{"path", "/auth/register"}, {"dropAfterHandling", true}});
    const auto registered = awaitResult<AuthenticationResult<AccountRegistration>>([&](auto done) {
        authentication.registerAccount(QStringLiteral("new@example.com"), QStringLiteral("password1234"), done);
    });
    ASSERT_TRUE(registered.error().systemError());
    EXPECT_EQ(registered.error().systemError()->networkError, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(registered.errorDescription(), backendConnectionLostText());
    EXPECT_EQ(standin.requests(QStringLiteral("/auth/register")).size(), 1);

    // A reservation, then a heartbeat whose answer is lost: sent once, with its one sequence.
    const auto reservation = awaitResult<CreditResult<CreditReservation>>([&](auto done) {
        credit.send<CreditReservation>(
            credit.makeReservationRequest({UsageMode::MediaFile, QUuid::createUuid(), QUuid::createUuid(), 600000, 1}, token),
            done);
    });
    ASSERT_TRUE(reservation.ok()) << reservation.errorDescription().toStdString();
    const QString heartbeatPath = QStringLiteral("/usage/%1/heartbeat").arg(reservation.value().id);
    standin.script({{"path", heartbeatPath}, {"dropAfterHandling", true}});
    const auto beat = awaitResult<CreditResult<EmptyCreditResponse>>([&](auto done) {
        credit.send<EmptyCreditResponse>(credit.makeHeartbeatRequest(reservation.value().id, {1, 0}, token), done);
    });
    ASSERT_TRUE(beat.error().systemError());
    EXPECT_EQ(beat.error().systemError()->networkError, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(standin.requests(heartbeatPath).size(), 1);

    // A request without a body (deleting the account) is not repeated either.
    standin.script({{"path", "/me"}, {"method", "DELETE"}, {"dropAfterHandling", true}});
    const auto deleted = awaitResult<AuthenticationResult<std::monostate>>([&](auto done) {
        authentication.deleteAccount(token, done);
    });
    ASSERT_TRUE(deleted.error().systemError());
    EXPECT_EQ(deleted.error().systemError()->networkError, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(standin.requests(QStringLiteral("/me")).size(), 1);

    // The next request goes out and is answered as usual.
    const auto balance = awaitResult<CreditResult<CreditBalance>>([&](auto done) { credit.fetchBalance(token, done); });
    EXPECT_TRUE(balance.ok()) << balance.errorDescription().toStdString();
}

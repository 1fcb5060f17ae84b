/*
 * Runs a token refresher end to end against a backend that answers real requests and the system
 * keyring, and checks how many refreshes go out and which token each one carries. A test may seed
 * a refresh token in the backend's state, in the keyring or in both, then starts a refresh and
 * compares the outcome given to the callback, the request bodies the backend recorded and the
 * token left in the keyring. One backend serves a whole suite and is reset before each test, while
 * the keyring service name is new for each fixture object.
 */
#include "BackendTestSupport.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "platform/SecretStore.h"
#include "viewmodel/AccessTokenRefresher.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// A refresher on the real keyring (a service of its own) and the backend stand-in, which rotates
// refresh tokens and here answers every refresh after half a second.
class AccessTokenRefresherTest : public ::testing::Test
{
protected:
    // The backend has to be running before the first fixture object exists, because the
    // initializer of m_authentication already asks it for its address.
    static void SetUpTestSuite()
    {
        coreApplication();
        s_backend = new BackendStandin;
        s_backend->start(false);
    }
    static void TearDownTestSuite()
    {
        delete s_backend;
        // AccessTokenRefusalTest inherits these functions and runs them for its own suite, so the
        // pointer is filled and cleared once per suite.
        s_backend = nullptr;
    }
    void SetUp() override
    {
        backend().reset();
        // The delay keeps a request open long enough for a test to add more callers.
        backend().mergeState({{QStringLiteral("refreshDelaySeconds"), 0.5}});
    }
    // Keyring items outlive the process, and with a random service name no later run would find
    // these to remove them.
    void TearDown() override { (void)m_keychain.clearStoredCredentials(); }

    static BackendStandin &backend() { return *s_backend; }

    // A refresh token the backend knows for the demo account.
    QString issueRefreshToken()
    {
        const QString token = QStringLiteral("rt-") + QUuid::createUuid().toString(QUuid::Id128);
        // The known tokens are read first and sent back together with the new one, so they stay
        // valid however the merge treats nested objects.
        QJsonObject tokens = backend().state()[QStringLiteral("refreshTokens")].toObject();
        tokens.insert(token, QStringLiteral("user-demo"));
        backend().mergeState({{QStringLiteral("refreshTokens"), tokens}});
        return token;
    }
    // The outer value() needs a read that succeeded; a keyring without a token gives an empty
    // string.
    QString storedRefreshToken() { return m_keychain.loadStoredRefreshToken().value().value_or(QString()); }
    // Takes the token out of each recorded request body, so the length of the list is also the
    // number of refreshes sent.
    QStringList sentRefreshTokens()
    {
        QStringList sent;
        for (const QJsonObject &request : backend().requests(QStringLiteral("/auth/refresh")))
            sent.append(QJsonDocument::fromJson(request[QStringLiteral("body")].toString().toUtf8())
                            .object()[QStringLiteral("refreshToken")]
                            .toString());
        return sent;
    }

    static inline BackendStandin *s_backend = nullptr;
    QNetworkAccessManager m_network;
    // Members are built in this order and destroyed in reverse: the network manager comes before
    // the service using it, and the refresher, which is given the service and the keychain, is
    // last to be built and first to go.
    AuthenticationService m_authentication{s_backend->baseUrl(), m_network, QStringLiteral("1.0.0")};
    // The random part keeps runs on the same keyring from seeing each other's items.
    const QString m_service =
        QStringLiteral("jp.fernhill-studios.voxlane.test-refresh-") + QUuid::createUuid().toString(QUuid::Id128);
    AccountKeychainStore m_keychain{SystemKeychain::shared(), Clock::system(), m_service};
    AccessTokenRefresher m_refresher{m_authentication, m_keychain};
};

TEST_F(AccessTokenRefresherTest, CallersDuringARefreshWaitForItAndGetTheStoredRotation)
{
    const QString original = issueRefreshToken();
    ASSERT_TRUE(m_keychain.saveRefreshToken(original).ok());

    // The list keeps its eight elements until the end, so the pointers captured below stay valid
    // for the late answers.
    QList<std::optional<AccessTokenRefresher::Outcome>> outcomes(8);
    QStringList storedWhenTold;
    for (auto &slot : outcomes) {
        m_refresher.refresh([&, slot = &slot](const AccessTokenRefresher::Outcome &outcome) {
            // Reads the keyring inside the callback, which records what was stored at the moment
            // this caller was told.
            storedWhenTold.append(storedRefreshToken());
            *slot = outcome;
        });
        EXPECT_TRUE(m_refresher.isRefreshing());
        EXPECT_FALSE(slot.has_value()) << "never answered inside the call";
    }
    ASSERT_TRUE(waitUntil([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto &o) { return o.has_value(); }); }));

    // Eight callers lead to one request. With rotation, a second request carrying the original
    // token would be refused.
    EXPECT_EQ(sentRefreshTokens(), QStringList{original});
    ASSERT_TRUE(outcomes[0]->ok()) << outcomes[0]->errorDescription().toStdString();
    // There are two optionals here: the slot, filled once the callback ran, and the outcome's own
    // value, empty when no token was stored.
    const AccountSession session = *outcomes[0]->value();
    EXPECT_NE(session.refreshToken, original);
    for (const auto &outcome : outcomes) {
        ASSERT_TRUE(outcome->ok());
        EXPECT_EQ(outcome->value()->accessToken, session.accessToken);
    }
    // Stored before anyone was told, so that a refresh started by a caller sends the new token.
    EXPECT_EQ(storedWhenTold, QStringList(outcomes.size(), session.refreshToken));
    EXPECT_EQ(m_keychain.loadStoredUser().value()->id, QStringLiteral("user-demo"));
    EXPECT_FALSE(m_refresher.isRefreshing());

    // The next call is a refresh of its own, of the rotated token.
    const auto next = awaitResult<AccessTokenRefresher::Outcome>([&](auto done) { m_refresher.refresh(done); });
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(sentRefreshTokens(), (QStringList{original, session.refreshToken}));
}

// An empty keyring counts as success with no session, which a caller can tell apart from a refused
// refresh.
TEST_F(AccessTokenRefresherTest, NothingStoredAsksNobody)
{
    const auto outcome = awaitResult<AccessTokenRefresher::Outcome>([&](auto done) { m_refresher.refresh(done); });
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(outcome.value().has_value());
    EXPECT_TRUE(sentRefreshTokens().isEmpty());
}

// A refusal while the keychain came to hold another token (written by a refresh elsewhere).
struct RefusalCase {
    const char *name;
    enum { Unchanged, ReplacedByValid, ReplacedByRefused } replacement;
    // Counts the first request too, so 2 means one retry.
    int expectedRequests;
    bool expectedSuccess;
};

class AccessTokenRefusalTest : public AccessTokenRefresherTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(AccessTokenRefusalTest, RetriesOnceWithTheStoredTokenOnlyWhenItChanged)
{
    const RefusalCase &c = GetParam();
    // The backend was never told of this token, so the first request is refused in each case.
    const QString refused = QStringLiteral("rt-used-already");
    ASSERT_TRUE(m_keychain.saveRefreshToken(refused).ok());
    std::optional<AccessTokenRefresher::Outcome> outcome;
    m_refresher.refresh([&](const AccessTokenRefresher::Outcome &o) { outcome = o; });
    // While the request is out, another refresh stores its rotation.
    ASSERT_TRUE(waitUntil([&] { return sentRefreshTokens().size() == 1; }));
    QString replacement;
    if (c.replacement == RefusalCase::ReplacedByValid)
        replacement = issueRefreshToken();
    else if (c.replacement == RefusalCase::ReplacedByRefused)
        replacement = QStringLiteral("rt-refused-too");
    // An empty replacement stands for the unchanged case, where the keyring still holds the
    // refused token and a retry would only send it again.
    if (!replacement.isEmpty()) {
        ASSERT_TRUE(m_keychain.saveRefreshToken(replacement).ok());
    }
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));

    QStringList expected{refused};
    if (c.expectedRequests == 2)
        expected.append(replacement);
    EXPECT_EQ(sentRefreshTokens(), expected);
    ASSERT_EQ(outcome->ok(), c.expectedSuccess) << outcome->errorDescription().toStdString();
    if (c.expectedSuccess) {
        // After a successful retry the keyring holds the rotation of the replacement, not the
        // replacement itself.
        EXPECT_EQ(storedRefreshToken(), outcome->value()->refreshToken);
    } else {
        ASSERT_TRUE(!(*outcome).ok() && (*outcome).error().clientError());
        EXPECT_EQ(outcome->error().clientError()->code, QStringLiteral("INVALID_REFRESH_TOKEN"));
    }
}

// In the last case rt-used-already is sent and refused, then rt-refused-too is sent and refused as
// well, and the failure is reported after 2 requests although the keyring token differed from the
// first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessTokenRefusalTest,
    ::testing::Values(RefusalCase{"StoredTokenUnchanged", RefusalCase::Unchanged, 1, false},
                      RefusalCase{"ReplacedByAnAcceptedToken", RefusalCase::ReplacedByValid, 2, true},
                      RefusalCase{"ReplacedByARefusedTokenRetriesOnlyOnce", RefusalCase::ReplacedByRefused, 2, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace voxlane::test

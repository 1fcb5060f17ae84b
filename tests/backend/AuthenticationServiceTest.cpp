#include "BackendTestSupport.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendBaseURL.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

class AuthenticationServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes GoogleTest skip the test body, so no test goes on with a null
        // service.
        ASSERT_TRUE(standin.start());
        service = std::make_unique<AuthenticationService>(apiBaseURL(), network, QStringLiteral("1.2.3"));
    }

    // The caller has to name Record, since the arguments do not reveal it; Call is deduced. The
    // call is handed a completion callback, and what that receives is returned, so the next step
    // of a test starts after this one has finished.
    template <typename Record, typename Call>
    AuthenticationResult<Record> run(Call call)
    {
        return awaitResult<AuthenticationResult<Record>>(call);
    }

    QString verificationCode(const QString &email)
    {
        return standin.state()[QStringLiteral("accounts")][email][QStringLiteral("verificationCode")].toString();
    }

    BackendStandin standin;
    QNetworkAccessManager network;
    // Declared after network and so destroyed before it: the network manager outlives the service
    // built on it.
    std::unique_ptr<AuthenticationService> service;
};

} // namespace

TEST_F(AuthenticationServiceTest, AccountFlowSendsTheExactRequests)
{
    // The capitals here and the space in the password must reach the wire unchanged; the logged
    // bodies are compared with them at the end.
    const QString email = QStringLiteral("New.User@example.com");
    const auto registered = run<AccountRegistration>([&](auto done) {
        service->registerAccount(email, QStringLiteral("pa ss"), done);
    });
    ASSERT_TRUE(registered.ok()) << registered.errorDescription().toStdString();
    EXPECT_TRUE(registered.value().verificationRequired);
    EXPECT_EQ(registered.value().user.email, email);
    EXPECT_FALSE(registered.value().user.emailVerified);

    // Not yet verified: the backend's code comes through verbatim.
    const auto early = run<AccountSession>([&](auto done) { service->login(email, QStringLiteral("pa ss"), done); });
    // The order of the two conditions matters: error() is asked for once ok() is known to be
    // false.
    ASSERT_TRUE(!early.ok() && early.error().clientError());
    EXPECT_EQ(early.error().clientError()->code, std::optional<QString>(QStringLiteral("EMAIL_NOT_VERIFIED")));
    EXPECT_EQ(early.errorDescription(), QStringLiteral("メールアドレスの確認が完了していません。"));

    const auto resent = run<VerificationResendResponse>([&](auto done) {
        service->resendVerification(email, QStringLiteral("pa ss"), done);
    });
    ASSERT_TRUE(resent.ok());
    EXPECT_TRUE(resent.value().verificationRequired);

    // Read after the resend, so that it is the code in force even if the resend replaced the first
    // one.
    const QString code = verificationCode(email);
    ASSERT_EQ(code.size(), 6);
    const auto verified = run<EmailVerificationResponse>([&](auto done) { service->verifyEmail(email, code, done); });
    ASSERT_TRUE(verified.ok()) << verified.errorDescription().toStdString();
    EXPECT_TRUE(verified.value().verified);
    ASSERT_TRUE(verified.value().user.has_value());
    EXPECT_TRUE(verified.value().user->emailVerified);

    const auto session = run<AccountSession>([&](auto done) { service->login(email, QStringLiteral("pa ss"), done); });
    ASSERT_TRUE(session.ok()) << session.errorDescription().toStdString();
    EXPECT_EQ(session.value().expiresIn, 3600);
    EXPECT_FALSE(session.value().accessToken.isEmpty());

    // A refresh hands out a new refresh token and retires the one it was given, which is why the
    // second attempt with the login's token is refused. The deletions below use the access token
    // from this refresh.
    const auto refreshed = run<AccountSession>([&](auto done) {
        service->refreshSession(session.value().refreshToken, done);
    });
    ASSERT_TRUE(refreshed.ok());
    EXPECT_NE(refreshed.value().refreshToken, session.value().refreshToken);
    // The old refresh token was replaced.
    const auto stale = run<AccountSession>([&](auto done) { service->refreshSession(session.value().refreshToken, done); });
    ASSERT_TRUE(!stale.ok() && stale.error().clientError());
    EXPECT_EQ(stale.error().clientError()->code, std::optional<QString>(QStringLiteral("INVALID_REFRESH_TOKEN")));

    // The padding and the changed capitals are sent as typed, as the expected body below shows:
    // the client does not tidy the address.
    const auto reset = run<PasswordResetResponse>([&](auto done) {
        service->requestPasswordReset(QStringLiteral(" NEW.user@example.com "), done);
    });
    ASSERT_TRUE(reset.ok());
    EXPECT_EQ(reset.value().message, QStringLiteral("パスワード再設定用のメールを送信しました。"));

    const auto deleted = run<std::monostate>([&](auto done) { service->deleteAccount(refreshed.value().accessToken, done); });
    EXPECT_TRUE(deleted.ok()) << deleted.errorDescription().toStdString();
    // Repeating the deletion with the same token is an error with its own code, not a second
    // success.
    const auto again = run<std::monostate>([&](auto done) { service->deleteAccount(refreshed.value().accessToken, done); });
    ASSERT_TRUE(!again.ok() && again.error().clientError());
    EXPECT_EQ(again.error().clientError()->code, std::optional<QString>(QStringLiteral("ID_TOKEN_REVOKED")));

    // What went over the wire.
    struct Expected {
        const char *method;
        const char *path;
        QJsonObject body;
    };
    // One row for each call above, refused ones included, in the order they were made; adding or
    // moving a call means changing this list. The two refresh rows are alike because the second
    // call reuses the spent token.
    const QList<Expected> expected = {
        {"POST", "/auth/register", {{"email", email}, {"password", "pa ss"}}},
        {"POST", "/auth/login", {{"email", email}, {"password", "pa ss"}}},
        {"POST", "/auth/verification/resend", {{"email", email}, {"password", "pa ss"}}},
        {"POST", "/auth/verify-email", {{"email", email}, {"code", code}}},
        {"POST", "/auth/login", {{"email", email}, {"password", "pa ss"}}},
        {"POST", "/auth/refresh", {{"refreshToken", session.value().refreshToken}}},
        {"POST", "/auth/refresh", {{"refreshToken", session.value().refreshToken}}},
        {"POST", "/auth/password-reset", {{"email", " NEW.user@example.com "}}},
        {"DELETE", "/me", {}},
        {"DELETE", "/me", {}},
    };
    const QJsonArray log = standin.log();
    // Has to end the test on a mismatch, because the loop uses positions in the log as indexes
    // into the expected rows.
    ASSERT_EQ(log.size(), expected.size());
    for (int i = 0; i < log.size(); ++i) {
        const QJsonObject entry = log[i].toObject();
        // The log is searched by lower-case header names; how the client spells and orders them is
        // checked in RequestHeadersComeInTheirOrder.
        const QJsonObject headers = entry[QStringLiteral("headers")].toObject();
        SCOPED_TRACE(entry[QStringLiteral("path")].toString().toStdString());
        EXPECT_EQ(entry[QStringLiteral("method")].toString(), QString::fromLatin1(expected[i].method));
        EXPECT_EQ(entry[QStringLiteral("path")].toString(), QString::fromLatin1(expected[i].path));
        // With a QByteArray on one side this compares text; two plain char pointers would compare
        // addresses.
        if (expected[i].method == QByteArrayLiteral("DELETE")) {
            EXPECT_EQ(headers[QStringLiteral("authorization")].toString(),
                      QStringLiteral("Bearer ") + refreshed.value().accessToken);
            EXPECT_EQ(headers[QStringLiteral("accept")].toString(), QStringLiteral("application/json"));
            // The deletion has no body and identifies the user by the bearer token alone, so
            // headers of the JSON posts must not turn up on it.
            for (const char *absent : {"x-voxlane-platform", "x-voxlane-version", "content-type"})
                EXPECT_FALSE(headers.contains(QLatin1String(absent))) << absent;
            EXPECT_TRUE(entry[QStringLiteral("body")].toString().isEmpty());
            continue;
        }
        EXPECT_EQ(headers[QStringLiteral("x-voxlane-platform")].toString(), QStringLiteral("macos"));
        EXPECT_EQ(headers[QStringLiteral("x-voxlane-version")].toString(), QStringLiteral("1.2.3"));
        EXPECT_EQ(headers[QStringLiteral("content-type")].toString(), QStringLiteral("application/json"));
        EXPECT_EQ(headers[QStringLiteral("accept")].toString(), QStringLiteral("application/json"));
        // The posts carry their credentials in the body, and no bearer token goes with them, not
        // even after a login.
        EXPECT_FALSE(headers.contains(QStringLiteral("authorization")));
        // Compared as a parsed object, so key order does not matter, but a missing or additional
        // key fails.
        EXPECT_EQ(loggedJsonBody(entry), expected[i].body);
    }
}

TEST_F(AuthenticationServiceTest, RequestHeadersComeInTheirOrder)
{
    // The requests in this test are built and inspected but not sent, which shows the header names
    // as the client itself spells them.
    const BackendRequest request = service->makeRequest(QStringLiteral("auth/login"),
                                                        {{QStringLiteral("email"), QStringLiteral("a@b")}});
    EXPECT_EQ(request.request.rawHeaderList(),
              (QList<QByteArray>{"X-Voxlane-Platform", "X-Voxlane-Version", "Content-Type", "Accept"}));
    // Milliseconds, so one minute. QNetworkRequest applies no transfer timeout unless one is set,
    // and a stalled server could then hold a call open indefinitely.
    EXPECT_EQ(request.request.transferTimeout(), 60000);
    EXPECT_EQ(request.url(), backendEndpointURL(apiBaseURL(), QStringLiteral("auth/login")));
    const BackendRequest deletion = service->makeDeleteAccountRequest(QStringLiteral("t"));
    EXPECT_EQ(deletion.request.rawHeaderList(), (QList<QByteArray>{"Authorization", "Accept"}));
    EXPECT_EQ(deletion.method, QByteArray("DELETE"));
    EXPECT_EQ(deletion.request.transferTimeout(), 60000);

    // The application names the version of this build.
    const AuthenticationService application(apiBaseURL(), network, AuthenticationService::appVersionString());
    // The header repeats the string given to the constructor: here the build's own version, in the
    // fixture 1.2.3.
    EXPECT_EQ(application.makeRequest(QStringLiteral("auth/login"), {}).header("X-Voxlane-Version"),
              QByteArray(VOXLANE_PROJECT_VERSION));

}

TEST_F(AuthenticationServiceTest, AnswersMapToTheirValuesAndTexts)
{
    // This text is expected when a failing status brings no usable envelope; the one below it when
    // a 2xx status brings a body that does not decode.
    const QString fallback = QStringLiteral("認証サーバーへ接続できませんでした。");
    const QString invalid = QStringLiteral("認証サーバーから正しい応答を受信できませんでした。");
    struct Case {
        const char *name;
        QJsonObject script; // the stand-in's answer to POST /auth/login
        std::optional<QString> code;
        QString description; // empty: success
    };
    const QJsonObject user{{"id", "u1"}, {"email", "a@b"}, {"emailVerified", true}};
    // The status decides first. Outside 2xx, code and message count only together: 401 with code X
    // but no message gives no code and the fallback text, and 403 with message m but no code gives
    // the same. Within 2xx the body must decode to a complete session: expiresIn as the text "60"
    // is refused, while an unknown additional key is ignored.
    const QList<Case> cases = {
        {"4xx envelope", jsonAnswer(400, envelope("Bad_Code", "違います")), QStringLiteral("Bad_Code"), QStringLiteral("違います")},
        {"500 with an HTML body", textAnswer(500, "<html><h1>Internal Server Error</h1></html>", "text/html"), std::nullopt, fallback},
        {"502 with an empty body", statusAnswer(502), std::nullopt, fallback},
        {"envelope without message", jsonAnswer(401, QJsonObject{{"error", QJsonObject{{"code", "X"}}}}), std::nullopt, fallback},
        {"envelope without code", jsonAnswer(403, QJsonObject{{"error", QJsonObject{{"message", "m"}}}}), std::nullopt, fallback},
        {"300 is a failure", jsonAnswer(300, envelope("C", "M")), QStringLiteral("C"), QStringLiteral("M")},
        {"204 without body", statusAnswer(204), std::nullopt, invalid},
        {"200 with an unexpected body", jsonAnswer(200, QJsonObject{{"ok", true}}), std::nullopt, invalid},
        {"200 without user", jsonAnswer(200, QJsonObject{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresIn", 60}}), std::nullopt, invalid},
        {"200 with expiresIn as text",
         jsonAnswer(200, QJsonObject{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresIn", "60"}, {"user", user}}), std::nullopt, invalid},
        {"200 with plain text", textAnswer(200, "OK"), std::nullopt, invalid},
        {"200 with a session and an unknown key",
         jsonAnswer(200, QJsonObject{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresIn", 60}, {"user", user}, {"extra", 1}}), std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the case is const and the path still has to be added to its answer.
        QJsonObject script = c.script;
        script.insert(QStringLiteral("path"), QStringLiteral("/auth/login"));
        standin.script(script);
        const auto result = run<AccountSession>([&](auto done) { service->login(QStringLiteral("a@b"), QStringLiteral("p"), done); });
        EXPECT_EQ(result.ok(), c.description.isEmpty());
        if (result.ok()) {
            EXPECT_EQ(result.value().user.id, QStringLiteral("u1"));
            continue;
        }
        // QNetworkReply reports 4xx and 5xx statuses as network errors too. An answer the backend
        // did give must still arrive as a client error and not as a failed transfer.
        ASSERT_TRUE(!result.ok() && result.error().clientError()) << "a system error: " << result.errorDescription().toStdString();
        // The expected kind is worked out from the expected text: the "invalid" text goes with
        // InvalidResponse, the other failures with Server. A new case with a text of its own
        // therefore counts as Server.
        EXPECT_EQ(result.error().clientError()->kind, c.description == invalid ? AuthenticationError::Kind::InvalidResponse
                                                                 : AuthenticationError::Kind::Server);
        EXPECT_EQ(result.error().clientError()->code, c.code);
        EXPECT_EQ(result.errorDescription(), c.description);
    }
}

TEST_F(AuthenticationServiceTest, DeletionSucceedsOnlyWhenTheBackendSaysDeleted)
{
    // Deletion has a fallback text of its own, different from the one login uses, and likewise no
    // code.
    const auto fallback = AuthenticationError::server(std::nullopt, QStringLiteral("アカウントを削除できませんでした。"));
    struct Case {
        const char *name;
        QJsonObject script;
        std::optional<AuthenticationError> error; // nullopt: success
    };
    // A 2xx status is not enough: 200 with deleted false and an empty 204 both end as
    // invalidResponse, so an account is not taken for deleted without the backend's word. Failing
    // statuses follow the same envelope rule as login.
    const QList<Case> cases = {
        {"deleted", jsonAnswer(200, QJsonObject{{"deleted", true}}), std::nullopt},
        {"not deleted", jsonAnswer(200, QJsonObject{{"deleted", false}}), AuthenticationError::invalidResponse()},
        {"204 empty", statusAnswer(204), AuthenticationError::invalidResponse()},
        {"401 envelope", jsonAnswer(401, envelope("USER_NOT_FOUND", "いません")),
         AuthenticationError::server(QStringLiteral("USER_NOT_FOUND"), QStringLiteral("いません"))},
        {"500 not JSON", textAnswer(500, "oops"), fallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject script = c.script;
        script.insert(QStringLiteral("path"), QStringLiteral("/me"));
        standin.script(script);
        const auto result = run<std::monostate>([&](auto done) { service->deleteAccount(QStringLiteral("t"), done); });
        ASSERT_EQ(result.ok(), !c.error.has_value());
        if (c.error) {
            ASSERT_TRUE(!result.ok() && result.error().clientError());
            EXPECT_EQ(*result.error().clientError(), *c.error);
        }
    }
}

TEST_F(AuthenticationServiceTest, TransferFailuresPassThroughUnchanged)
{
    standin.stop();
    const auto result = run<AccountSession>([&](auto done) { service->login(QStringLiteral("a@b"), QStringLiteral("p"), done); });
    ASSERT_FALSE(result.ok());
    // Qt's own error arrives as the system error and clientError() is null, which lets a caller
    // tell a server that could not be reached from one that refused.
    ASSERT_NE(result.error().systemError(), nullptr);
    EXPECT_EQ(result.error().systemError()->networkError, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(result.error().clientError(), nullptr);
}

TEST(AuthenticationRecords, DecodeWithTheirOptionalFields)
{
    const auto verification = decodeJsonRecord<EmailVerificationResponse>(R"({"verified":true})");
    ASSERT_TRUE(verification.has_value());
    EXPECT_TRUE(verification->verified);
    // The four other fields may be missing without failing the record; the caller then finds them
    // unset.
    EXPECT_FALSE(verification->accessToken || verification->refreshToken || verification->expiresIn || verification->user);
    // An optional field may be missing, but if it is there it must be complete: a user with just
    // an id fails the entire record and is not quietly dropped.
    EXPECT_FALSE(decodeJsonRecord<EmailVerificationResponse>(R"({"verified":true,"user":{"id":"x"}})").has_value());

    // A missing key and an explicit null read alike, and writing the record leaves the key out in
    // both cases, so null does not survive a round trip.
    for (const char *json : {R"({"id":"u","email":"e","emailVerified":false})",
                             R"({"id":"u","email":"e","emailVerified":false,"isCorporate":null})"}) {
        const auto user = decodeJsonRecord<AccountUser>(json);
        ASSERT_TRUE(user.has_value()) << json;
        EXPECT_FALSE(user->isCorporate.has_value());
        EXPECT_FALSE(user->toJson().contains(QStringLiteral("isCorporate")));
    }
    const auto corporate = decodeJsonRecord<AccountUser>(R"({"id":"u","email":"e","emailVerified":true,"isCorporate":true})");
    ASSERT_TRUE(corporate.has_value());
    EXPECT_EQ(corporate->isCorporate, std::optional<bool>(true));
    // Writing and reading again must give an equal record, with isCorporate kept when it is set.
    EXPECT_EQ(decodeJsonRecord<AccountUser>(corporate->toJsonBytes()), corporate);
    // Optional does not mean lenient: a value of the wrong type fails the record, where null would
    // have read as unset.
    EXPECT_FALSE(decodeJsonRecord<AccountUser>(R"({"id":"u","email":"e","emailVerified":true,"isCorporate":"yes"})").has_value());
    EXPECT_FALSE(decodeJsonRecord<AccountUser>(R"({})").has_value());
}

TEST(AuthenticationRecords, ErrorDescriptions)
{
    // The keychain text carries the status number and the invalid-response text is fixed. A server
    // message is passed on as received, and a missing code leaves no trace in it.
    EXPECT_EQ(AuthenticationError::keychain(-25291).description(), QStringLiteral("ログイン情報を安全に保存できませんでした（-25291）。"));
    EXPECT_EQ(AuthenticationError::invalidResponse().description(), QStringLiteral("認証サーバーから正しい応答を受信できませんでした。"));
    EXPECT_EQ(AuthenticationError::server(std::nullopt, QStringLiteral("M")).description(), QStringLiteral("M"));
}

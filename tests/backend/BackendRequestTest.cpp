#include "BackendTestSupport.h"
#include "ManualClock.h"
#include "backend/BackendRequest.h"

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace voxlane;
using namespace voxlane::test;

TEST(BackendRequest, BearerJsonRequestHasTheTokenTheJsonFieldsAndTheTimeOut)
{
    const BackendRequest request = makeBearerJsonRequest(QUrl(QStringLiteral("https://h/api/voxlane")),
                                                         QStringLiteral("translation/realtime"), "POST",
                                                         QStringLiteral("tok.en.x"), "{}");
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.url(), QUrl(QStringLiteral("https://h/api/voxlane/translation/realtime")));
    EXPECT_EQ(request.request.rawHeaderList(),
              (QList<QByteArray>{"Authorization", "Accept", "Content-Type"}));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tok.en.x"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.request.transferTimeout(), 60000);
    EXPECT_EQ(request.request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              int(QNetworkRequest::SameOriginRedirectPolicy));
    EXPECT_EQ(request.body, QByteArray("{}"));
}

TEST(BackendRequest, ErrorEnvelopeIsReadByTheCodeRule)
{
    struct Case {
        const char *body;
        bool readWithRequiredCode;
        bool readWithOptionalCode;
        const char *code; // nullptr: none
        const char *message;
    };
    const Case cases[] = {
        {R"({"error":{"code":"EMAIL_EXISTS","message":"登録済みです"}})", true, true, "EMAIL_EXISTS", "登録済みです"},
        {R"({"error":{"message":"m"}})", false, true, nullptr, "m"},
        {R"({"error":{"code":null,"message":"m"}})", false, true, nullptr, "m"},
        {R"({"error":{"code":"X"}})", false, false, nullptr, nullptr},
        {R"({"error":{"code":7,"message":"m"}})", false, false, nullptr, nullptr},
        {R"({"error":{"code":"X","message":5}})", false, false, nullptr, nullptr},
        {R"({"error":"X"})", false, false, nullptr, nullptr},
        {R"({"code":"X","message":"m"})", false, false, nullptr, nullptr},
        {"<html><body>Bad Gateway</body></html>", false, false, nullptr, nullptr},
        {"", false, false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const auto required = decodeBackendErrorEnvelope(c.body, EnvelopeCodeRule::Required);
        const auto optional = decodeBackendErrorEnvelope(c.body, EnvelopeCodeRule::Optional);
        EXPECT_EQ(required.has_value(), c.readWithRequiredCode);
        ASSERT_EQ(optional.has_value(), c.readWithOptionalCode);
        if (optional) {
            EXPECT_EQ(optional->message, QString::fromUtf8(c.message));
            EXPECT_EQ(optional->code, c.code ? std::optional(QString::fromUtf8(c.code)) : std::nullopt);
        }
    }
}

class BackendRequestOverHttp : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(standin.start(false)); }

    BackendResponse send(const BackendRequest &request, const Clock &clock = Clock::system())
    {
        return awaitResult<BackendResponse>([&](auto done) {
            sendBackendRequest(network, request, &context, done, clock);
        });
    }

    BackendStandin standin;
    QNetworkAccessManager network;
    QObject context;
};

TEST_F(BackendRequestOverHttp, AnswersCarryStatusAndBodyWhateverTheStatus)
{
    standin.script({{"path", "/probe"}, {"status", 503}, {"text", "<html>busy</html>"}, {"contentType", "text/html"}});
    BackendResponse response = send(makeBearerJsonRequest(standin.baseUrl(), QStringLiteral("probe"), "GET", QStringLiteral("t")));
    ASSERT_TRUE(response.ok());
    EXPECT_TRUE(response->isHttp());
    EXPECT_EQ(response->statusCode, 503);
    EXPECT_EQ(response->body, QByteArray("<html>busy</html>"));

    standin.script({{"path", "/probe"}, {"status", 204}});
    response = send(makeBearerJsonRequest(standin.baseUrl(), QStringLiteral("probe"), "GET", QStringLiteral("t")));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->statusCode, 204);
    EXPECT_TRUE(response->isSuccessStatus());
    EXPECT_TRUE(response->body.isEmpty());
}

TEST_F(BackendRequestOverHttp, TransportFailuresArePassedOnAsNetworkErrors)
{
    // Nobody listens any more.
    const QUrl closed = standin.baseUrl();
    standin.stop();
    const BackendResponse refused = send(makeBackendRequest(closed, QStringLiteral("probe"), "GET"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().origin, SystemError::Origin::Network);
    EXPECT_EQ(refused.error().networkError, QNetworkReply::ConnectionRefusedError);

    // Tests run side by side: the stopped stand-in's port stays this test's, so that no server of
    // another test is handed it and answers what this test expects to be refused.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(closed.port()));
    const int bound = ::bind(other, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = errno;
    ::close(other);
    EXPECT_NE(bound, 0) << "another socket took the stopped stand-in's port";
    EXPECT_EQ(error, EADDRINUSE);
}

TEST_F(BackendRequestOverHttp, TheTimeOutComesFromTheClockAndIsNoCancellation)
{
    // The stand-in holds the answer back for 30 s of real time, long after the test has moved its
    // clock on; the 60 s time-out runs on the test's clock, from when the transfer starts.
    ManualClock clock;
    standin.script({{"path", "/slow"}, {"delaySeconds", 30}, {"json", QJsonObject()}});
    std::optional<BackendResponse> response;
    sendBackendRequest(network, makeBackendRequest(standin.baseUrl(), QStringLiteral("slow"), "GET"), &context,
                       [&](const BackendResponse &answer) { response = answer; }, clock);
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimers() == 1; }));
    clock.advance(kBackendRequestTimeout - std::chrono::milliseconds(1));
    processPendingEvents();
    EXPECT_FALSE(response.has_value());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    ASSERT_FALSE(response->ok());
    EXPECT_EQ(response->error().networkError, QNetworkReply::TimeoutError);
    EXPECT_EQ(response->error().description, backendTimeOutText());

    // A caller's abort stays a cancellation.
    standin.script({{"path", "/slow"}, {"delaySeconds", 2}, {"json", QJsonObject()}});
    const BackendResponse aborted = awaitResult<BackendResponse>([&](auto done) {
        QNetworkReply *reply = sendBackendRequest(network, makeBackendRequest(standin.baseUrl(), QStringLiteral("slow"), "POST"),
                                                  &context, done, clock);
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    ASSERT_FALSE(aborted.ok());
    EXPECT_EQ(aborted.error().networkError, QNetworkReply::OperationCanceledError);
}

TEST_F(BackendRequestOverHttp, OnlyRequestsThatReadAreSentAgainAfterALostAnswer)
{
    // The stand-in carries each request out and closes the connection without answering. Qt sends
    // a request again on a new connection then; only a GET may go twice.
    const struct {
        QByteArray method;
        QByteArray body;
        int timesSent;
    } cases[] = {{"POST", "{\"a\":1}", 1}, {"DELETE", {}, 1}, {"GET", {}, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        standin.reset();
        // A request before it, as when a connection was kept alive.
        const BackendResponse before = send(makeBackendRequest(standin.baseUrl(), QStringLiteral("before"), "GET"));
        EXPECT_TRUE(before.ok() && before->isHttp());
        standin.script({{"path", "/act"}, {"method", QString::fromLatin1(c.method)}, {"dropAfterHandling", true}});
        BackendRequest request = makeBackendRequest(standin.baseUrl(), QStringLiteral("act"), c.method);
        request.body = c.body;
        const BackendResponse response = send(request);
        const QList<QJsonObject> sent = standin.requests(QStringLiteral("/act"));
        EXPECT_EQ(sent.size(), c.timesSent);
        if (c.timesSent == 1) {
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error().networkError, QNetworkReply::RemoteHostClosedError);
            EXPECT_EQ(response.error().description, backendConnectionLostText());
            EXPECT_EQ(sent.value(0)[QStringLiteral("body")].toString().toUtf8(), c.body);
        } else {
            EXPECT_TRUE(response.ok() && response->isHttp()) << "the second GET is answered";
        }
    }
}

TEST_F(BackendRequestOverHttp, RedirectsStayWithinTheOrigin)
{
    BackendStandin elsewhere;
    ASSERT_TRUE(elsewhere.start(false));

    // Same origin: followed, with the token still on it. (A request that changes state sends its
    // body only once; Qt does not always let it be sent again after a redirect, see sendBackendRequest.)
    standin.script({{"path", "/probe"}, {"status", 307}, {"headers", QJsonObject{{"Location", "/landing"}}}, {"text", ""}});
    standin.script({{"path", "/landing"}, {"json", QJsonObject{{"ok", true}}}});
    const BackendResponse followed = send(makeBearerJsonRequest(standin.baseUrl(), QStringLiteral("probe"), "GET",
                                                                QStringLiteral("secret-token")));
    EXPECT_EQ(followed.ok() ? followed->statusCode : 0, 200);
    const auto landed = standin.requests(QStringLiteral("/landing"));
    ASSERT_EQ(landed.size(), 1);
    EXPECT_EQ(landed[0][QStringLiteral("headers")][QStringLiteral("authorization")].toString(), QStringLiteral("Bearer secret-token"));

    // Another origin: not followed, so neither the token nor the body reaches it.
    const QString target = elsewhere.baseUrl().toString() + QStringLiteral("steal");
    standin.script({{"path", "/probe"}, {"status", 307}, {"headers", QJsonObject{{"Location", target}}}, {"text", ""}});
    const BackendResponse refused = send(makeBearerJsonRequest(standin.baseUrl(), QStringLiteral("probe"), "POST",
                                                               QStringLiteral("secret-token"), "{\"a\":1}"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().networkError, QNetworkReply::InsecureRedirectError);
    EXPECT_TRUE(elsewhere.log().isEmpty());

    // The same holds for another port on the same host, and for "localhost" in place of 127.0.0.1.
    const QString otherName = QStringLiteral("http://localhost:%1/steal").arg(standin.port());
    standin.script({{"path", "/probe"}, {"status", 302}, {"headers", QJsonObject{{"Location", otherName}}}, {"text", ""}});
    const BackendResponse refusedByName = send(makeBearerJsonRequest(standin.baseUrl(), QStringLiteral("probe"), "GET",
                                                                     QStringLiteral("secret-token")));
    ASSERT_FALSE(refusedByName.ok());
    EXPECT_TRUE(standin.requests(QStringLiteral("/steal")).isEmpty());
}

TEST_F(BackendRequestOverHttp, DestroyingTheContextDropsTheCallbackAndAbortsTheTransfer)
{
    standin.script({{"path", "/slow"}, {"delaySeconds", 1}, {"json", QJsonObject()}});
    bool called = false;
    auto context = std::make_unique<QObject>();
    QPointer<QNetworkReply> reply = sendBackendRequest(network, makeBackendRequest(standin.baseUrl(), QStringLiteral("slow"), "GET"),
                                                       context.get(), [&](const BackendResponse &) { called = true; });
    context.reset();
    EXPECT_TRUE(waitUntil([&] { return reply.isNull(); }));
    EXPECT_FALSE(called);
}

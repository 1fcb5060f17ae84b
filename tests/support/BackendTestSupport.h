#pragma once

// Helpers of the backend tests: a Qt event loop, waiting on it, and the backend stand-in with its
// control endpoints (request log, scripted answers, shared state).

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "StandinProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace voxlane::test {

// Starts an asynchronous operation with a completion callback and waits for its result:
//   auto r = awaitResult<AuthenticationResult<AccountSession>>([&](auto done) { auth.login(e, p, done); });
template <typename Result, typename Start>
Result awaitResult(Start start, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    std::optional<Result> result;
    start([&result](Result value) { result.emplace(std::move(value)); });
    if (!waitUntil([&] { return result.has_value(); }, limit)) {
        ADD_FAILURE() << "the operation did not finish in time";
        std::abort();
    }
    return std::move(*result);
}

// As awaitResult, for an operation that waits on `clock` (a time-out): once the operation has
// started a timer on the clock, moves the clock forward by `by`, then waits for the result.
template <typename Result, typename Start>
Result awaitResultAfter(ManualClock &clock, std::chrono::milliseconds by, Start start)
{
    std::optional<Result> result;
    start([&result](Result value) { result.emplace(std::move(value)); });
    if (!waitUntil([&] { return result.has_value() || clock.activeTimers() > 0; })) {
        ADD_FAILURE() << "the operation started no wait on the clock";
        std::abort();
    }
    clock.advance(by);
    if (!waitUntil([&] { return result.has_value(); })) {
        ADD_FAILURE() << "the operation did not finish in time";
        std::abort();
    }
    return std::move(*result);
}

// The own backend's stand-in on a loopback port, reached by the clients through
// VOXLANE_API_BASE_URL like in the real program.
class BackendStandin
{
public:
    // Starts the stand-in; with setEnvironment the process's VOXLANE_API_BASE_URL points at it.
    bool start(bool setEnvironment = true)
    {
        coreApplication();
        // A generous start-up time: the machine may be busy with builds and other test processes.
        if (!m_process.start(QStringLiteral("tools/backend-standin/backend_standin.py"), {}, 30000)) {
            ADD_FAILURE() << m_process.errorText().toStdString();
            return false;
        }
        if (setEnvironment)
            qputenv("VOXLANE_API_BASE_URL", baseUrl().toString().toUtf8());
        return true;
    }
    void stop() { m_process.stop(); }
    QUrl baseUrl() const { return m_process.baseUrl(); }
    quint16 port() const { return m_process.port(); }

    // Every request the stand-in has seen: [{method, path, query, headers, body}].
    QJsonArray log() { return call("GET", "/__standin/log").array(); }
    // Requests whose path is `path`, in order.
    QList<QJsonObject> requests(const QString &path)
    {
        QList<QJsonObject> found;
        for (const QJsonValue &entry : log()) {
            if (entry[QStringLiteral("path")].toString() == path)
                found.append(entry.toObject());
        }
        return found;
    }
    // The next `times` requests matching method and path get this answer (see the stand-in's docs).
    void script(const QJsonObject &answer) { call("POST", "/__standin/script", answer); }
    // Lets the answers scripted with {"hold": name} go out (they wait until then).
    void release(const QString &hold) { call("POST", "/__standin/release", QJsonObject{{QStringLiteral("hold"), hold}}); }
    void reset() { call("POST", "/__standin/reset", QJsonObject()); }
    QJsonObject state() { return call("GET", "/__standin/state").object(); }
    void mergeState(const QJsonObject &state) { call("POST", "/__standin/state", state); }

private:
    QJsonDocument call(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &body = {})
    {
        QNetworkRequest request(baseUrl().resolved(QUrl(path)));
        request.setRawHeader("Content-Type", "application/json");
        QNetworkReply *reply = body ? m_network.sendCustomRequest(request, method, QJsonDocument(*body).toJson())
                                    : m_network.sendCustomRequest(request, method);
        waitUntil([reply] { return reply->isFinished(); });
        const QByteArray data = reply->readAll();
        reply->deleteLater();
        return QJsonDocument::fromJson(data);
    }

    struct ApplicationFirst {
        ApplicationFirst() { coreApplication(); }
    } m_application; // the event loop exists before the members below
    StandinProcess m_process;
    QNetworkAccessManager m_network;
};

// The JSON body of a logged request.
inline QJsonObject loggedJsonBody(const QJsonObject &entry)
{
    return QJsonDocument::fromJson(entry[QStringLiteral("body")].toString().toUtf8()).object();
}

// An access token shaped like the backend's (a JSON Web Token whose payload names the account in
// "sub"), base64url without padding.
inline QString makeAccessToken(const QString &account)
{
    const auto segment = [](const QJsonObject &object) {
        return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return segment({{QStringLiteral("alg"), QStringLiteral("none")}}) + QLatin1Char('.')
        + segment({{QStringLiteral("sub"), account}, {QStringLiteral("n"), QUuid::createUuid().toString()}})
        + QStringLiteral(".signature");
}

// Scripted answers for BackendStandin::script (add "path" or "pathRegex", and "method").
inline QJsonObject jsonAnswer(int status, const QJsonValue &json)
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("json"), json}};
}
inline QJsonObject textAnswer(int status, const char *text, const char *contentType = nullptr)
{
    QJsonObject answer{{QStringLiteral("status"), status}, {QStringLiteral("text"), QString::fromUtf8(text)}};
    if (contentType)
        answer.insert(QStringLiteral("contentType"), QString::fromUtf8(contentType));
    return answer;
}
inline QJsonObject statusAnswer(int status)
{
    return {{QStringLiteral("status"), status}};
}
// The backend's error envelope.
inline QJsonObject envelope(const char *code, const char *message)
{
    return {{QStringLiteral("error"),
             QJsonObject{{QStringLiteral("code"), QString::fromUtf8(code)}, {QStringLiteral("message"), QString::fromUtf8(message)}}}};
}

} // namespace voxlane::test

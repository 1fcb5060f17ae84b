#include "BackendRequest.h"

#include "BackendBaseURL.h"

#include "model/ClockTimer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace voxlane {

BackendRequest makeBackendRequest(const QUrl &baseURL, const QString &path, const QByteArray &method)
{
    BackendRequest result;
    result.method = method;
    result.request.setUrl(backendEndpointURL(baseURL, path));
    result.request.setTransferTimeout(int(kBackendRequestTimeout.count()));
    result.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return result;
}

void setBearerToken(BackendRequest &request, const QString &accessToken)
{
    request.request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
}

BackendRequest makeBearerJsonRequest(const QUrl &baseURL, const QString &path, const QByteArray &method,
                                     const QString &accessToken, const QByteArray &body)
{
    BackendRequest result = makeBackendRequest(baseURL, path, method);
    setBearerToken(result, accessToken);
    result.request.setRawHeader("Accept", "application/json");
    result.request.setRawHeader("Content-Type", "application/json");
    result.body = body;
    return result;
}

namespace {

// Errors of the transfer itself, as opposed to those Qt derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error <= QNetworkReply::UnknownProxyError;
}

BackendResponse responseOf(QNetworkReply *reply, bool timedOut)
{
    if (timedOut)
        return SystemError::network(QNetworkReply::TimeoutError, backendTimeOutText());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::ContentReSendError && !status.isValid()) {
        // The connection closed before any answer, and the body refused to be sent a second time.
        return SystemError::network(QNetworkReply::RemoteHostClosedError, backendConnectionLostText());
    }
    if (isTransportError(error) || (!status.isValid() && error != QNetworkReply::NoError))
        return SystemError::network(error, reply->errorString());
    return BackendAnswer{status.isValid() ? status.toInt() : 0, reply->readAll()};
}

// The body of a request that changes state on the backend, handed to Qt only once. When a
// connection closes before the answer, Qt sends the request again on a new connection, silently;
// before that it rewinds the body, and this body refuses to be rewound unless the server has
// answered (a redirect, which the server asked for). The reply then fails with
// ContentReSendError, so the client learns that the request may have been carried out.
// Qt 6.4 does not always let such a body be sent again after a same-origin redirect either; the
// request then fails with an error rather than risk a second send.
// Used on the thread of the network access manager, like the reply.
class SingleSendBody final : public QIODevice
{
public:
    explicit SingleSendBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    void setReply(QNetworkReply *reply) { m_reply = reply; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override
    {
        const bool answered = m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        return answered && QIODevice::reset();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_data.size() - pos());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    QPointer<QNetworkReply> m_reply;
};

bool changesState(const QByteArray &method)
{
    return method != "GET" && method != "HEAD";
}

} // namespace

QString backendTimeOutText()
{
    return QStringLiteral("サーバーへの要求がタイムアウトしました。");
}

QString backendConnectionLostText()
{
    return QStringLiteral("応答を受け取る前にサーバーとの接続が切れました。要求が処理されたかどうかは分かりません。");
}

QNetworkReply *sendBackendRequest(QNetworkAccessManager &network, const BackendRequest &request,
                                  QObject *context, std::function<void(const BackendResponse &)> done,
                                  const Clock &clock)
{
    QNetworkRequest prepared = request.request;
    const auto nominal = std::chrono::milliseconds(prepared.transferTimeout());
    // The time-out is kept here rather than by Qt, whose time-out looks like a cancellation.
    prepared.setTransferTimeout(0);
    // A request built elsewhere still never follows a redirect to another origin.
    prepared.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    QNetworkReply *reply = nullptr;
    if (changesState(request.method)) {
        auto *body = new SingleSendBody(request.body);
        prepared.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        // Read from the body as it is sent, so that Qt keeps no copy of its own to send again.
        prepared.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply = network.sendCustomRequest(prepared, request.method, body);
        body->setParent(reply);
        body->setReply(reply);
    } else {
        reply = request.body.isEmpty() ? network.sendCustomRequest(prepared, request.method)
                                       : network.sendCustomRequest(prepared, request.method, request.body);
    }

    auto timedOut = std::make_shared<bool>(false);
    if (nominal.count() > 0)
        abortOnTransferTimeout(reply, nominal, clock, [timedOut] { *timedOut = true; });

    QPointer<QNetworkReply> guard(reply);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, timedOut, done = std::move(done)] {
        const BackendResponse response = responseOf(reply, *timedOut);
        reply->deleteLater();
        done(response);
    });
    QObject::connect(context, &QObject::destroyed, reply, [guard] {
        if (!guard)
            return;
        // The context is being destroyed: nothing may reach it, not even the finish of the abort.
        guard->disconnect();
        if (guard->isRunning())
            guard->abort();
        guard->deleteLater();
    });
    return reply;
}

void abortOnTransferTimeout(QNetworkReply *reply, std::chrono::milliseconds timeout, const Clock &clock,
                            std::function<void()> timedOut)
{
    // Like Qt's transfer time-out: started when the event loop starts the transfer (work the
    // caller does before returning to the loop does not count), restarted whenever data moves.
    ClockTimer *timer = clock.createTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeout);
    const auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &ClockTimer::stop);
    QObject::connect(timer, &ClockTimer::timeout, reply, [reply, timedOut = std::move(timedOut)] {
        if (timedOut)
            timedOut();
        reply->abort();
    });
    QMetaObject::invokeMethod(
        timer, [timer, reply] {
            if (reply->isRunning())
                timer->start();
        },
        Qt::QueuedConnection);
}

SystemError withTimeOutText(const SystemError &error, const QString &timeOutText)
{
    if (error.origin != SystemError::Origin::Network || error.networkError != QNetworkReply::TimeoutError)
        return error;
    return SystemError::network(error.networkError, timeOutText);
}

std::optional<BackendErrorEnvelope> decodeBackendErrorEnvelope(const QByteArray &body, EnvelopeCodeRule codeRule)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonObject fields = error.toObject();
    const QJsonValue message = fields.value(QStringLiteral("message"));
    const QJsonValue code = fields.value(QStringLiteral("code"));
    if (!message.isString())
        return std::nullopt;
    BackendErrorEnvelope envelope;
    envelope.message = message.toString();
    if (code.isString())
        envelope.code = code.toString();
    else if (codeRule == EnvelopeCodeRule::Required || !(code.isUndefined() || code.isNull()))
        return std::nullopt;
    return envelope;
}

} // namespace voxlane

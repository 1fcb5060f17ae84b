#include "BackendRequest.h"

#include "BackendBaseURL.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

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

BackendResponse responseOf(QNetworkReply *reply)
{
    BackendResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportError(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
        response.transportError = SystemError::network(error, reply->errorString());
        return response;
    }
    response.statusCode = status.isValid() ? status.toInt() : 0;
    response.body = reply->readAll();
    return response;
}

} // namespace

QNetworkReply *sendBackendRequest(QNetworkAccessManager &network, const BackendRequest &request,
                                  QObject *context, std::function<void(const BackendResponse &)> done,
                                  const Clock &clock)
{
    QNetworkRequest prepared = request.request;
    const auto nominal = std::chrono::milliseconds(prepared.transferTimeout());
    prepared.setTransferTimeout(int(clock.wait(nominal).count()));
    // A request built elsewhere still never follows a redirect to another origin.
    prepared.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    QNetworkReply *reply = request.body.isEmpty()
        ? network.sendCustomRequest(prepared, request.method)
        : network.sendCustomRequest(prepared, request.method, request.body);
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        const BackendResponse response = responseOf(reply);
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

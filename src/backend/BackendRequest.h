#pragma once

#include "BackendResult.h"
#include "model/Clock.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace voxlane {

// Every own-backend request has this transfer time-out (nominal; the sender scales it through the
// Clock, so tests can shorten it).
inline constexpr std::chrono::milliseconds kBackendRequestTimeout{60000};

// One request to the own backend, ready to send: method, URL, header fields (sent in the order they
// were set), time-out and body. A plain value; any thread.
struct BackendRequest {
    QByteArray method;       // "GET", "POST", "DELETE"
    QNetworkRequest request; // URL, header fields, time-out, cache and redirect policy
    QByteArray body;         // sent only when not empty

    QUrl url() const { return request.url(); }
    QByteArray header(const QByteArray &name) const { return request.rawHeader(name); }
};

// A request to baseURL + path (appended as path components, see backendEndpointURL) with the 60 s
// time-out, the protocol's default cache policy and no header fields yet. Redirects are followed only
// within the same origin (scheme, host and port), so a redirect can never carry the bearer token, a
// password or a body to another server; a redirect elsewhere fails as a network error.
BackendRequest makeBackendRequest(const QUrl &baseURL, const QString &path, const QByteArray &method);

// Adds "Authorization: Bearer <token>".
void setBearerToken(BackendRequest &request, const QString &accessToken);

// The usual form of an authorised JSON request: "Authorization: Bearer <token>", then "Accept" and
// "Content-Type" "application/json", and the body (may be empty).
BackendRequest makeBearerJsonRequest(const QUrl &baseURL, const QString &path, const QByteArray &method,
                                     const QString &accessToken, const QByteArray &body = {});

// The answer that came back for one request, whatever its status.
struct BackendAnswer {
    int statusCode = 0; // the HTTP status; 0 when the answer was not HTTP
    QByteArray body;

    bool isHttp() const { return statusCode != 0; }
    bool isSuccessStatus() const { return statusCode >= 200 && statusCode <= 299; }
};

// The raw answer to one request, or the error of the transfer itself.
using BackendResponse = Result<BackendAnswer, SystemError>;

// Sends a request through `network` and calls `done` once with the answer, on the thread that owns
// `network` (which must be the calling thread), from the event loop. The time-out is the
// request's nominal transfer time-out on `clock` without data moving; it ends the request with a
// TimeoutError carrying backendTimeOutText(). The callback is dropped when `context` is destroyed
// first; the transfer is then aborted. Returns the reply (owned by `network`, deleted after `done`),
// so that a caller can abort() it; `done` then receives an OperationCanceledError.
//
// A request other than GET and HEAD is never sent a second time behind the caller's back: when
// the connection closes before the answer (also a kept-alive one that the server closed just as
// the request went out), `done` receives a RemoteHostClosedError carrying
// backendConnectionLostText(), as the backend may have carried the request out. A redirect within
// the origin, which the server asks for, is followed.
QNetworkReply *sendBackendRequest(QNetworkAccessManager &network, const BackendRequest &request,
                                  QObject *context, std::function<void(const BackendResponse &)> done,
                                  const Clock &clock = Clock::system());

// Aborts `reply` once `timeout` has passed on `clock` without data moving, as Qt's transfer
// time-out does (which callers leave off, so that the clock drives this one): counted from when
// the event loop starts the transfer, restarted whenever data moves. `timedOut`, if given, is
// called just before the abort.
void abortOnTransferTimeout(QNetworkReply *reply, std::chrono::milliseconds timeout, const Clock &clock,
                            std::function<void()> timedOut = {});

// The texts of a time-out and of a connection lost before the answer, as sendBackendRequest gives
// them. Each client replaces the time-out text by its own (withTimeOutText).
QString backendTimeOutText();
QString backendConnectionLostText();

// `error`, with `timeOutText` as its description when it is a time-out.
SystemError withTimeOutText(const SystemError &error, const QString &timeOutText);

// The backend's error body {"error": {"code": ..., "message": ...}}.
struct BackendErrorEnvelope {
    std::optional<QString> code; // as the backend sent it, case kept
    QString message;
    bool operator==(const BackendErrorEnvelope &) const = default;
};

// Whether an envelope without a string "code" still counts as an envelope. The account requests
// require it; usage time and translation take it as optional (null or missing).
enum class EnvelopeCodeRule { Required, Optional };

// Reads an error body. nullopt when it is not JSON, lacks "error" or a string "message", or has a
// "code" of the wrong type (or none, when the rule requires it). Pure.
std::optional<BackendErrorEnvelope> decodeBackendErrorEnvelope(const QByteArray &body, EnvelopeCodeRule codeRule);

} // namespace voxlane

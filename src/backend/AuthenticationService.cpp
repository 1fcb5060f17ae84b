/*
 * Sends the account requests and turns their answers into typed results. Each POST operation only
 * names a path and its fields; send builds the request with makeRequest, passes it to
 * sendBackendRequest and reads the answer with interpretAnswer for the record type. deleteAccount
 * runs beside this with its own request and reading, since it carries a bearer token instead of a
 * body and its success holds no record. Both readings begin with failureOf, so transfer, non-HTTP
 * and status failures are sorted out before a body is decoded as a record.
 */
#include "AuthenticationService.h"

#include "model/StoredJson.h"

#include <QJsonObject>

namespace voxlane {

// The network manager and the clock are held by reference, so both must outlive the service.
AuthenticationService::AuthenticationService(QUrl baseURL, QNetworkAccessManager &network, QString appVersion,
                                             const Clock &clock, QObject *parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_network(network), m_appVersion(std::move(appVersion)),
      m_clock(clock)
{
}

QString AuthenticationService::appVersionString()
{
    const QString version = QStringLiteral(VOXLANE_VERSION_STRING);
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

BackendRequest AuthenticationService::makeRequest(const QString &path, const QMap<QString, QString> &body) const
{
    BackendRequest request = makeBackendRequest(m_baseURL, path, "POST");
    request.request.setRawHeader("X-Voxlane-Platform", "macos");
    request.request.setRawHeader("X-Voxlane-Version", m_appVersion.toUtf8());
    request.request.setRawHeader("Content-Type", "application/json");
    request.request.setRawHeader("Accept", "application/json");
    QJsonObject object;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        object.insert(it.key(), it.value());
    // The object holds nothing but strings, which is why the result is taken without a check.
    request.body = writeStoredJson(object, StoredJsonStyle::Compact).value();
    return request;
}

// No account id is sent: the access token alone tells the backend which account is meant.
BackendRequest AuthenticationService::makeDeleteAccountRequest(const QString &accessToken) const
{
    BackendRequest request = makeBackendRequest(m_baseURL, QStringLiteral("me"), "DELETE");
    setBearerToken(request, accessToken);
    request.request.setRawHeader("Accept", "application/json");
    return request;
}

// nullopt means "go on and decode the body"; a value is the finished failure. The monostate is
// only a carrier, which interpretAnswer rewraps for its record type. The order of the tests
// matters, because the status may be read only once there is a response and it is HTTP.
std::optional<AuthenticationResult<std::monostate>> AuthenticationService::failureOf(const BackendResponse &response,
                                                                                    const QString &unreadableMessage)
{
    if (!response)
        return AuthenticationResult<std::monostate>(
            withTimeOutText(response.error(), QStringLiteral("認証サーバーへの要求がタイムアウトしました。")));
    if (!response->isHttp())
        return AuthenticationResult<std::monostate>(AuthenticationError::invalidResponse());
    if (response->isSuccessStatus())
        return std::nullopt;
    // Any other status, 1xx and 3xx included; the status itself is not kept.
    if (const auto envelope = decodeBackendErrorEnvelope(response->body, EnvelopeCodeRule::Required))
        return AuthenticationResult<std::monostate>(AuthenticationError::server(envelope->code, envelope->message));
    return AuthenticationResult<std::monostate>(AuthenticationError::server(std::nullopt, unreadableMessage));
}

AuthenticationResult<std::monostate> AuthenticationService::interpretDeletionAnswer(const BackendResponse &response)
{
    if (auto failure = failureOf(response, QStringLiteral("アカウントを削除できませんでした。")))
        return *failure;
    const auto answer = decodeJsonRecord<AccountDeletionResponse>(response->body);
    // A 2xx answer {"deleted": false} gets past failureOf and decodes, but must not count as
    // success, or the caller would treat an existing account as gone.
    if (!answer || !answer->deleted)
        return AuthenticationError::invalidResponse();
    return std::monostate();
}

template <typename Record>
void AuthenticationService::send(const QString &path, const QMap<QString, QString> &body, Callback<Record> done)
{
    // The request outlives this call, so done is moved into the lambda. The lambda captures
    // nothing else: interpretAnswer is static and reads no member.
    sendBackendRequest(m_network, makeRequest(path, body), this,
                       [done = std::move(done)](const BackendResponse &response) {
                           done(interpretAnswer<Record>(response));
                       },
                       m_clock);
}

void AuthenticationService::login(const QString &email, const QString &password, Callback<AccountSession> done)
{
    send<AccountSession>(QStringLiteral("auth/login"),
                         {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, std::move(done));
}

void AuthenticationService::registerAccount(const QString &email, const QString &password,
                                            Callback<AccountRegistration> done)
{
    // AccountRegistration carries no tokens, so the caller gets a session only from a later step,
    // such as login or a verifyEmail answer that brings them.
    send<AccountRegistration>(QStringLiteral("auth/register"),
                              {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
                              std::move(done));
}

void AuthenticationService::verifyEmail(const QString &email, const QString &code,
                                        Callback<EmailVerificationResponse> done)
{
    send<EmailVerificationResponse>(QStringLiteral("auth/verify-email"),
                                    {{QStringLiteral("email"), email}, {QStringLiteral("code"), code}},
                                    std::move(done));
}

void AuthenticationService::resendVerification(const QString &email, const QString &password,
                                               Callback<VerificationResendResponse> done)
{
    send<VerificationResendResponse>(QStringLiteral("auth/verification/resend"),
                                     {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
                                     std::move(done));
}

void AuthenticationService::requestPasswordReset(const QString &email, Callback<PasswordResetResponse> done)
{
    send<PasswordResetResponse>(QStringLiteral("auth/password-reset"), {{QStringLiteral("email"), email}},
                                std::move(done));
}

void AuthenticationService::refreshSession(const QString &refreshToken, Callback<AccountSession> done)
{
    // The answer must be a complete AccountSession; a 2xx without refreshToken or user is reported
    // as InvalidResponse.
    send<AccountSession>(QStringLiteral("auth/refresh"), {{QStringLiteral("refreshToken"), refreshToken}},
                         std::move(done));
}

void AuthenticationService::deleteAccount(const QString &accessToken, Callback<std::monostate> done)
{
    // Only the backend is addressed here. The stored keychain items stay until the caller clears
    // them.
    sendBackendRequest(m_network, makeDeleteAccountRequest(accessToken), this,
                       [done = std::move(done)](const BackendResponse &response) {
                           done(interpretDeletionAnswer(response));
                       },
                       m_clock);
}

} // namespace voxlane

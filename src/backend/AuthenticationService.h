#pragma once

#include "AccountRecords.h"
#include "AuthenticationError.h"
#include "BackendJson.h"
#include "BackendRequest.h"

#include <QMap>
#include <QObject>
#include <QUrl>

#include <functional>
#include <variant>

class QNetworkAccessManager;

namespace voxlane {

// The client of the own backend's account endpoints: sign-in, registration, e-mail verification,
// resending the verification code, password reset, token refresh and account deletion. Each
// operation is one request; the result arrives once through the callback, from the event loop of
// the thread that owns the service and its network manager (the main thread in the program).
// Arguments are sent exactly as given. It keeps nothing between calls and never retries; tokens
// are kept by the callers (AccountKeychainStore for the refresh token and the account).
//
// Answers: 2xx decodes the expected record (else InvalidResponse); any other status reads the error
// envelope {"error": {"code", "message"}} into Server (both keys required; an unreadable body gives
// Server without code and "認証サーバーへ接続できませんでした。", for deletion
// "アカウントを削除できませんでした。"); transfer failures pass on as SystemError.
class AuthenticationService : public QObject
{
    Q_OBJECT

public:
    template <typename Value>
    using Callback = std::function<void(AuthenticationResult<Value>)>;

    AuthenticationService(QUrl baseURL, QNetworkAccessManager &network, QString appVersion,
                          const Clock &clock = Clock::system(), QObject *parent = nullptr);

    // The application's version for X-Voxlane-Version: the version of this build (the project
    // version in CMakeLists.txt), or "0.0.0" when the build names none.
    static QString appVersionString();

    QUrl baseURL() const { return m_baseURL; }
    QString appVersion() const { return m_appVersion; }

    void login(const QString &email, const QString &password, Callback<AccountSession> done);
    // ("register" is a C++ keyword.)
    void registerAccount(const QString &email, const QString &password, Callback<AccountRegistration> done);
    void verifyEmail(const QString &email, const QString &code, Callback<EmailVerificationResponse> done);
    void resendVerification(const QString &email, const QString &password, Callback<VerificationResendResponse> done);
    void requestPasswordReset(const QString &email, Callback<PasswordResetResponse> done);
    void refreshSession(const QString &refreshToken, Callback<AccountSession> done);
    // Succeeds only on a 2xx answer {"deleted": true}.
    void deleteAccount(const QString &accessToken, Callback<std::monostate> done);

    // The POST request of an account operation: header fields X-Voxlane-Platform "macos" (the
    // backend expects this value on every platform), X-Voxlane-Version, Content-Type and Accept
    // "application/json", in this order; the body a compact JSON object of the string values. Pure.
    BackendRequest makeRequest(const QString &path, const QMap<QString, QString> &body) const;
    // DELETE "me" with Authorization "Bearer <token>" and Accept "application/json" only. Pure.
    BackendRequest makeDeleteAccountRequest(const QString &accessToken) const;

    // The reading of an answer to an account POST, and to the deletion. Pure.
    template <typename Record>
    static AuthenticationResult<Record> interpretAnswer(const BackendResponse &response);
    static AuthenticationResult<std::monostate> interpretDeletionAnswer(const BackendResponse &response);

private:
    template <typename Record>
    void send(const QString &path, const QMap<QString, QString> &body, Callback<Record> done);

    // A failure that is not a 2xx answer, or nullopt for a 2xx HTTP answer.
    static std::optional<AuthenticationResult<std::monostate>> failureOf(const BackendResponse &response,
                                                                       const QString &unreadableMessage);

    const QUrl m_baseURL;
    QNetworkAccessManager &m_network;
    const QString m_appVersion;
    const Clock &m_clock;
};

template <typename Record>
AuthenticationResult<Record> AuthenticationService::interpretAnswer(const BackendResponse &response)
{
    if (auto failure = failureOf(response, QStringLiteral("認証サーバーへ接続できませんでした。")))
        return failure->template failure<Record>();
    if (auto record = decodeJsonRecord<Record>(response->body))
        return std::move(*record);
    return AuthenticationError::invalidResponse();
}

} // namespace voxlane

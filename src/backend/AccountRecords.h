#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace voxlane {

// The values exchanged with the own backend's account endpoints. Each is coded as a JSON object
// whose keys are the field names; fromJson gives nullopt when a required key is missing or of the
// wrong type, or an optional key (missing or null allowed) has the wrong type. Unknown keys are
// ignored; toJson leaves absent optional fields out. Plain values; any thread.

// The signed-in account; also kept in the keychain item "account-user".
struct AccountUser {
    std::optional<bool> isCorporate;
    QString id;
    QString email;
    bool emailVerified = false;

    static std::optional<AccountUser> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    // The compact JSON text stored in the keychain.
    QByteArray toJsonBytes() const;
    bool operator==(const AccountUser &) const = default;
};

// The answer of sign-in and refresh.
struct AccountSession {
    QString accessToken;
    QString refreshToken;
    qint64 expiresIn = 0; // seconds of validity, counted from receipt
    AccountUser user;

    static std::optional<AccountSession> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const AccountSession &) const = default;
};

struct AccountRegistration {
    AccountUser user;
    bool verificationRequired = false;

    static std::optional<AccountRegistration> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const AccountRegistration &) const = default;
};

struct EmailVerificationResponse {
    bool verified = false;
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<qint64> expiresIn;
    std::optional<AccountUser> user;

    static std::optional<EmailVerificationResponse> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const EmailVerificationResponse &) const = default;
};

struct VerificationResendResponse {
    bool verificationRequired = false;

    static std::optional<VerificationResendResponse> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const VerificationResendResponse &) const = default;
};

struct PasswordResetResponse {
    QString message; // a text for the user

    static std::optional<PasswordResetResponse> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const PasswordResetResponse &) const = default;
};

struct AccountDeletionResponse {
    bool deleted = false;

    static std::optional<AccountDeletionResponse> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const AccountDeletionResponse &) const = default;
};

// The e-mail address whose verification code the user still has to enter; kept in the keychain
// item "pending-email-verification". `createdAt` is coded as a JSON number: seconds (with fraction)
// since 2001-01-01 00:00:00 UTC.
struct PendingEmailVerification {
    QString email;
    QDateTime createdAt;

    static std::optional<PendingEmailVerification> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
    bool operator==(const PendingEmailVerification &) const = default;
};

} // namespace voxlane

/*
 * Converts the account values to and from JSON objects. Each fromJson pulls its fields through one
 * JsonFieldReader, which gathers the failures, and asks ok() once the reads are done, so a
 * half-filled record never leaves the function. Session, registration and verification answers
 * nest an AccountUser through its own converters, so a change to the user's keys reaches them as
 * well. The records kept in the keychain go one step further, from object to compact text.
 */
#include "AccountRecords.h"

#include "BackendJson.h"
#include "model/StoredJson.h"

#include <cmath>

namespace voxlane {

namespace {

// The zero point of createdAt. The static is built on first use, and the language makes that
// initialisation thread-safe, so the converters stay usable from any thread.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

QByteArray compact(const QJsonObject &object)
{
    // Only strings, booleans, integers and finite dates are written, so this cannot fail.
    return writeStoredJson(object, StoredJsonStyle::Compact).value();
}

// An empty optional adds no key at all rather than a null. The contained value must convert to a
// QJsonValue, which is why EmailVerificationResponse inserts its nested user by hand.
void insertOptional(QJsonObject &object, const QString &key, const auto &value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

std::optional<AccountUser> AccountUser::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    AccountUser user;
    // Absent and false stay distinct: {"isCorporate": false} is written back by toJson, while a
    // missing or null key reads as nullopt and leaves no key behind.
    user.isCorporate = read.optionalBoolean(u"isCorporate");
    user.id = read.string(u"id");
    user.email = read.string(u"email");
    user.emailVerified = read.boolean(u"emailVerified");
    return read.ok() ? std::optional(user) : std::nullopt;
}

QJsonObject AccountUser::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("emailVerified"), emailVerified}};
    insertOptional(object, QStringLiteral("isCorporate"), isCorporate);
    return object;
}

QByteArray AccountUser::toJsonBytes() const
{
    return compact(toJson());
}

std::optional<AccountSession> AccountSession::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    AccountSession session;
    session.accessToken = read.string(u"accessToken");
    session.refreshToken = read.string(u"refreshToken");
    session.expiresIn = read.integer(u"expiresIn");
    const auto user = AccountUser::fromJson(read.object(u"user"));
    // Both tests are needed: read.ok() covers the keys of this level, while the nested decoder has
    // a reader of its own whose failures show only as nullopt.
    if (!read.ok() || !user)
        return std::nullopt;
    session.user = *user;
    return session;
}

QJsonObject AccountSession::toJson() const
{
    return {{QStringLiteral("accessToken"), accessToken},
            {QStringLiteral("refreshToken"), refreshToken},
            {QStringLiteral("expiresIn"), expiresIn},
            {QStringLiteral("user"), user.toJson()}};
}

std::optional<AccountRegistration> AccountRegistration::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    AccountRegistration registration;
    const auto user = AccountUser::fromJson(read.object(u"user"));
    registration.verificationRequired = read.boolean(u"verificationRequired");
    if (!read.ok() || !user)
        return std::nullopt;
    registration.user = *user;
    return registration;
}

QJsonObject AccountRegistration::toJson() const
{
    return {{QStringLiteral("user"), user.toJson()}, {QStringLiteral("verificationRequired"), verificationRequired}};
}

std::optional<EmailVerificationResponse> EmailVerificationResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    EmailVerificationResponse response;
    response.verified = read.boolean(u"verified");
    // The optional fields are checked one by one for their type only. Whether the tokens come
    // together, or fit the value of verified, is left to the caller.
    response.accessToken = read.optionalString(u"accessToken");
    response.refreshToken = read.optionalString(u"refreshToken");
    response.expiresIn = read.optionalInteger(u"expiresIn");
    if (const auto user = read.optionalObject(u"user")) {
        response.user = AccountUser::fromJson(*user);
        // A missing user is fine, but one that is present and does not decode must reject the
        // whole answer. This reader knows nothing of the nested failure, so it is recorded here;
        // otherwise {"verified": true, "user": {}} would pass as an answer without a user.
        if (!response.user)
            read.fail();
    }
    return read.ok() ? std::optional(response) : std::nullopt;
}

QJsonObject EmailVerificationResponse::toJson() const
{
    QJsonObject object{{QStringLiteral("verified"), verified}};
    insertOptional(object, QStringLiteral("accessToken"), accessToken);
    insertOptional(object, QStringLiteral("refreshToken"), refreshToken);
    insertOptional(object, QStringLiteral("expiresIn"), expiresIn);
    if (user)
        object.insert(QStringLiteral("user"), user->toJson());
    return object;
}

std::optional<VerificationResendResponse> VerificationResendResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    VerificationResendResponse response;
    response.verificationRequired = read.boolean(u"verificationRequired");
    return read.ok() ? std::optional(response) : std::nullopt;
}

QJsonObject VerificationResendResponse::toJson() const
{
    return {{QStringLiteral("verificationRequired"), verificationRequired}};
}

std::optional<PasswordResetResponse> PasswordResetResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    PasswordResetResponse response;
    response.message = read.string(u"message");
    return read.ok() ? std::optional(response) : std::nullopt;
}

QJsonObject PasswordResetResponse::toJson() const
{
    return {{QStringLiteral("message"), message}};
}

std::optional<AccountDeletionResponse> AccountDeletionResponse::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    AccountDeletionResponse response;
    // A false value decodes too; AuthenticationService::interpretDeletionAnswer is what turns it
    // into an InvalidResponse.
    response.deleted = read.boolean(u"deleted");
    return read.ok() ? std::optional(response) : std::nullopt;
}

QJsonObject AccountDeletionResponse::toJson() const
{
    return {{QStringLiteral("deleted"), deleted}};
}

std::optional<PendingEmailVerification> PendingEmailVerification::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    PendingEmailVerification pending;
    pending.email = read.string(u"email");
    const double seconds = read.number(u"createdAt");
    // Checked before the arithmetic, so the result of a failed read never becomes a date.
    if (!read.ok())
        return std::nullopt;
    // 86400.5 becomes 86400500 ms and so 2001-01-02 00:00:00.500 UTC. Rounding instead of
    // truncating lets a value written by toJson come back unchanged, since the product with 1000
    // can land just below the whole number.
    pending.createdAt = referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
    return pending;
}

QJsonObject PendingEmailVerification::toJson() const
{
    // msecsTo compares instants, so the time zone of createdAt does not matter. Half a second
    // after the reference date gives 0.5, a date before 2001 a negative number, and precision
    // below a millisecond is not kept.
    return {{QStringLiteral("email"), email},
            {QStringLiteral("createdAt"), double(referenceDate().msecsTo(createdAt)) / 1000.0}};
}

QByteArray PendingEmailVerification::toJsonBytes() const
{
    return compact(toJson());
}

} // namespace voxlane

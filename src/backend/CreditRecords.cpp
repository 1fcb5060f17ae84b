/*
 * Turns the JSON of the usage-time endpoints into plain structs and the request structs into JSON.
 * Each fromJson takes its keys through one JsonFieldReader and asks it for a single verdict at the
 * end, so a record with a bad key is dropped as a whole. Grants and the configuration inside a
 * balance are decoded by their own fromJson, and a failure there fails the balance too. In the
 * other direction, toJson writes the keys that fromJson reads, while the request types only ever
 * go out.
 */
#include "CreditRecords.h"

#include "BackendJson.h"
#include "model/StoredJson.h"

#include <algorithm>

namespace voxlane {

namespace {

template <typename T>
void insertOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    // Presence decides, not content: an optional holding false or an empty text is still written,
    // which keeps "not stated" apart from "no".
    if (value)
        object.insert(key, *value);
}

// Dates need their own helper because QJsonValue has no date type, so the value must become text
// first.
void insertOptionalDate(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value)
{
    if (value)
        object.insert(key, formatStoredDate(*value));
}

} // namespace

std::optional<CreditGrantBalance> CreditGrantBalance::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    CreditGrantBalance grant;
    grant.id = read.string(u"id");
    grant.type = read.string(u"type");
    grant.label = read.optionalString(u"label");
    grant.remainingMilliseconds = read.integer(u"remainingMilliseconds");
    grant.expiresAt = read.optionalDate(u"expiresAt");
    return read.ok() ? std::optional(grant) : std::nullopt;
}

QJsonObject CreditGrantBalance::toJson() const
{
    // These three are written unconditionally because fromJson reads them as required; an object
    // without one of them could not be read back.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("remainingMilliseconds"), remainingMilliseconds}};
    insertOptional(object, QStringLiteral("label"), label);
    insertOptionalDate(object, QStringLiteral("expiresAt"), expiresAt);
    return object;
}

std::optional<CreditBalance> CreditBalance::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    CreditBalance balance;
    balance.isCorporate = read.optionalBoolean(u"isCorporate");
    balance.usageAllowed = read.optionalBoolean(u"usageAllowed");
    balance.usageBlockedReason = read.optionalString(u"usageBlockedReason");
    balance.isUnlimited = read.optionalBoolean(u"isUnlimited");
    balance.availableMilliseconds = read.integer(u"availableMilliseconds");
    balance.expiringMilliseconds = read.integer(u"expiringMilliseconds");
    balance.purchasedMilliseconds = read.integer(u"purchasedMilliseconds");
    // The reader judges only the keys of the outer object, so the elements are checked here. One
    // element that is not an object or does not decode rejects the whole balance instead of being
    // skipped, so the grants never quietly add up to too little.
    for (const QJsonValue &value : read.array(u"grants")) {
        const auto grant = value.isObject() ? CreditGrantBalance::fromJson(value.toObject()) : std::nullopt;
        if (!grant)
            return std::nullopt;
        balance.grants.append(*grant);
    }
    balance.serverTime = read.optionalDate(u"serverTime");
    // An absent configuration is fine and leaves the field empty. One that is there but does not
    // decode must be caught here, since the outer reader knows nothing of the inner failure.
    if (const auto configuration = read.optionalObject(u"configuration")) {
        balance.configuration = VoxlaneServiceConfiguration::fromJson(*configuration);
        if (!balance.configuration)
            return std::nullopt;
    }
    return read.ok() ? std::optional(balance) : std::nullopt;
}

QJsonObject CreditBalance::toJson() const
{
    QJsonArray grantList;
    for (const CreditGrantBalance &grant : grants)
        grantList.append(grant.toJson());
    QJsonObject object{{QStringLiteral("availableMilliseconds"), availableMilliseconds},
                       {QStringLiteral("expiringMilliseconds"), expiringMilliseconds},
                       {QStringLiteral("purchasedMilliseconds"), purchasedMilliseconds},
                       {QStringLiteral("grants"), grantList}};
    insertOptional(object, QStringLiteral("isCorporate"), isCorporate);
    insertOptional(object, QStringLiteral("usageAllowed"), usageAllowed);
    insertOptional(object, QStringLiteral("usageBlockedReason"), usageBlockedReason);
    insertOptional(object, QStringLiteral("isUnlimited"), isUnlimited);
    insertOptionalDate(object, QStringLiteral("serverTime"), serverTime);
    if (configuration)
        object.insert(QStringLiteral("configuration"), configuration->toJson());
    return object;
}

qint64 CreditBalance::nonExpiringGrantMilliseconds() const
{
    qint64 total = 0;
    for (const CreditGrantBalance &grant : grants) {
        // The clamp works per grant, so an overdrawn grant does not eat into the others. Without
        // expiry, a promotional 600000 and another at -5000 give 600000; a "purchased" 900000 and
        // a grant with an expiry date add nothing.
        if (!grant.expiresAt && grant.type != QStringLiteral("purchased"))
            total += std::max<qint64>(grant.remainingMilliseconds, 0);
    }
    return total;
}

std::optional<CreditReservation> CreditReservation::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    CreditReservation reservation;
    reservation.id = read.string(u"id");
    reservation.requestedMilliseconds = read.integer(u"requestedMilliseconds");
    // Required here, unlike the expiry of a checkout session or an instant key: a reservation
    // without a lease end does not decode.
    reservation.leaseExpiresAt = read.date(u"leaseExpiresAt");
    return read.ok() ? std::optional(reservation) : std::nullopt;
}

std::optional<CreditCheckoutSession> CreditCheckoutSession::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    CreditCheckoutSession session;
    session.checkoutSessionID = read.string(u"checkoutSessionID");
    session.url = read.string(u"url");
    session.expiresAt = read.optionalDate(u"expiresAt");
    return read.ok() ? std::optional(session) : std::nullopt;
}

std::optional<InstantAPPKey> InstantAPPKey::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    InstantAPPKey key;
    key.appKey = read.string(u"appKey");
    key.expiresAt = read.optionalDate(u"expiresAt");
    return read.ok() ? std::optional(key) : std::nullopt;
}

std::optional<EmptyCreditResponse> EmptyCreditResponse::fromBody(const QByteArray &body)
{
    // The empty body is tested first because empty text is not a JSON value. "{}" and "null" pass
    // as well; an HTML page gives nullopt.
    if (body.isEmpty() || isJsonValue(body))
        return EmptyCreditResponse();
    return std::nullopt;
}

QString usageModeRawValue(UsageMode mode)
{
    // Every value except MediaFile becomes "realtime", so a further mode needs its own branch
    // here. Both the reservation and the instant key request use this text.
    return mode == UsageMode::MediaFile ? QStringLiteral("mediaFile") : QStringLiteral("realtime");
}

QJsonObject ReservationRequest::toJson() const
{
    // The ids go through formatStoredUuid because QUuid's own toString would give lower case in
    // braces.
    return {{QStringLiteral("mode"), usageModeRawValue(mode)},
            {QStringLiteral("clientSessionID"), formatStoredUuid(clientSessionID)},
            {QStringLiteral("recognitionRunID"), formatStoredUuid(recognitionRunID)},
            {QStringLiteral("requestedMilliseconds"), requestedMilliseconds},
            {QStringLiteral("trackCount"), trackCount}};
}

QJsonObject HeartbeatRequest::toJson() const
{
    return {{QStringLiteral("sequence"), sequence}, {QStringLiteral("consumedMilliseconds"), consumedMilliseconds}};
}

QJsonObject InstantAPPKeyRequest::toJson() const
{
    // The same mode text travels under "purpose" here and under "mode" in the reservation body.
    return {{QStringLiteral("reservationID"), reservationID}, {QStringLiteral("purpose"), usageModeRawValue(purpose)}};
}

} // namespace voxlane

#pragma once

#include "ServiceConfiguration.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The values exchanged with the own backend's usage-time endpoints. Answers are coded as JSON
// objects with the field names as keys: fromJson gives nullopt when a required key is missing or
// of the wrong type, an optional key (missing or null allowed) has the wrong type, or a date is not
// an internet date-time ("2025-04-01T09:00:00Z", a fraction of a second and an offset allowed).
// Unknown keys are ignored. Plain values; any thread.

// One grant of usage time; identified by `id`.
struct CreditGrantBalance {
    QString id;
    QString type; // "purchased" marks bought time
    std::optional<QString> label;
    qint64 remainingMilliseconds = 0;
    std::optional<QDateTime> expiresAt; // absent for grants without expiry

    static std::optional<CreditGrantBalance> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CreditGrantBalance &) const = default;
};

// The answer of GET credits/balance.
struct CreditBalance {
    std::optional<bool> isCorporate;
    std::optional<bool> usageAllowed;
    std::optional<QString> usageBlockedReason;
    std::optional<bool> isUnlimited;
    qint64 availableMilliseconds = 0;
    qint64 expiringMilliseconds = 0;
    qint64 purchasedMilliseconds = 0;
    QList<CreditGrantBalance> grants; // in the server's order
    std::optional<QDateTime> serverTime;
    std::optional<VoxlaneServiceConfiguration> configuration; // not validated here

    static std::optional<CreditBalance> fromJson(const QJsonObject &object);
    // The same keys (dates as "2025-04-01T09:00:00Z"); absent optional fields are left out.
    QJsonObject toJson() const;

    // The usage time of grants without expiry that are not bought time ("purchased"), negative
    // remainders counted as 0. The account view adds it to purchasedMilliseconds.
    qint64 nonExpiringGrantMilliseconds() const;

    bool operator==(const CreditBalance &) const = default;
};

// The answer of POST usage/reservations.
struct CreditReservation {
    QString id; // used in every later usage/<id>/... path
    qint64 requestedMilliseconds = 0;
    QDateTime leaseExpiresAt;

    static std::optional<CreditReservation> fromJson(const QJsonObject &object);
    bool operator==(const CreditReservation &) const = default;
};

// The answer of POST billing/checkout-session.
struct CreditCheckoutSession {
    QString checkoutSessionID;
    QString url; // the purchase page, opened in the browser
    std::optional<QDateTime> expiresAt;

    static std::optional<CreditCheckoutSession> fromJson(const QJsonObject &object);
    bool operator==(const CreditCheckoutSession &) const = default;
};

// The answer of POST acp/instant-appkey: a short-lived key for the speech service.
struct InstantAPPKey {
    QString appKey;
    std::optional<QDateTime> expiresAt;

    static std::optional<InstantAPPKey> fromJson(const QJsonObject &object);
    bool operator==(const InstantAPPKey &) const = default;
};

// The answer of heartbeats, completions and cancellations: an empty body, or any JSON value, of
// which nothing is read.
struct EmptyCreditResponse {
    // nullopt when the body is neither empty nor one JSON value.
    static std::optional<EmptyCreditResponse> fromBody(const QByteArray &body);
    bool operator==(const EmptyCreditResponse &) const = default;
};

// What a reservation or an instant key is for: "realtime" (live recognition) or "mediaFile".
enum class UsageMode { Realtime, MediaFile };
QString usageModeRawValue(UsageMode mode);

// The body of POST usage/reservations.
struct ReservationRequest {
    UsageMode mode = UsageMode::Realtime;
    QUuid clientSessionID;     // sent in upper case
    QUuid recognitionRunID;    // sent in upper case
    qint64 requestedMilliseconds = 0; // 0 for live runs; the trimmed media length for media files
    qint64 trackCount = 1;            // at least 1

    QJsonObject toJson() const;
};

// The body of POST usage/<id>/heartbeat.
struct HeartbeatRequest {
    qint64 sequence = 0;             // one higher for each heartbeat of the reservation
    qint64 consumedMilliseconds = 0; // used so far (0 for media-file runs)

    QJsonObject toJson() const;
};

// The body of POST acp/instant-appkey.
struct InstantAPPKeyRequest {
    QString reservationID;
    UsageMode purpose = UsageMode::Realtime;

    QJsonObject toJson() const;
};

} // namespace voxlane

#pragma once

#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

class QSettings;

namespace voxlane {

// A product with which usage time can be bought. Two products are equal when all five fields are.
struct CreditPurchaseProduct {
    QString id;          // sent as productID when checking out
    QString label;       // display name
    qint64 milliseconds = 0;
    qint64 totalJPY = 0; // price including tax, in yen
    QString currency;

    // All five keys required.
    static std::optional<CreditPurchaseProduct> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // "<hours>時間" when at least an hour of whole hours, else "<whole minutes>分":
    // 3600000 -> "1時間", 5400000 -> "90分", 3630000 -> "1時間", 59999 -> "0分".
    QString durationText() const;
    // The price with the locale's digit grouping and "円（税込）": 2200 -> "2,200円（税込）".
    QString priceText(const QLocale &locale = QLocale()) const;

    bool operator==(const CreditPurchaseProduct &) const = default;
};

size_t qHash(const CreditPurchaseProduct &product, size_t seed = 0);

// The service configuration the own backend publishes: the monthly free usage time and the
// products on sale. Only a valid one is taken; the last valid one is cached in the settings under
// "voxlane.serviceConfiguration", and the built-in one stands in when none was ever received.
// Plain value; any thread (the settings object given to the cache functions is the caller's).
struct VoxlaneServiceConfiguration {
    static inline const QString kSettingsKey = QStringLiteral("voxlane.serviceConfiguration");

    qint64 schemaVersion = 0;
    qint64 monthlyFreeAllowanceMilliseconds = 0;
    QList<CreditPurchaseProduct> products; // in display order

    // Version 1, 30 free minutes a month, "60分購入" (330 yen) and "10時間購入" (2,200 yen).
    static VoxlaneServiceConfiguration builtIn();

    // All three keys required.
    static std::optional<VoxlaneServiceConfiguration> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // schemaVersion > 0; 0 < monthlyFreeAllowanceMilliseconds <= 86400000; products not empty,
    // their ids distinct; every product with non-empty id and label (not trimmed), positive
    // milliseconds and totalJPY, and currency exactly "JPY".
    bool isValid() const;

    // The cached configuration when it decodes and is valid; the stored value is never changed here.
    static std::optional<VoxlaneServiceConfiguration> loadCached(QSettings &settings);
    // Caches a valid configuration (compact JSON data); an invalid one leaves the cache as it was.
    static void saveCached(const VoxlaneServiceConfiguration &configuration, QSettings &settings);

    bool operator==(const VoxlaneServiceConfiguration &) const = default;
};

} // namespace voxlane

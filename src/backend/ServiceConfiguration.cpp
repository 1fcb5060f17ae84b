/*
 * Converts the service configuration and its products to and from JSON, checks them and keeps a
 * copy in the settings. Decoding requires the fields to be present and readable, while isValid
 * judges their values, so a decoded configuration can still be invalid. Both cache routes, one
 * through a given QSettings and one through the shared SettingsWriter, use the same key and the
 * same two helpers, which apply isValid on writing and again on reading.
 */
#include "ServiceConfiguration.h"
#include "ServiceConfigurationCache.h"

#include "BackendJson.h"
#include "model/SettingsWriter.h"
#include "model/StoredJson.h"

#include <QHashFunctions>
#include <QSet>
#include <QSettings>

namespace voxlane {

std::optional<CreditPurchaseProduct> CreditPurchaseProduct::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    CreditPurchaseProduct product;
    product.id = read.string(u"id");
    product.label = read.string(u"label");
    product.milliseconds = read.integer(u"milliseconds");
    product.totalJPY = read.integer(u"totalJPY");
    product.currency = read.string(u"currency");
    return read.ok() ? std::optional(product) : std::nullopt;
}

QJsonObject CreditPurchaseProduct::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("milliseconds"), milliseconds},
            {QStringLiteral("totalJPY"), totalJPY},
            {QStringLiteral("currency"), currency}};
}

// Seconds are dropped before the choice of unit: 7200000 gives 120 minutes and "2時間", while
// 5430000 gives 90 minutes, not a multiple of 60, and so "90分".
QString CreditPurchaseProduct::durationText() const
{
    const qint64 minutes = milliseconds / 60000;
    // The lower bound matters for less than a minute: 0 minutes also divides by 60 and would
    // otherwise read "0時間".
    if (milliseconds >= 3600000 && minutes % 60 == 0)
        return QString::number(minutes / 60) + QStringLiteral("時間");
    return QString::number(minutes) + QStringLiteral("分");
}

QString CreditPurchaseProduct::priceText(const QLocale &locale) const
{
    return locale.toString(totalJPY) + QStringLiteral("円（税込）");
}

// Covers the same five fields as the defaulted equality, so equal products hash alike. A field
// added to the struct joins the comparison by itself, but has to be added here by hand.
size_t qHash(const CreditPurchaseProduct &product, size_t seed)
{
    return qHashMulti(seed, product.id, product.label, product.milliseconds, product.totalJPY, product.currency);
}

VoxlaneServiceConfiguration VoxlaneServiceConfiguration::builtIn()
{
    // The values are matched to the fields by position, so the order of the members in both
    // structs matters. They satisfy isValid, which also lets this configuration be cached.
    return {1,
            1800000,
            {{QStringLiteral("credit_60m_jpy"), QStringLiteral("60分購入"), 3600000, 330, QStringLiteral("JPY")},
             {QStringLiteral("credit_10h_jpy"), QStringLiteral("10時間購入"), 36000000, 2200, QStringLiteral("JPY")}}};
}

std::optional<VoxlaneServiceConfiguration> VoxlaneServiceConfiguration::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    VoxlaneServiceConfiguration configuration;
    configuration.schemaVersion = read.integer(u"schemaVersion");
    configuration.monthlyFreeAllowanceMilliseconds = read.integer(u"monthlyFreeAllowanceMilliseconds");
    for (const QJsonValue &value : read.array(u"products")) {
        const auto product = value.isObject() ? CreditPurchaseProduct::fromJson(value.toObject()) : std::nullopt;
        // One unreadable product rejects the whole configuration; the list is never shortened
        // silently.
        if (!product)
            return std::nullopt;
        configuration.products.append(*product);
    }
    return read.ok() ? std::optional(configuration) : std::nullopt;
}

QJsonObject VoxlaneServiceConfiguration::toJson() const
{
    QJsonArray list;
    for (const CreditPurchaseProduct &product : products)
        list.append(product.toJson());
    return {{QStringLiteral("schemaVersion"), schemaVersion},
            {QStringLiteral("monthlyFreeAllowanceMilliseconds"), monthlyFreeAllowanceMilliseconds},
            {QStringLiteral("products"), list}};
}

bool VoxlaneServiceConfiguration::isValid() const
{
    if (schemaVersion <= 0)
        return false;
    // The upper limit is 24 hours in milliseconds, itself still allowed.
    if (monthlyFreeAllowanceMilliseconds <= 0 || monthlyFreeAllowanceMilliseconds > 86400000)
        return false;
    // Needed because the all_of below is true for an empty list.
    if (products.isEmpty())
        return false;
    QSet<QString> ids;
    for (const CreditPurchaseProduct &product : products)
        ids.insert(product.id);
    // The set drops repeated ids: a, b, a leaves 2 against 3 products and fails.
    if (ids.size() != products.size())
        return false;
    // The currency comparison is exact, so "jpy" fails.
    return std::all_of(products.cbegin(), products.cend(), [](const CreditPurchaseProduct &product) {
        return !product.id.isEmpty() && !product.label.isEmpty() && product.milliseconds > 0
            && product.totalJPY > 0 && product.currency == QStringLiteral("JPY");
    });
}

namespace {

std::optional<VoxlaneServiceConfiguration> decodeCached(const QVariant &stored)
{
    // QSettings gives an invalid variant for a key that was never stored, which means no cached
    // configuration.
    if (!stored.isValid())
        return std::nullopt;
    const auto configuration = decodeJsonRecord<VoxlaneServiceConfiguration>(stored.toByteArray());
    // Stored data can decode and still break the rules, so it is checked like a newly received
    // configuration. Callers see no difference between absent, unreadable and invalid data.
    if (!configuration || !configuration->isValid())
        return std::nullopt;
    return configuration;
}

std::optional<QByteArray> encodeCached(const VoxlaneServiceConfiguration &configuration)
{
    // Checking before encoding means both save functions skip the write and the last valid entry
    // stays.
    if (!configuration.isValid())
        return std::nullopt;
    const StoredJsonResult json = writeStoredJson(configuration.toJson(), StoredJsonStyle::Compact);
    if (!json.ok())
        return std::nullopt;
    return json.value();
}

} // namespace

std::optional<VoxlaneServiceConfiguration> VoxlaneServiceConfiguration::loadCached(QSettings &settings)
{
    return decodeCached(settings.value(kSettingsKey));
}

void VoxlaneServiceConfiguration::saveCached(const VoxlaneServiceConfiguration &configuration, QSettings &settings)
{
    if (const std::optional<QByteArray> bytes = encodeCached(configuration))
        settings.setValue(kSettingsKey, *bytes);
}

std::optional<VoxlaneServiceConfiguration> loadCachedServiceConfiguration()
{
    return decodeCached(SettingsWriter::shared().value(VoxlaneServiceConfiguration::kSettingsKey));
}

// An invalid configuration, or one that fails to encode, is dropped without any report to the
// caller.
void cacheServiceConfiguration(const VoxlaneServiceConfiguration &configuration)
{
    if (const std::optional<QByteArray> bytes = encodeCached(configuration))
        SettingsWriter::shared().setValue(VoxlaneServiceConfiguration::kSettingsKey, *bytes);
}

} // namespace voxlane

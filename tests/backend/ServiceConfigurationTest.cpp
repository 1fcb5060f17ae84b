/*
 * Checks the service configuration, which holds the monthly free time and the credit products on
 * sale, along its whole path: built in, decoded from JSON, cached in settings and fetched from the
 * backend. Decoding and validity are separate steps. Decoding asks only for the right shape, while
 * isValid() judges the values, so whoever receives a configuration has to call both. The cache
 * applies both on its own, and the tests fall back to the built-in configuration when it yields
 * nothing.
 */
#include "BackendTestSupport.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"
#include "backend/ServiceConfiguration.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

// Starts from the built-in configuration, which is valid, so the one change made by a case is the
// sole reason for a different verdict.
VoxlaneServiceConfiguration changed(const std::function<void(VoxlaneServiceConfiguration &)> &change)
{
    VoxlaneServiceConfiguration configuration = VoxlaneServiceConfiguration::builtIn();
    change(configuration);
    return configuration;
}

} // namespace

// The built-in values are what a client has before anything is fetched or cached, so they must
// pass the same validity rules. The free time is 30 minutes (1,800,000 ms), and the products are
// 60 minutes for 330 yen and 10 hours for 2,200 yen.
TEST(ServiceConfiguration, BuiltInConfiguration)
{
    const VoxlaneServiceConfiguration builtIn = VoxlaneServiceConfiguration::builtIn();
    EXPECT_TRUE(builtIn.isValid());
    EXPECT_EQ(builtIn.schemaVersion, 1);
    EXPECT_EQ(builtIn.monthlyFreeAllowanceMilliseconds, 1800000);
    ASSERT_EQ(builtIn.products.size(), 2);
    EXPECT_EQ(builtIn.products[0],
              (CreditPurchaseProduct{QStringLiteral("credit_60m_jpy"), QStringLiteral("60分購入"), 3600000, 330, QStringLiteral("JPY")}));
    EXPECT_EQ(builtIn.products[1],
              (CreditPurchaseProduct{QStringLiteral("credit_10h_jpy"), QStringLiteral("10時間購入"), 36000000, 2200, QStringLiteral("JPY")}));
}

TEST(ServiceConfiguration, ValidityRules)
{
    struct Case {
        const char *name;
        VoxlaneServiceConfiguration configuration;
        bool valid;
    };
    // The free time must lie above zero and may reach exactly one day: 24 × 3,600,000 = 86,400,000
    // ms passes, one more fails. Identifiers must be unique and non-empty but are not trimmed, so
    // a single space passes. One bad product is enough to refuse the whole configuration.
    const Case cases[] = {
        {"a full day of free time", changed([](auto &c) { c.monthlyFreeAllowanceMilliseconds = 86400000; }), true},
        {"no free time", changed([](auto &c) { c.monthlyFreeAllowanceMilliseconds = 0; }), false},
        {"a millisecond over a day", changed([](auto &c) { c.monthlyFreeAllowanceMilliseconds = 86400001; }), false},
        {"schema version 0", changed([](auto &c) { c.schemaVersion = 0; }), false},
        {"no products", changed([](auto &c) { c.products.clear(); }), false},
        {"the same id twice", changed([](auto &c) { c.products[1].id = QStringLiteral("credit_60m_jpy"); }), false},
        {"lower-case currency", changed([](auto &c) { c.products[0].currency = QStringLiteral("jpy"); }), false},
        {"free of charge", changed([](auto &c) { c.products[0].totalJPY = 0; }), false},
        {"no time", changed([](auto &c) { c.products[0].milliseconds = 0; }), false},
        {"empty id", changed([](auto &c) { c.products[0].id.clear(); }), false},
        {"empty label", changed([](auto &c) { c.products[1].label.clear(); }), false},
        {"a blank id is not empty", changed([](auto &c) { c.products[0].id = QStringLiteral(" "); }), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.configuration.isValid(), c.valid) << c.name;
}

TEST(ServiceConfiguration, CacheKeepsOnlyValidConfigurations)
{
    // Declared before the settings, so it is destroyed after them: QSettings still writes pending
    // changes in its destructor and needs the folder then. The INI file in it also keeps the test
    // away from the user's real settings.
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // Loading reports a missing or unusable cache as nullopt and picks no replacement itself. The
    // choice of the built-in configuration is made here, on the caller's side.
    const auto orBuiltIn = [&] {
        return VoxlaneServiceConfiguration::loadCached(settings).value_or(VoxlaneServiceConfiguration::builtIn());
    };

    EXPECT_EQ(VoxlaneServiceConfiguration::loadCached(settings), std::nullopt);
    EXPECT_EQ(orBuiltIn(), VoxlaneServiceConfiguration::builtIn());

    // Differs from the built-in one in version, free time and number of products, so reading it
    // back can't be mistaken for the fallback. It also shows that a schema version above 1 is
    // accepted.
    const auto received = changed([](auto &c) {
        c.schemaVersion = 3;
        c.monthlyFreeAllowanceMilliseconds = 3600000;
        c.products.append({QStringLiteral("credit_30h_jpy"), QStringLiteral("30時間購入"), 108000000, 5940, QStringLiteral("JPY")});
    });
    VoxlaneServiceConfiguration::saveCached(received, settings);
    EXPECT_EQ(VoxlaneServiceConfiguration::loadCached(settings), std::optional(received));
    // Stored under its key as compact JSON data.
    const QByteArray stored = settings.value(QStringLiteral("voxlane.serviceConfiguration")).toByteArray();
    EXPECT_EQ(QJsonDocument::fromJson(stored).object(), received.toJson());
    EXPECT_FALSE(stored.contains('\n'));

    // An invalid one leaves the earlier value.
    VoxlaneServiceConfiguration::saveCached(changed([](auto &c) { c.products.clear(); }), settings);
    EXPECT_EQ(settings.value(QStringLiteral("voxlane.serviceConfiguration")).toByteArray(), stored);

    // A cached value that is not JSON, or decodes but is invalid, is not used (and stays as it is).
    for (const QByteArray &bad : {QByteArray("{not json"), QByteArray(R"({"schemaVersion":1,"monthlyFreeAllowanceMilliseconds":0,"products":[]})")}) {
        // Written straight into the settings, since saveCached would refuse it. The first value
        // fails at parsing. The second decodes but fails validity, with no free time and no
        // products.
        settings.setValue(QStringLiteral("voxlane.serviceConfiguration"), bad);
        EXPECT_EQ(VoxlaneServiceConfiguration::loadCached(settings), std::nullopt);
        EXPECT_EQ(orBuiltIn(), VoxlaneServiceConfiguration::builtIn());
        // Loading must only read: a value it can't use is neither removed nor overwritten.
        EXPECT_EQ(settings.value(QStringLiteral("voxlane.serviceConfiguration")).toByteArray(), bad);
    }
}

TEST(ServiceConfiguration, ProductTexts)
{
    // Time is first cut down to whole minutes, then shown in hours if it divides evenly by 60. So
    // 3,630,000 ms is 60.5 minutes, cut to 60, shown as one hour; 5,400,000 ms is 90 minutes and
    // stays in minutes; 59,999 ms is cut to 0 minutes.
    const std::pair<qint64, const char *> durations[] = {
        {3600000, "1時間"}, {36000000, "10時間"}, {5400000, "90分"}, {1800000, "30分"}, {3630000, "1時間"}, {59999, "0分"},
    };
    for (const auto &[milliseconds, text] : durations) {
        const CreditPurchaseProduct product{QStringLiteral("p"), QStringLiteral("p"), milliseconds, 1, QStringLiteral("JPY")};
        EXPECT_EQ(product.durationText(), QString::fromUtf8(text)) << milliseconds;
    }
    CreditPurchaseProduct product{QStringLiteral("p"), QStringLiteral("p"), 1, 330, QStringLiteral("JPY")};
    EXPECT_EQ(product.priceText(QLocale(QLocale::Japanese, QLocale::Japan)), QStringLiteral("330円（税込）"));
    // The first price to need a thousands separator. The locale decides the grouping only, and the
    // yen sign word and the tax note stay Japanese under an English locale as well.
    product.totalJPY = 2200;
    EXPECT_EQ(product.priceText(QLocale(QLocale::Japanese, QLocale::Japan)), QStringLiteral("2,200円（税込）"));
    EXPECT_EQ(product.priceText(QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("2,200円（税込）"));
}

TEST(ServiceConfiguration, DecodingNeedsEveryKey)
{
    const QJsonObject valid = VoxlaneServiceConfiguration::builtIn().toJson();
    EXPECT_EQ(VoxlaneServiceConfiguration::fromJson(valid), std::optional(VoxlaneServiceConfiguration::builtIn()));
    // No key has a default: leaving out any one of the three makes decoding fail, rather than
    // giving a half-filled configuration.
    for (const char *key : {"schemaVersion", "monthlyFreeAllowanceMilliseconds", "products"}) {
        QJsonObject missing = valid;
        missing.remove(QLatin1String(key));
        EXPECT_EQ(VoxlaneServiceConfiguration::fromJson(missing), std::nullopt) << key;
    }
    QJsonObject productWithoutCurrency = valid;
    // Qt's JSON accessors return copies, so the shortened product has to be put back into the
    // array and the array back into the object. Without both steps the test would decode the
    // unchanged configuration.
    QJsonArray products = valid[QStringLiteral("products")].toArray();
    QJsonObject first = products[0].toObject();
    first.remove(QStringLiteral("currency"));
    products[0] = first;
    productWithoutCurrency[QStringLiteral("products")] = products;
    EXPECT_EQ(VoxlaneServiceConfiguration::fromJson(productWithoutCurrency), std::nullopt);
}

TEST(ServiceConfiguration, FetchedWithoutCredentialsAndCheckedByTheReceiver)
{
    BackendStandin standin;
    ASSERT_TRUE(standin.start());
    QNetworkAccessManager network;
    QTemporaryDir folder;
    CreditCompletionJournal journal(folder.filePath(QStringLiteral("journal.json")));
    CreditService credit(apiBaseURL(), network, journal);

    const auto fetched = awaitResult<CreditResult<VoxlaneServiceConfiguration>>(
        [&](auto done) { credit.fetchServiceConfiguration(done); });
    ASSERT_TRUE(fetched.ok()) << fetched.errorDescription().toStdString();
    EXPECT_TRUE(fetched.value().isValid());
    EXPECT_EQ(fetched.value().products.size(), 3);
    EXPECT_EQ(fetched.value().monthlyFreeAllowanceMilliseconds, 3600000);

    // If no request was logged, value(0) gives an empty object, so the checks below fail normally
    // instead of reading out of range.
    const QJsonObject request = standin.requests(QStringLiteral("/configuration")).value(0);
    EXPECT_EQ(request[QStringLiteral("method")].toString(), QStringLiteral("GET"));
    const QJsonObject headers = request[QStringLiteral("headers")].toObject();
    // The configuration is public: it can be fetched before anyone signs in, so no credentials go
    // along. The no-cache header asks for a current answer.
    EXPECT_FALSE(headers.contains(QStringLiteral("authorization")));
    EXPECT_EQ(headers[QStringLiteral("cache-control")].toString(), QStringLiteral("no-cache"));
    EXPECT_EQ(headers[QStringLiteral("accept")].toString(), QStringLiteral("application/json"));

    // The backend may publish nonsense: it decodes, and the receiver refuses it.
    QJsonObject invalid = fetched.value().toJson();
    invalid[QStringLiteral("monthlyFreeAllowanceMilliseconds")] = 0;
    standin.mergeState({{QStringLiteral("configuration"), invalid}});
    const auto nonsense = awaitResult<CreditResult<VoxlaneServiceConfiguration>>(
        [&](auto done) { credit.fetchServiceConfiguration(done); });
    // A successful fetch says only that the answer was decoded. Code that uses the result must
    // still check isValid() before it shows or stores it.
    ASSERT_TRUE(nonsense.ok());
    EXPECT_FALSE(nonsense.value().isValid());
}

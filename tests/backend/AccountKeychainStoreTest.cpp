/*
 * Runs the credential store against the desktop's real keyring. One test uses the default service
 * name and checks the stored bytes from a separate command-line process; the fixture's tests use a
 * random service name and a wrapper that can refuse a chosen operation. Data passes from the store
 * through the SecretStore interface into the keyring, and the tests look at it both through the
 * typed loaders and through the raw readKeychainData. They pin down how absent (success without a
 * value), undecodable (absent, in some cases deleted) and failed (an error with a status) differ.
 * A running, unlocked keyring is needed.
 */
#include "BackendTestSupport.h"
#include "ManualClock.h"
#include "backend/AccountKeychainStore.h"
#include "platform/SecretStore.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

// What the desktop's own tool finds in the keyring (QtKeychain keeps binary secrets base64-encoded).
QByteArray secretToolLookup(const QString &service, const QString &item)
{
    // A missing item gives an empty array, and so does a tool that cannot start. A test that
    // expects emptiness should therefore have read a value this way first, as the restart test
    // does.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), item});
    tool.waitForFinished(10000);
    return QByteArray::fromBase64(tool.readAllStandardOutput());
}

// The real keyring, except that chosen operations on chosen items fail.
class FaultyKeychain final : public SecretStore
{
public:
    // Both names are compared with the item alone, whatever the service. A name set here stays in
    // force until it is cleared, for the cleanup in TearDown as well.
    QString failRemoveOf;
    QString failReadOf;

    SecretResult read(const QString &service, const QString &item) override
    {
        if (item == failReadOf)
            return failed();
        return SystemKeychain::shared().read(service, item);
    }
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override
    {
        // No fault can be chosen for writes, so a test can fill the items with a fault already
        // set.
        return SystemKeychain::shared().write(service, item, data);
    }
    SecretResult remove(const QString &service, const QString &item) override
    {
        if (item == failRemoveOf)
            return failed();
        return SystemKeychain::shared().remove(service, item);
    }

private:
    // Sets the text but no status number; KeyringFailuresCarryTheirStatus expects such a result to
    // come out of the store as -25291.
    static SecretResult failed()
    {
        SecretResult result;
        result.errorText = QStringLiteral("the keyring is locked");
        return result;
    }
};

class AccountKeychainStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { coreApplication(); }
    // Runs while the members still exist, also when an ASSERT has ended the test body early.
    // Without it, items under random service names would pile up in the real keyring.
    void TearDown() override { (void)store.clearStoredCredentials(); }

    // A service of its own, so that tests running side by side do not meet.
    const QString service = QStringLiteral("jp.fernhill-studios.voxlane.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ManualClock clock;
    FaultyKeychain keychain;
    // Has to stay below the other three: members are initialised in the order they are declared,
    // and this one is built from them.
    AccountKeychainStore store{keychain, clock, service};
};

} // namespace

TEST(AccountKeychain, AccountSurvivesARestartInTheRealKeyring)
{
    coreApplication();
    ManualClock clock;
    // The unset first value is isCorporate, which must then be missing from the stored JSON
    // compared below.
    const AccountUser user{std::nullopt, QStringLiteral("user-7"), QStringLiteral("a@example.com"), true};
    {
        // Without a service argument the store takes its default name, so this test overwrites,
        // and at its end clears, whatever the keyring holds there. No fixture cleans up after it.
        AccountKeychainStore store(SystemKeychain::shared(), clock);
        EXPECT_EQ(store.service(), QStringLiteral("jp.fernhill-studios.voxlane.authentication"));
        ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("rt-first")).ok());
        ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("rt-second")).ok()); // replaces
        ASSERT_TRUE(store.saveKeychainData(user.toJsonBytes(), AccountKeychainStore::kAccountUserItem).ok());
        ASSERT_TRUE(store.savePendingEmailVerification(QStringLiteral("b@example.com")).ok());
    }
    // Another process sees exactly these bytes under the fixed service and item names.
    const QString service = QStringLiteral("jp.fernhill-studios.voxlane.authentication");
    EXPECT_EQ(secretToolLookup(service, QStringLiteral("firebase-refresh-token")), QByteArray("rt-second"));
    // Parsed before comparing, so that key order and spacing in the stored JSON do not matter.
    EXPECT_EQ(QJsonDocument::fromJson(secretToolLookup(service, QStringLiteral("account-user"))).object(),
              (QJsonObject{{"id", "user-7"}, {"email", "a@example.com"}, {"emailVerified", true}}));
    // keys() returns the names sorted. The value of createdAt is checked further down, through the
    // loader.
    EXPECT_EQ(QJsonDocument::fromJson(secretToolLookup(service, QStringLiteral("pending-email-verification")))
                  .object()
                  .keys(),
              (QStringList{QStringLiteral("createdAt"), QStringLiteral("email")}));

    // A new store (the next launch) reads them back.
    AccountKeychainStore restarted(SystemKeychain::shared(), clock);
    const auto token = restarted.loadStoredRefreshToken();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token.value(), std::optional<QString>(QStringLiteral("rt-second")));
    const auto storedUser = restarted.loadStoredUser();
    ASSERT_TRUE(storedUser.ok());
    EXPECT_EQ(storedUser.value(), std::optional(user));
    const auto pending = restarted.loadPendingEmailVerification();
    ASSERT_TRUE(pending.ok() && pending.value().has_value());
    EXPECT_EQ(pending.value()->email, QStringLiteral("b@example.com"));
    // The manual clock has not been moved since the save, so the time must survive the round trip
    // exactly.
    EXPECT_EQ(pending.value()->createdAt, clock.now());

    ASSERT_TRUE(restarted.clearStoredCredentials().ok());
    EXPECT_TRUE(secretToolLookup(service, QStringLiteral("firebase-refresh-token")).isEmpty());
    EXPECT_EQ(restarted.loadStoredUser().value(), std::nullopt);
}

TEST_F(AccountKeychainStoreTest, MissingItemsReadAsAbsentWithoutError)
{
    const auto data = store.readKeychainData(AccountKeychainStore::kAccountUserItem);
    // Absence is a success with an empty optional; a keyring failure would make ok() false.
    ASSERT_TRUE(data.ok());
    EXPECT_FALSE(data.value().has_value());
    EXPECT_EQ(store.loadStoredRefreshToken().value(), std::nullopt);
    EXPECT_EQ(store.loadStoredUser().value(), std::nullopt);
    EXPECT_EQ(store.loadPendingEmailVerification().value(), std::nullopt);
    // Clearing and deleting can be repeated: finding nothing to remove counts as success.
    EXPECT_TRUE(store.clearStoredCredentials().ok());
    EXPECT_TRUE(store.deleteKeychainItem(AccountKeychainStore::kAccountUserItem).ok());
}

TEST_F(AccountKeychainStoreTest, UnusableRefreshTokenReadsAsAbsentButStays)
{
    // An empty value, and three bytes that are not valid UTF-8.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\xff\xfe\x80", 3)}) {
        ASSERT_TRUE(store.saveKeychainData(bytes, AccountKeychainStore::kRefreshTokenItem).ok());
        const auto token = store.loadStoredRefreshToken();
        ASSERT_TRUE(token.ok());
        EXPECT_EQ(token.value(), std::nullopt);
        // Read raw, the bytes are still there. The empty value also shows that an item holding
        // nothing differs from a missing one, which would read as nullopt.
        EXPECT_EQ(store.readKeychainData(AccountKeychainStore::kRefreshTokenItem).value(), std::optional(bytes));
    }
}

TEST_F(AccountKeychainStoreTest, UndecodableRecordsAreDeletedWhenRead)
{
    // Seconds from the start of 2001 (UTC) to the manual clock's time, without decimals: one day
    // in would be "86400". The 'f' format keeps a large number out of exponent notation, and the
    // missing decimals let ".5" be appended further down.
    const QByteArray reference = QByteArray::number(
        double(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(clock.now())) / 1000.0, 'f', 0);
    struct Case {
        QString item;
        QByteArray bytes;
    };
    // In turn: no fields, no JSON, a flag given as text, a date given as text, and a numeric date
    // with the email missing. The last date has the form accepted further down, so the missing
    // email must be what fails it.
    const QList<Case> cases = {
        {AccountKeychainStore::kAccountUserItem, "{}"},
        {AccountKeychainStore::kAccountUserItem, "not json"},
        {AccountKeychainStore::kAccountUserItem, R"({"id":"u","email":"e","emailVerified":"yes"})"},
        {AccountKeychainStore::kPendingEmailVerificationItem, R"({"email":"e","createdAt":"2025-03-14T09:26:53Z"})"},
        {AccountKeychainStore::kPendingEmailVerificationItem, R"({"createdAt":)" + reference + "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        ASSERT_TRUE(store.saveKeychainData(c.bytes, c.item).ok());
        // Loading is what deletes the record, so the typed loader has to run before the raw read
        // that looks for it.
        const bool absent = c.item == AccountKeychainStore::kAccountUserItem
            ? store.loadStoredUser().value() == std::nullopt
            : store.loadPendingEmailVerification().value() == std::nullopt;
        EXPECT_TRUE(absent);
        EXPECT_EQ(store.readKeychainData(c.item).value(), std::nullopt) << "the item was not deleted";
    }

    // The well-formed forms stay: a user without isCorporate, a date as a number of seconds.
    ASSERT_TRUE(store.saveKeychainData(R"({"id":"u","email":"e","emailVerified":false})", AccountKeychainStore::kAccountUserItem).ok());
    const auto user = store.loadStoredUser();
    ASSERT_TRUE(user.ok() && user.value().has_value());
    EXPECT_FALSE(user.value()->isCorporate.has_value());
    ASSERT_TRUE(store.saveKeychainData(R"({"email":"e","createdAt":)" + reference + ".5}",
                                       AccountKeychainStore::kPendingEmailVerificationItem).ok());
    const auto pending = store.loadPendingEmailVerification();
    ASSERT_TRUE(pending.ok() && pending.value().has_value());
    // The appended .5 is half a second, hence 500 ms. This holds while the clock stands on a whole
    // second, since the number was rounded to one.
    EXPECT_EQ(pending.value()->createdAt, clock.now().addMSecs(500));
}

TEST_F(AccountKeychainStoreTest, KeyringFailuresCarryTheirStatus)
{
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("rt")).ok());
    ASSERT_TRUE(store.saveKeychainData(R"({"id":"u","email":"e","emailVerified":true})", AccountKeychainStore::kAccountUserItem).ok());
    ASSERT_TRUE(store.savePendingEmailVerification(QStringLiteral("e")).ok());

    // The middle one of the three items refuses removal, which makes the order visible: the token
    // is gone, the user and the pending address remain.
    keychain.failRemoveOf = AccountKeychainStore::kAccountUserItem;
    const auto cleared = store.clearStoredCredentials();
    ASSERT_TRUE(!cleared.ok() && cleared.error().clientError());
    EXPECT_EQ(*cleared.error().clientError(), AuthenticationError::keychain(AccountKeychainStore::kKeychainUnavailableStatus));
    EXPECT_EQ(cleared.errorDescription(), QStringLiteral("ログイン情報を安全に保存できませんでした（-25291）。"));
    // The sequence stopped at the failing item.
    EXPECT_EQ(store.readKeychainData(AccountKeychainStore::kRefreshTokenItem).value(), std::nullopt);
    // Has to come before failReadOf is set, which would make this raw read fail too.
    EXPECT_TRUE(store.readKeychainData(AccountKeychainStore::kAccountUserItem).value().has_value());
    EXPECT_TRUE(store.readKeychainData(AccountKeychainStore::kPendingEmailVerificationItem).value().has_value());

    keychain.failReadOf = AccountKeychainStore::kAccountUserItem;
    const auto user = store.loadStoredUser();
    ASSERT_TRUE(!user.ok() && user.error().clientError());
    EXPECT_EQ(user.error().clientError()->kind, AuthenticationError::Kind::Keychain);

    // TearDown clears through the same wrapper; a fault still set would leave items behind in the
    // real keyring.
    keychain.failRemoveOf.clear();
    keychain.failReadOf.clear();
}

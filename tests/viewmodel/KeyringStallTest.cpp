// The account flows with a keyring that takes 2 s to answer every call (as one that shows an
// unlock prompt does): the window's event loop keeps running meanwhile.

#include "EventLoopStallDetector.h"
#include "PipeWireTestAudio.h"
#include "ViewModelTestSupport.h"

#include <QThread>
#include <QTimer>

namespace voxlane::test {
namespace {

constexpr std::chrono::milliseconds kKeyringDelay(2000);
// The real keyring (over the session bus), reached only after 2 s. A blocking call sleeps on the
// calling thread first; an asynchronous one starts the real call 2 s later without blocking.
class SlowKeyring final : public SecretStore
{
public:
    SecretResult read(const QString &service, const QString &item) override
    {
        QThread::msleep(kKeyringDelay.count());
        return SystemKeychain::shared().read(service, item);
    }
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override
    {
        QThread::msleep(kKeyringDelay.count());
        return SystemKeychain::shared().write(service, item, data);
    }
    SecretResult remove(const QString &service, const QString &item) override
    {
        QThread::msleep(kKeyringDelay.count());
        return SystemKeychain::shared().remove(service, item);
    }
    void readAsync(const QString &service, const QString &item, QObject *context, SecretCallback done) override
    {
        later(context, [=] { SystemKeychain::shared().readAsync(service, item, context, done); });
    }
    void writeAsync(const QString &service, const QString &item, const QByteArray &data, QObject *context,
                    SecretCallback done) override
    {
        later(context, [=] { SystemKeychain::shared().writeAsync(service, item, data, context, done); });
    }
    void removeAsync(const QString &service, const QString &item, QObject *context, SecretCallback done) override
    {
        later(context, [=] { SystemKeychain::shared().removeAsync(service, item, context, done); });
    }

private:
    void later(QObject *context, std::function<void()> call)
    {
        // A call whose answer nobody waits for still reaches the keyring.
        QTimer::singleShot(kKeyringDelay, context ? context : &m_self, std::move(call));
    }
    QObject m_self;
};

class KeyringStallTest : public ViewModelTest
{
protected:
    MainViewModel &launchOnSlowKeyring()
    {
        MainViewModelServices services = makeServices();
        services.accountKeychain = std::make_unique<AccountKeychainStore>(m_slowKeyring, clock(), m_keychainService);
        // Only the keyring is measured here: no device discovery at launch.
        services.sourceService.reset();
        return launch(std::move(services));
    }

    SlowKeyring m_slowKeyring;
    EventLoopStallDetector m_stalls;
};

TEST_F(KeyringStallTest, LaunchRestoreAndSignOutKeepTheWindowResponsive)
{
    // (The checks that read the keyring or the stand-in block the test itself: they run between
    // the measured stretches.)
    storeSignedInAccount();
    m_stalls.start();
    MainViewModel &model = launchOnSlowKeyring();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }, std::chrono::seconds(30)));
    m_stalls.stop();
    m_stalls.report("launch restore, keyring answering after 2 s");
    EXPECT_LT(m_stalls.longestGap(), kStallBound);
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAuthenticationOffline());
    EXPECT_EQ(model.account().currentAccountID(), QStringLiteral("user-demo"));
    ASSERT_TRUE(model.activeSession().has_value());
    // The rotated refresh token is in the keyring.
    EXPECT_TRUE(backend().state()[QStringLiteral("refreshTokens")].toObject().contains(
        QString::fromUtf8(keyringItem(AccountKeychainStore::kRefreshTokenItem))));

    m_stalls.start();
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }, std::chrono::seconds(30)));
    m_stalls.stop();
    m_stalls.report("sign-out, keyring answering after 2 s");
    EXPECT_LT(m_stalls.longestGap(), kStallBound);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログアウトしました"));
    EXPECT_TRUE(keyringItem(AccountKeychainStore::kRefreshTokenItem).isEmpty());
}

TEST_F(KeyringStallTest, SignInKeepsTheWindowResponsive)
{
    MainViewModel &model = launchOnSlowKeyring();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(model.account().isAuthenticated());

    m_stalls.start();
    model.account().presentAccountSheet(AccountMode::login);
    model.account().setAccountSheetPresented(true);
    model.account().setAccountEmailInput(QStringLiteral("demo@example.com"));
    model.account().setAccountPasswordInput(QStringLiteral("password1234"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAccountRequestRunning(); }, std::chrono::seconds(30)));
    m_stalls.stop();
    m_stalls.report("sign-in, keyring answering after 2 s");

    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAccountSheetPresented());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));
    EXPECT_EQ(model.account().currentAccountID(), QStringLiteral("user-demo"));
    EXPECT_FALSE(keyringItem(AccountKeychainStore::kRefreshTokenItem).isEmpty());
    EXPECT_LT(m_stalls.longestGap(), kStallBound);
}

// The devices are listed long before the keyring gives back the account, whose restore resets
// the inputs shown: the first launch's default session still takes the microphone.
TEST_F(KeyringStallTest, AFirstLaunchsSessionTakesTheMicrophoneThoughTheKeyringAnswersLast)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
    storeSignedInAccount();
    MainViewModelServices services = makeServices();
    services.accountKeychain = std::make_unique<AccountKeychainStore>(m_slowKeyring, clock(), m_keychainService);
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication() && model.activeSession().has_value(); },
                          std::chrono::seconds(30)));
    ASSERT_FALSE(model.sessionInputs().inputDevices().isEmpty());
    EXPECT_EQ(model.activeSession()->inputs.value(0).sourceID, model.sessionInputs().inputDevices().first().uid);
}

} // namespace
} // namespace voxlane::test

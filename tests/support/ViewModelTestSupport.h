#pragma once

// A view model on real services: the session store, dictionary and MCP folders in a temporary
// data folder, the settings in a temporary folder, the account items under a keychain service of
// its own in the test keyring, and the backend stand-in reached through VOXLANE_API_BASE_URL.

#include "BackendTestSupport.h"
#include "EventLoopWait.h"
#include "ManualClock.h"
#include "RecordBuilders.h"
#include "TranscriptSaveWaits.h"

#include "audio/AudioSourceService.h"
#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"
#include "platform/SecretStore.h"
#include "viewmodel/Account.h"
#include "viewmodel/MCPBridgeService.h"
#include "viewmodel/LaunchOpening.h"
#include "viewmodel/LiveRecognitionContext.h"
#include "viewmodel/MainViewModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace voxlane::test {

// The sidebar's choice of a session, waited for: the file is read off the main thread and the
// session shown (or refused) by queued call.
inline void selectSessionAndWait(MainViewModel &model, const std::optional<QUuid> &sessionID)
{
    model.selectSession(sessionID);
    EXPECT_TRUE(waitUntil([&] { return !model.isOpeningSession(); }, std::chrono::seconds(120)));
}

// The sidebar's list read again on the store's owner, as after a change made on disk outside the
// window (an archive marker, a file), and waited for.
inline void reloadSessionListAndWait(MainViewModel &model)
{
    bool listed = false;
    model.reloadSessionSummaries([&listed] { listed = true; });
    EXPECT_TRUE(waitUntil([&listed] { return listed; }));
}

// Signing in through the account sheet as the stand-in's demo account, waited for until the
// request has ended; true when it left the account signed in.
inline bool signInThroughAccountSheet(MainViewModel &model)
{
    model.account().presentAccountSheet(AccountMode::login);
    model.account().setAccountEmailInput(QStringLiteral("demo@example.com"));
    model.account().setAccountPasswordInput(QStringLiteral("password1234"));
    model.account().submitAccountForm();
    return waitUntil([&] { return !model.account().isAccountRequestRunning(); }) && model.account().isAuthenticated();
}

class ViewModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        coreApplication();
        QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxlane"));
        s_backend = new BackendStandin;
        s_backend->start(true);
    }
    static void TearDownTestSuite()
    {
        delete s_backend;
        s_backend = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dataHome.isValid());
        ASSERT_TRUE(m_configHome.isValid());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configHome.path());
        QSettings().clear();
        backend().reset();
    }

    void TearDown() override
    {
        m_viewModel.reset();
        (void)AccountKeychainStore(SystemKeychain::shared(), clock(), m_keychainService).clearStoredCredentials();
    }

    static BackendStandin &backend() { return *s_backend; }

    QString dataFolder() const { return m_dataHome.path() + QStringLiteral("/Voxlane"); }
    QString sessionsFolder() const { return dataFolder() + QStringLiteral("/SessionsV4"); }
    QString snapshotPath() const { return dataFolder() + QStringLiteral("/MCP/snapshot.json"); }

    MainViewModelServices makeServices()
    {
        MainViewModelServices services;
        services.clock = &clock();
        services.network = std::make_unique<QNetworkAccessManager>();
        services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"),
                                                        true, clock());
        services.sourceService = std::make_unique<AudioSourceService>();
        services.accountKeychain =
            std::make_unique<AccountKeychainStore>(SystemKeychain::shared(), clock(), m_keychainService);
        services.authenticationService = std::make_unique<AuthenticationService>(
            apiBaseURL(), *services.network, QStringLiteral("1.0.0"), clock());
        services.creditCompletionJournal = std::make_unique<CreditCompletionJournal>(
            dataFolder() + QStringLiteral("/pending-credit-completions.json"), clock());
        services.creditService = std::make_unique<CreditService>(apiBaseURL(), *services.network,
                                                                 *services.creditCompletionJournal, clock());
        services.userDictionaryStore = std::make_unique<UserDictionaryStore>(clock());
        services.mcpBridgeService = std::make_unique<MCPBridgeService>();
        services.translationLanguageCachePath = dataFolder() + QStringLiteral("/translation-languages-ja.json");
        return services;
    }

    MainViewModel &launch() { return launch(makeServices()); }
    // The view model as its constructor leaves it, before any event has run.
    MainViewModel &construct(MainViewModelServices services)
    {
        m_viewModel.reset();
        m_viewModel = std::make_unique<MainViewModel>(std::move(services));
        return *m_viewModel;
    }
    MainViewModel &launch(MainViewModelServices services)
    {
        construct(std::move(services));
        // The keychain answers asynchronously, then the store's owner activates the account it
        // holds and lists its sessions, and the account's first session is read there; the tests
        // start from that account and that session, as soon as both are shown (one event at a
        // time, so that nothing that follows, such as the answer to the launch's refresh, is taken
        // in as well).
        // (A minute: a launch that opens a session of tens of thousands of utterances with work
        // to close reads it twice, once to show and once on the edit writer to close what is on
        // disk then, and a loaded machine has taken over 20 s for that.)
        const QDeadlineTimer deadline(std::chrono::seconds(60));
        const auto launching = [this] { return m_viewModel->isOpeningStoreAtLaunch(); };
        while (launching() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
        EXPECT_FALSE(launching());
        return *m_viewModel;
    }

    // Launches and waits for the sign-in restore to end.
    MainViewModel &launchAndRestore()
    {
        MainViewModel &model = launch();
        EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        return model;
    }

    // A signed-in account as an earlier run left it: the refresh token and the account in the
    // keychain, and the token known to the backend.
    void storeSignedInAccount(const QString &accountID = QStringLiteral("user-demo"),
                              const QString &email = QStringLiteral("demo@example.com"))
    {
        AccountKeychainStore keychain(SystemKeychain::shared(), clock(), m_keychainService);
        const QString token = QStringLiteral("rt-") + QUuid::createUuid().toString(QUuid::Id128);
        ASSERT_TRUE(keychain.saveRefreshToken(token).ok());
        AccountUser user;
        user.id = accountID;
        user.email = email;
        user.emailVerified = true;
        ASSERT_TRUE(keychain.saveKeychainData(user.toJsonBytes(), AccountKeychainStore::kAccountUserItem).ok());
        backend().mergeState({{QStringLiteral("refreshTokens"), QJsonObject{{token, accountID}}}});
    }

    // The demo account's balance on the backend stand-in: all of it bought, nothing expiring.
    void setBalance(qint64 availableMilliseconds)
    {
        backend().mergeState({{QStringLiteral("balances"),
                               QJsonObject{{QStringLiteral("user-demo"),
                                            QJsonObject{{QStringLiteral("availableMilliseconds"), availableMilliseconds},
                                                        {QStringLiteral("expiringMilliseconds"), 0},
                                                        {QStringLiteral("purchasedMilliseconds"), availableMilliseconds},
                                                        {QStringLiteral("grants"), QJsonArray()}}}}}});
    }

    // A store of its own on the same folder (for preparing and checking files).
    std::unique_ptr<SessionStore> openStore(const std::optional<QString> &accountID = QStringLiteral("user-demo"))
    {
        auto store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"),
                                                    true, clock());
        if (accountID) {
            EXPECT_TRUE(store->activateAccount(*accountID).ok());
        }
        return store;
    }

    VoxlaneSession makeStoredSession(const QString &title, const QString &accountID = QStringLiteral("user-demo"),
                                     VoxlaneSessionType type = VoxlaneSessionType::live)
    {
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.ownerAccountID = accountID;
        session.title = title;
        session.createdAt = clock().now();
        session.updatedAt = clock().now();
        session.sessionType = type;
        return session;
    }

    bool sessionFileExists(const QUuid &id) const
    {
        return QFile::exists(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(id) + QStringLiteral("/session.json"));
    }

    // The keyring item of the view model's account service as `secret-tool` reads it (empty when
    // absent).
    QByteArray keyringItem(const QString &item) const
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("server"), m_keychainService, QStringLiteral("user"), item});
        tool.waitForFinished(10000);
        return QByteArray::fromBase64(tool.readAllStandardOutput());
    }

    QJsonObject readSnapshot() const
    {
        QFile file(snapshotPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Lets the view model's transcript writer write and report every save handed over so far,
    // moving the clock over the edit-save delay whenever the writer waits it out.
    void settle(MainViewModel &model) { settleTranscriptSaves(model.transcriptPersistenceWriter(), m_clock); }

    // Waits until `condition` holds, moving the clock over each short wait (a translation job's
    // poll, a debounce: at most `longest`) as soon as the view model sits in it. Never moves it far
    // enough for a request's own time-out (a minute) to run out meanwhile.
    bool waitUntilAdvancing(const std::function<bool()> &condition,
                            std::chrono::milliseconds longest = std::chrono::seconds(5))
    {
        return waitUntil([&] {
            if (condition())
                return true;
            if (const auto next = m_clock.nextDeadlineIn(); next && *next <= longest)
                m_clock.advance(*next);
            return condition();
        });
    }

    static QStringList titlesOf(const QList<SessionSummary> &summaries)
    {
        QStringList titles;
        for (const SessionSummary &summary : summaries)
            titles.append(summary.title);
        return titles;
    }

    // The clock the fixture's services run on: the manual clock, or the system clock for a test
    // that set m_realTimeClock.
    const Clock &clock() const
    {
        return m_realTimeClock ? Clock::system() : static_cast<const Clock &>(m_clock);
    }

    // Nothing the view model waits for (debounces, time-outs, heartbeats, polls) comes due before
    // the test moves this clock.
    ManualClock m_clock;
    // Set (before launching) by end-to-end tests with real peers (real audio capture, real
    // WebSocket traffic): the view model and its services then run on the system clock.
    bool m_realTimeClock = false;
    QTemporaryDir m_dataHome;
    QTemporaryDir m_configHome;
    const QString m_keychainService =
        QStringLiteral("jp.fernhill-studios.voxlane.authentication.test-") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<MainViewModel> m_viewModel;

    static inline BackendStandin *s_backend = nullptr;
};

} // namespace voxlane::test

// The launch reads a store holding sessions an earlier version left without an owner while the
// backend's answer to the launch's token refresh names another account: the two changes of account
// reach the store one after the other, in the order they were asked.

#include "ViewModelTestSupport.h"

#include "model/StoredJson.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace voxlane::test {
namespace {

class LaunchAccountOrderTest : public ViewModelTest
{
protected:
    QString fileOf(const QUuid &id) const
    {
        return sessionsFolder() + QLatin1Char('/') + formatStoredUuid(id) + QStringLiteral("/session.json");
    }

    QUuid writeSession(int n, const std::optional<QString> &owner)
    {
        m_clock.shiftDate(std::chrono::seconds(1));
        VoxlaneSession session = makeStoredSession(QStringLiteral("以前の会議 %1").arg(n));
        session.ownerAccountID = owner;
        for (quint32 i = 1; i <= 20; ++i)
            session.transcripts.append(utterance(i, QStringLiteral("発話 %1").arg(i), i * 1000, i * 1000 + 800,
                                                 session.createdAt));
        const StoredJsonResult text = encodeSession(session);
        EXPECT_TRUE(text.ok());
        QDir().mkpath(QFileInfo(fileOf(session.id)).path());
        QFile file(fileOf(session.id));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.value());
        return session.id;
    }

    QString ownerOnDisk(const QUuid &id) const
    {
        QFile file(fileOf(id));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("ownerAccountID")).toString();
    }
};

TEST_F(LaunchAccountOrderTest, ARefreshForAnotherAccountWhileTheLaunchReadsTheStoreLeavesTheOldSessionsWithOneAccount)
{
    storeSignedInAccount(QStringLiteral("user-demo"));
    // Sessions an earlier version left without an owner, among the account's own: the launch hands
    // out rows of the latter while it reads the store.
    constexpr int kSessions = 300;
    QSet<QUuid> ownerless;
    QSet<QUuid> owned;
    for (int n = 0; n < kSessions; ++n) {
        ownerless.insert(writeSession(n, std::nullopt));
        for (int k = 1; k <= 2; ++k)
            owned.insert(writeSession(k * kSessions + n, QStringLiteral("user-demo")));
    }
    // The launch's refresh answers for the other account, once the launch is reading the store.
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 200}, {"hold", "launch-refresh"},
                      {"json", QJsonObject{{"accessToken", makeAccessToken(QStringLiteral("user-other"))},
                                           {"refreshToken", "rt-other"},
                                           {"expiresIn", 3600},
                                           {"user", QJsonObject{{"id", "user-other"},
                                                                {"email", "other@example.com"},
                                                                {"emailVerified", true}}}}}});

    MainViewModelServices services = makeServices();
    services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"), true,
                                                    clock(), SessionStoreMaintenance::deferred);
    MainViewModel &model = construct(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return !model.sessionSummaries().isEmpty(); }, std::chrono::seconds(60)));
    backend().release(QStringLiteral("launch-refresh"));
    // Settled: the other account signed in, its (new default) session shown.
    ASSERT_TRUE(waitUntil([&] {
        return !model.account().isRestoringAuthentication() && model.account().currentAccountID() == QStringLiteral("user-other")
            && model.activeSession() && !model.isOpeningSession() && !model.isOpeningStoreAtLaunch();
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_EQ(model.activeSession()->ownerAccountID, QStringLiteral("user-other"));

    // The launch asked first: every old session went to the account it activated, none to the
    // other, and the other's list holds none of them.
    for (const QUuid &id : std::as_const(ownerless))
        ASSERT_EQ(ownerOnDisk(id), QStringLiteral("user-demo")) << formatStoredUuid(id).toStdString();
    for (const SessionSummary &row : model.sessionSummaries())
        EXPECT_FALSE(ownerless.contains(row.id)) << row.title.toStdString();
    QSet<QUuid> listedForDemo;
    for (const SessionSummary &summary : openStore(QStringLiteral("user-demo"))->listSummaries())
        listedForDemo.insert(summary.id);
    EXPECT_EQ(listedForDemo, ownerless + owned);
}

} // namespace
} // namespace voxlane::test

// A process killed (SIGKILL) in the middle of a long series of saves leaves a "session.json" that
// reads, every time. The saving process is this test program started again with the folder in its
// environment (see SavingChild).

#include "SessionStoreTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <cstdio>
#include <thread>

using namespace voxlane;
using namespace store_test;

namespace {

constexpr char rootVariable[] = "VOXLANE_TEST_SAVE_LOOP_ROOT";
constexpr int baseItemCount = 3000;

QCoreApplication &coreApplication()
{
    static int argc = 1;
    static char name[] = "model_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

VoxlaneSession sessionOfSave(int n)
{
    VoxlaneSession session = makeTestSession(uuid(1), QStringLiteral("A"), QStringLiteral("保存 %1").arg(n));
    session.transcripts.reserve(baseItemCount + n);
    for (int i = 0; i < baseItemCount + n; ++i)
        session.transcripts.append(makeItem(uuid(1000 + i), qint64(i) * 1000));
    return session;
}

// The child: when the folder is in its environment, this program saves a growing session over and
// over before any test runs, announcing each finished save, until it is killed.
class SavingChild : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const QString root = qEnvironmentVariable(rootVariable);
        if (root.isEmpty())
            return;
        SessionStore store(root, root + "/legacy");
        if (!store.activateAccount(QStringLiteral("A")).ok())
            std::abort();
        VoxlaneSession session = sessionOfSave(0);
        for (int n = 1;; ++n) {
            session.title = QStringLiteral("保存 %1").arg(n);
            session.transcripts.append(makeItem(uuid(1000 + baseItemCount + n - 1), qint64(baseItemCount + n) * 1000));
            if (!store.save(session).ok())
                std::abort();
            std::printf("saved %d\n", n);
            std::fflush(stdout);
        }
    }
};

[[maybe_unused]] ::testing::Environment *const savingChild = ::testing::AddGlobalTestEnvironment(new SavingChild);

TEST(SessionStoreCrashTest, KillingTheSaverMidSeriesLeavesAReadableSession)
{
    coreApplication();
    StoreFolders folders;
    const QString sessionFile = folders.root() + u'/' + uuidText(uuid(1)) + "/session.json";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(rootVariable, folders.root());

    for (int round = 0; round < 6; ++round) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QFileInfo("/proc/self/exe").symLinkTarget(),
                    {"--gtest_filter=SessionStoreCrashTest.KillingTheSaverMidSeriesLeavesAReadableSession"});
        ASSERT_TRUE(child.waitForStarted(10000));

        // Let a few saves finish, then kill at a random moment of the next ones.
        const int savesBeforeKill = 2 + round % 3;
        int saves = 0;
        while (saves < savesBeforeKill) {
            ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child stopped saving";
            while (child.canReadLine()) {
                if (child.readLine().startsWith("saved "))
                    ++saves;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(40000)));
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        // Whatever the moment, the file holds one whole state.
        const DecodeResult<VoxlaneSession> stored = decodeSession(readBytes(sessionFile));
        ASSERT_TRUE(stored.ok()) << "round " << round << ": " << stored.error().description().toStdString();
        const int n = stored.value().title.mid(3).toInt();
        EXPECT_GE(n, 1);
        EXPECT_EQ(stored.value().transcripts.size(), baseItemCount + n) << "round " << round;
    }

    // And the store opens over what the kills left behind.
    SessionStore store(folders.root(), folders.legacyRoot());
    ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A")));
    EXPECT_EQ(store.listSummaries().size(), 1);
}

} // namespace

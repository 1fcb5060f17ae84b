// A process killed (SIGKILL) in the middle of a long series of saves leaves a "session.json" that
// reads, every time. The saving process is this test program started again with the folder in its
// environment (see SavingChild). Likewise a start killed while it copies the previous layout's
// sessions (see MigratingChild).

#include "SessionStoreTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <thread>

using namespace voxlane;
using namespace store_test;

namespace {

constexpr char rootVariable[] = "VOXLANE_TEST_SAVE_LOOP_ROOT";
constexpr char migrationVariable[] = "VOXLANE_TEST_MIGRATION_BASE";
constexpr qint64 migrationFileLimit = 64 * 1024;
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

// The child: when a store folder is in its environment, this program opens the store there with
// a file-size limit, so that the kernel kills it (SIGXFSZ) in the middle of copying a recording
// of the previous layout. It exits normally only when nothing was cut short.
class MigratingChild : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const QString base = qEnvironmentVariable(migrationVariable);
        if (base.isEmpty())
            return;
        const rlimit noCore{0, 0};
        const rlimit limit{rlim_t(migrationFileLimit), rlim_t(migrationFileLimit)};
        if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            std::abort();
        std::signal(SIGXFSZ, SIG_DFL);
        SessionStore store(base + "/SessionsV4", base + "/SessionsV3");
        std::_Exit(0);
    }
};

[[maybe_unused]] ::testing::Environment *const migratingChild =
    ::testing::AddGlobalTestEnvironment(new MigratingChild);

TEST(SessionStoreCrashTest, AMigrationKilledMidCopyIsDoneAgain)
{
    coreApplication();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString legacy = base.path() + "/SessionsV3/meeting";
    const QString recording = "audio/" + uuidText(uuid(2)) + "/take.wav";
    VoxlaneSession session = makeTestSession(uuid(1));
    AudioRecording take;
    take.id = uuid(2);
    take.relativePath = recording;
    take.recognitionStartedAt = date("2025-03-14T10:00:00Z");
    take.codec = "ima-adpcm";
    session.recordings = {take};
    writeBytes(legacy + "/session.json", storedText(session));
    QByteArray audio(4 * migrationFileLimit, Qt::Uninitialized);
    for (qsizetype i = 0; i < audio.size(); ++i)
        audio[i] = char(QRandomGenerator::global()->bounded(256));
    writeBytes(legacy + u'/' + recording, audio);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(migrationVariable, base.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QFileInfo("/proc/self/exe").symLinkTarget(),
                {"--gtest_filter=SessionStoreCrashTest.AMigrationKilledMidCopyIsDoneAgain"});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the copy was not cut short";

    // The next start finds no half-copied session: it copies the whole recording again.
    SessionStore store(base.path() + "/SessionsV4", base.path() + "/SessionsV3");
    const QString migrated = base.path() + "/SessionsV4/" + uuidText(uuid(1));
    EXPECT_EQ(readBytes(migrated + u'/' + recording), audio);
    EXPECT_EQ(filesBelow(base.path() + "/SessionsV4"),
              (QStringList{uuidText(uuid(1)) + u'/' + recording, uuidText(uuid(1)) + "/session.json"}));
    ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A")));
    EXPECT_EQ(store.listSummaries().size(), 1);
}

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

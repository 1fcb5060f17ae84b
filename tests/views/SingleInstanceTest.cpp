// One program per data folder: the claim through the lock file and the local socket in a runtime
// folder of the test's own. A later start runs on a thread of its own, as it would in a process of
// its own; the real program's second start is in SingleInstanceEndToEndTest.

#include "EventLoopWait.h"

#include "views/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QDir().mkpath(runtimeFolder()));
        QFile::setPermissions(runtimeFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString runtimeFolder() const { return m_folder.filePath(QStringLiteral("run")); }
    SingleInstance::Locations locations(const QString &dataFolder = QStringLiteral("data/Voxlane")) const
    {
        return {m_folder.filePath(dataFolder), runtimeFolder()};
    }

    // A later start on its own thread; returns what it returned.
    std::optional<int> startLater(std::chrono::milliseconds wait = 10s)
    {
        std::optional<int> outcome;
        std::atomic<bool> done = false;
        QThread *thread = QThread::create([&] {
            SingleInstance later(locations());
            outcome = later.handOverToRunningProgram(wait);
            done = true;
        });
        thread->start();
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 30s));
        thread->wait();
        delete thread;
        return outcome;
    }

    QTemporaryDir m_folder;
};

TEST_F(SingleInstanceTest, ALaterStartShowsTheRunningProgramAndEndsWithZero)
{
    SingleInstance running(locations());
    ASSERT_FALSE(running.handOverToRunningProgram(2s).has_value());
    ASSERT_TRUE(running.isListening());
    int shown = 0;
    running.setActivationHandler([&] { ++shown; });

    // Something else on the socket is dropped and shows nothing.
    QLocalSocket stranger;
    stranger.connectToServer(running.socketPath());
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write(QByteArray(200, 'x') + "activate\n");
    ASSERT_TRUE(waitUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(shown, 0);

    EXPECT_EQ(startLater(), std::optional<int>(0));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(startLater(), std::optional<int>(0));
    EXPECT_EQ(shown, 2);
}

TEST_F(SingleInstanceTest, AHandOverBeforeTheWindowExistsIsDeliveredOnceItDoes)
{
    SingleInstance running(locations());
    ASSERT_FALSE(running.handOverToRunningProgram(2s).has_value());
    EXPECT_EQ(startLater(), std::optional<int>(0));
    int shown = 0;
    running.setActivationHandler([&] { ++shown; });
    EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, ARunningProgramThatNeverAnswersEndsTheLaterStartWithOne)
{
    SingleInstance running(locations());
    ASSERT_FALSE(running.handOverToRunningProgram(2s).has_value());
    // On the running program's own thread its event loop cannot answer.
    SingleInstance later(locations());
    EXPECT_EQ(later.handOverToRunningProgram(600ms), std::optional<int>(1));
    EXPECT_FALSE(later.isListening());
}

TEST_F(SingleInstanceTest, ALockAndASocketLeftByACrashedProgramDoNotBlockAStart)
{
    // A process that has ended, as a program killed with SIGKILL has.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(10000));

    // The crashed program's id, or this process's own (a new process namespace hands out the
    // same small ids again).
    for (const qint64 pid : {endedPid, QCoreApplication::applicationPid()}) {
        SCOPED_TRACE(pid);
        SingleInstance starting(locations());
        QFile lock(starting.lockFilePath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // The program's name as the lock names it: the test program's own, so that the own id
        // looks like a running program.
        lock.write(QByteArray::number(pid) + '\n' + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8()
                   + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
        lock.close();
        QFile socket(starting.socketPath());
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
        socket.close();

        EXPECT_FALSE(starting.handOverToRunningProgram(5s).has_value());
        EXPECT_TRUE(starting.isListening());
        int shown = 0;
        starting.setActivationHandler([&] { ++shown; });
        EXPECT_EQ(startLater(), std::optional<int>(0));
        EXPECT_EQ(shown, 1);
    }
}

TEST_F(SingleInstanceTest, OneDataFolderByAnyPathIsOneClaim)
{
    ASSERT_TRUE(QDir().mkpath(m_folder.filePath(QStringLiteral("data"))));
    ASSERT_TRUE(QFile::link(m_folder.filePath(QStringLiteral("data")), m_folder.filePath(QStringLiteral("link"))));
    const QString claimed = SingleInstance(locations()).lockFilePath();
    ASSERT_FALSE(claimed.isEmpty());
    struct Case
    {
        QString dataFolder;
        bool same;
    };
    const Case cases[] = {
        {QStringLiteral("link/Voxlane"), true},
        {QStringLiteral("data/../data/Voxlane"), true},
        {QStringLiteral("data/Voxlane/"), true},
        {QStringLiteral("data/Other"), false},
        {QStringLiteral("elsewhere/Voxlane"), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SingleInstance(locations(c.dataFolder)).lockFilePath() == claimed, c.same) << c.dataFolder.toStdString();
    }
    EXPECT_TRUE(claimed.startsWith(runtimeFolder() + QStringLiteral("/voxlane-")));
}

} // namespace
} // namespace voxlane::test

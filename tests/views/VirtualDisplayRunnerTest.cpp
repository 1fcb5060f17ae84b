// The virtual X server the end-to-end tests start the real program on keeps a client that is
// still connecting when another one leaves: the runner's own check that the server takes
// connections, and the drivers' xdotool searches, come and go while the program connects.

#include "TestPaths.h"
#include "VirtualDisplay.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

TEST(VirtualDisplayRunnerTest, AClientStillConnectingWhenTheLastOtherOneLeavesIsAnswered)
{
    if (const QString tool = missingVirtualDisplayTool({QStringLiteral("python3")}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
    QProcess runner;
    runner.start(virtualDisplayRunner(), {QStringLiteral("python3"), sourcePath(QStringLiteral("tests/support/late_x_client.py"))});
    ASSERT_TRUE(runner.waitForFinished(60000));
    const std::string output = QString::fromUtf8(runner.readAllStandardOutput()).trimmed().toStdString();
    EXPECT_EQ(runner.exitCode(), 0) << runner.readAllStandardError().toStdString();
    EXPECT_EQ(output, "setup answered");
}

} // namespace
} // namespace voxlane::test

// The real program started twice on one data folder, under a virtual X server of its own, against
// the stand-ins: the second start brings the first one's window back to the front and ends with
// exit code 0 without touching the data folder; after the first was killed with SIGKILL (its lock
// and socket left behind) the next start comes up as usual.

#include "StandinProcess.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// Prints one line per thing it saw; the test reads them. $1 is the program.
const char *kSingleInstanceDriver = R"SH(
program=$1
# Prints the id of the visible "Voxlane" window of process $1 once it is there.
window_of() {
  local window
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --pid "$1" --name '^Voxlane$' 2>/dev/null | head -1)
    if [ -n "$window" ]; then echo "$window"; return 0; fi
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits up to 20 s for process $1 to end; sets status to its exit status, or to "running".
wait_end() {
  status=running
  for _ in $(seq 200); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1"; status=$?; return; fi
    sleep 0.1
  done
}
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

"$program" >"$LOG_DIR/first.log" 2>&1 &
first=$!
window=$(window_of $first) || { echo "no first window"; kill -9 $first; exit 0; }
echo "first window"
# The bridge token is made once by the program that runs on the folder; a second program that
# got as far as its services would make it again.
token="$XDG_DATA_HOME/Voxlane/MCP/token"
[ -s "$token" ] && echo "token made"
rm -f "$token"
# The focus goes elsewhere (the screen's root), as when the person works in another program.
xdotool windowfocus "$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')"
for _ in $(seq 50); do focused "$window" || break; sleep 0.1; done
focused "$window" || echo "focus elsewhere"

"$program" >"$LOG_DIR/second.log" 2>&1 &
second=$!
wait_end $second
echo "second exit $status"
[ "$status" = running ] && kill -9 $second
for _ in $(seq 100); do focused "$window" && break; sleep 0.1; done
focused "$window" && echo "first window focused"
kill -0 $first 2>/dev/null && echo "first running"
[ -e "$token" ] && echo "token made again"

kill -KILL $first
wait $first 2>/dev/null
ls "$XDG_RUNTIME_DIR" | grep -q '^voxlane-.*\.lock$' && echo "lock left behind"
"$program" >"$LOG_DIR/third.log" 2>&1 &
third=$!
if window_of $third >/dev/null; then echo "third window"; fi
kill -TERM $third
wait_end $third
echo "third exit $status"
[ "$status" = running ] && kill -9 $third
exit 0
)SH";

class SingleInstanceEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString tool = missingVirtualDisplayTool({QStringLiteral("xdotool")}); !tool.isEmpty())
            GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
        ASSERT_TRUE(m_backend.start(QStringLiteral("tools/backend-standin/backend_standin.py"))) << m_backend.errorText().toStdString();
        ASSERT_TRUE(m_acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"))) << m_acp.errorText().toStdString();
        ASSERT_TRUE(m_home.isValid());
    }

    QString log(const QString &name) const
    {
        QFile file(m_home.filePath(name));
        return file.open(QIODevice::ReadOnly) ? name + QStringLiteral(":\n") + QString::fromUtf8(file.readAll()).right(3000)
                                              : QString();
    }

    StandinProcess m_backend;
    StandinProcess m_acp;
    QTemporaryDir m_home;
};

TEST_F(SingleInstanceEndToEndTest, ASecondStartRaisesTheFirstAndAStartAfterACrashComesUp)
{
    const QString runtime = m_home.filePath(QStringLiteral("run"));
    for (const QString &folder : {QStringLiteral("data"), QStringLiteral("config"), QStringLiteral("run")})
        ASSERT_TRUE(QDir(m_home.path()).mkpath(folder));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), m_backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"), QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_acp.port()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    // A runtime folder of this test's own, so that its lock is the only one there; PipeWire stays
    // where the test services run it.
    const QString sharedRuntime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!sharedRuntime.isEmpty() && !environment.contains(QStringLiteral("PIPEWIRE_RUNTIME_DIR")))
        environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), sharedRuntime);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("LOG_DIR"), m_home.path());

    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(virtualDisplayRunner(),
                 {QStringLiteral("bash"),
                  QStringLiteral("-c"), QString::fromUtf8(kSingleInstanceDriver), QStringLiteral("driver"),
                  buildPath(QStringLiteral("src/app/voxlane"))});
    ASSERT_TRUE(driver.waitForFinished(180000));
    const QString output = QString::fromUtf8(driver.readAll());
    const std::string context = (output + log(QStringLiteral("first.log")) + log(QStringLiteral("second.log"))
                                 + log(QStringLiteral("third.log")))
                                    .toStdString();
    const QStringList seen = output.split(QLatin1Char('\n'));

    ASSERT_TRUE(seen.contains(QStringLiteral("first window"))) << context;
    ASSERT_TRUE(seen.contains(QStringLiteral("token made"))) << context;
    ASSERT_TRUE(seen.contains(QStringLiteral("focus elsewhere"))) << context;
    // The second start handed over and ended; the first runs on, its window in front again.
    EXPECT_TRUE(seen.contains(QStringLiteral("second exit 0"))) << context;
    EXPECT_TRUE(seen.contains(QStringLiteral("first running"))) << context;
    EXPECT_TRUE(seen.contains(QStringLiteral("first window focused"))) << context;
    EXPECT_FALSE(seen.contains(QStringLiteral("token made again"))) << "the second start touched the data folder\n" << context;
    // SIGKILL left the lock behind; it did not keep the next start from coming up and ending cleanly.
    EXPECT_TRUE(seen.contains(QStringLiteral("lock left behind"))) << context;
    EXPECT_TRUE(seen.contains(QStringLiteral("third window"))) << context;
    EXPECT_TRUE(seen.contains(QStringLiteral("third exit 0"))) << context;
}

} // namespace
} // namespace voxlane::test

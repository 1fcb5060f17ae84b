// The real program under a virtual X server of its own against the stand-ins of the backend and
// the speech service: its main window "Voxlane" comes up at its size, and the program ends
// cleanly through the menu's quit command and through SIGTERM.

#include "StandinProcess.h"
#include "VirtualDisplay.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// Starts the program, waits for its visible main window, prints its size, ends it with `ending`
// (a shell command; $app is the program's process id, $window its main window), and prints the
// exit status.
const char *kProgramDriver = R"SH(
program=$1; ending=$2
"$program" >"$LOG_DIR/program.log" 2>&1 &
app=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Voxlane$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then echo "no window"; kill "$app" 2>/dev/null; exit 0; fi
echo "size $(xwininfo -id "$window" | sed -n 's/^ *Width: //p')x$(xwininfo -id "$window" | sed -n 's/^ *Height: //p')"
sleep 0.5
eval "$ending"
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "still running"; kill -9 "$app"; exit 0; fi
wait "$app"
echo "exit $?"
)SH";

class ProgramEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString tool = missingVirtualDisplayTool({QStringLiteral("xdotool")}); !tool.isEmpty())
            GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
        ASSERT_TRUE(m_backend.start(QStringLiteral("tools/backend-standin/backend_standin.py"))) << m_backend.errorText().toStdString();
        ASSERT_TRUE(m_acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"))) << m_acp.errorText().toStdString();
        ASSERT_TRUE(m_logs.isValid());
    }

    // Runs the driver with the ending command; returns its output.
    QString run(const QString &ending)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), m_backend.baseUrl().toString());
        environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"),
                           QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_acp.port()));
        environment.insert(QStringLiteral("LOG_DIR"), m_logs.path());
        // A data folder of each test's own: one program runs per data folder, and the tests run
        // side by side.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_logs.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_logs.filePath(QStringLiteral("config")));
        QProcess driver;
        driver.setProcessEnvironment(environment);
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(virtualDisplayRunner(),
                     {QStringLiteral("bash"), QStringLiteral("-c"), QString::fromUtf8(kProgramDriver), QStringLiteral("driver"),
                      buildPath(QStringLiteral("src/app/voxlane")), ending});
        EXPECT_TRUE(driver.waitForFinished(90000));
        const QString output = QString::fromUtf8(driver.readAll());
        QFile log(m_logs.filePath(QStringLiteral("program.log")));
        if (log.open(QIODevice::ReadOnly))
            m_programLog = QString::fromUtf8(log.readAll());
        return output;
    }

    StandinProcess m_backend;
    StandinProcess m_acp;
    QTemporaryDir m_logs;
    QString m_programLog;
};

TEST_F(ProgramEndToEndTest, ShowsTheMainWindowAndQuitsThroughTheMenu)
{
    const QString output =
        run(QStringLiteral("xdotool windowfocus --sync \"$window\" 2>/dev/null; xdotool key --clearmodifiers ctrl+q"));
    EXPECT_TRUE(output.contains(QStringLiteral("size 1180x780"))) << output.toStdString() << m_programLog.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString() << m_programLog.toStdString();
}

TEST_F(ProgramEndToEndTest, EndsCleanlyOnSigterm)
{
    const QString output = run(QStringLiteral("kill -TERM \"$app\""));
    EXPECT_TRUE(output.contains(QStringLiteral("size 1180x780"))) << output.toStdString() << m_programLog.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString() << m_programLog.toStdString();
}

} // namespace
} // namespace voxlane::test

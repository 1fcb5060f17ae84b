// The real program on a virtual X server of its own, driven over AT-SPI alone by
// tests/views/atspi_road.py as a screen reader drives it: a toggle action chooses the sign-in mode,
// the texts set on the fields are the ones the sign-in sends, press actions sign in and open the
// new-session sheet, and the name set on its field is the new session's title, read back from the
// window's toolbar. Then tests/views/atspi_geometry.py: the positions the bus reports and takes
// after the window moves (controls, the element under a point, a text's characters), against the
// X server and a real click. Then tests/views/window_commands_road.py: the window's commands by
// real clicks and keys, read over the bus. The program, the road and the accessibility bus
// (started on demand) share a private session bus with its own keyring, apart from every other
// test.

#include "BackendTestSupport.h"
#include "PrivateKeyring.h"
#include "StandinProcess.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// Starts the program with its accessibility bridge on, runs a road (its arguments follow the
// road's path) against it, ends the program and prints the road's exit status.
const char *kAtspiRoadDriver = R"SH(
program=$1; python=$2; road=$3; shift 3
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$LOG_DIR/program.log" 2>&1 &
app=$!
"$python" "$road" "$app" "$@"
status=$?
kill -TERM "$app" 2>/dev/null
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -9 "$app" 2>/dev/null
echo "road $status"
)SH";

// A Python that can drive AT-SPI (python3-gi and gir1.2-atspi-2.0 from scripts/setup): the one
// on the path, else the system's; empty when neither can.
QString atspiPython()
{
    for (const QString &candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
        const QString path = QStandardPaths::findExecutable(candidate);
        if (path.isEmpty())
            continue;
        QProcess probe;
        probe.start(path, {QStringLiteral("-c"),
                           QStringLiteral("import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi")});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return path;
    }
    return {};
}

// The real program on a virtual X server of its own with the stand-ins, a private session bus
// and its own data folders; runRoad drives it with a road script.
class AtspiRoadEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString tool = missingVirtualDisplayTool({QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send"),
                                                            QStringLiteral("gnome-keyring-daemon"), QStringLiteral("xdotool")});
            !tool.isEmpty())
            GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
        if (!QFile::exists(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service")))
            GTEST_SKIP() << "at-spi2-core is installed by scripts/setup";
        m_python = atspiPython();
        if (m_python.isEmpty())
            GTEST_SKIP() << "python3-gi and gir1.2-atspi-2.0 are installed by scripts/setup";
        ASSERT_TRUE(m_backend.start(false));
        ASSERT_TRUE(m_acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"))) << m_acp.errorText().toStdString();
    }

    // Runs the road with its arguments on a fresh program, with `extra` in the program's
    // environment; returns what the road printed, its status and the end of the program's log.
    std::string runRoad(const QString &road, const QStringList &arguments,
                        const QList<std::pair<QString, QString>> &extra = {})
    {
        QTemporaryDir home;
        EXPECT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("data"));
        QDir(home.path()).mkpath(QStringLiteral("config"));
        PrivateKeyring bus(home.filePath(QStringLiteral("bus")));
        const QString busError = bus.start();
        EXPECT_TRUE(busError.isEmpty()) << busError.toStdString();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.busAddress());
        environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), m_backend.baseUrl().toString());
        environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"),
                           QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_acp.port()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("LOG_DIR"), home.path());
        for (const auto &[variable, value] : extra)
            environment.insert(variable, value);
        QProcess driver;
        driver.setProcessEnvironment(environment);
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(virtualDisplayRunner(), QStringList{QStringLiteral("bash"), QStringLiteral("-c"), QString::fromUtf8(kAtspiRoadDriver),
                                                         QStringLiteral("driver"), buildPath(QStringLiteral("src/app/voxlane")),
                                                         m_python, sourcePath(road)}
                                                 + arguments);
        EXPECT_TRUE(driver.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return driver.state() == QProcess::NotRunning; }, std::chrono::seconds(280)));
        const QString output = QString::fromUtf8(driver.readAll());
        QFile logFile(home.filePath(QStringLiteral("program.log")));
        const QString log = logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()).right(4000) : QString();
        return (output + QStringLiteral("\n--- program log ---\n") + log).toStdString();
    }

    QString m_python;
    BackendStandin m_backend;
    StandinProcess m_acp;
};

TEST_F(AtspiRoadEndToEndTest, ToggleSetTextAndPressThroughAtspiDoWhatAClickAndTypingDo)
{
    const std::string output = runRoad(QStringLiteral("tests/views/atspi_road.py"),
                                       {QStringLiteral("demo@example.com"), QStringLiteral("password1234"),
                                        QStringLiteral("週次会議テスト")});
    EXPECT_NE(output.find("\"step\": \"toggled\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"step\": \"created\""), std::string::npos) << output;
    EXPECT_NE(output.find("road 0"), std::string::npos) << output;
    // The sign-in sent the texts set on the fields, once.
    const QList<QJsonObject> logins = m_backend.requests(QStringLiteral("/auth/login"));
    ASSERT_EQ(logins.size(), 1) << output;
    EXPECT_EQ(loggedJsonBody(logins[0]), (QJsonObject{{"email", "demo@example.com"}, {"password", "password1234"}}));
}

// After the window moves, the bus reports every control where the X server shows it: on the
// screen, within the window (the same size), where the bus's own hit test and a real click at its
// reported centre find it; a text field's characters lie within the field and are found again at
// their reported places. On a screen Qt scales as well, where the bus must speak in the screen's
// pixels both ways.
TEST_F(AtspiRoadEndToEndTest, ControlsAreWhereTheBusSaysAfterTheWindowMoves)
{
    const struct {
        const char *name;
        QList<std::pair<QString, QString>> environment;
    } cases[] = {
        {"unscaled", {}},
        {"scaled 1.5", {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output =
            runRoad(QStringLiteral("tests/views/atspi_geometry.py"), {QStringLiteral("300"), QStringLiteral("200")}, c.environment);
        EXPECT_NE(output.find("\"step\": \"extents\""), std::string::npos) << output;
        EXPECT_NE(output.find("\"step\": \"text\""), std::string::npos) << output;
        EXPECT_NE(output.find("road 0"), std::string::npos) << output;
    }
}

// The window's commands a person could not use, by real clicks and keys on a 1,600 × 1,000 screen:
// Ctrl+N right after an interactive sign-in, the word-registration popover within the screen as
// the window opens and against the screen's right edge, and ウィンドウ ▸ メイン画面を開く enabled and
// bringing the main window above the settings window.
TEST_F(AtspiRoadEndToEndTest, TheWindowsCommandsWorkByRealClicksAndKeys)
{
    const std::string output = runRoad(QStringLiteral("tests/views/window_commands_road.py"),
                                       {QStringLiteral("1600"), QStringLiteral("1000")},
                                       {{QStringLiteral("VIRTUAL_DISPLAY_SCREEN"), QStringLiteral("1600x1000x24")}});
    for (const char *step : {"ctrl-n-after-sign-in", "word-popover", "main-window-raised"})
        EXPECT_NE(output.find(std::string("\"step\": \"") + step + "\""), std::string::npos) << step << "\n" << output;
    EXPECT_NE(output.find("road 0"), std::string::npos) << output;
}

} // namespace
} // namespace voxlane::test

// The real program on a virtual X server of its own, driven over AT-SPI alone by
// tests/views/atspi_road.py as a screen reader drives it: a toggle action chooses the sign-in mode,
// the texts set on the fields are the ones the sign-in sends, press actions sign in and open the
// new-session sheet, and the name set on its field is the new session's title, read back from the
// window's toolbar. The program, the road and the accessibility bus (started on demand) share a
// private session bus with its own keyring, apart from every other test.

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

// Starts the program with its accessibility bridge on, runs the road against it, ends the
// program and prints the road's exit status.
const char *kDriver = R"SH(
program=$1; python=$2; road=$3
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$LOG_DIR/program.log" 2>&1 &
app=$!
"$python" "$road" "$app" demo@example.com password1234 '週次会議テスト'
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

TEST(AtspiRoadEndToEndTest, ToggleSetTextAndPressThroughAtspiDoWhatAClickAndTypingDo)
{
    if (const QString tool = missingVirtualDisplayTool({QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send"),
                                                        QStringLiteral("gnome-keyring-daemon")});
        !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
    if (!QFile::exists(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service")))
        GTEST_SKIP() << "at-spi2-core is installed by scripts/setup";
    const QString python = atspiPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3-gi and gir1.2-atspi-2.0 are installed by scripts/setup";
    BackendStandin backend;
    ASSERT_TRUE(backend.start(false));
    StandinProcess acp;
    ASSERT_TRUE(acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"))) << acp.errorText().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QDir(home.path()).mkpath(QStringLiteral("config"));
    PrivateKeyring bus(home.filePath(QStringLiteral("bus")));
    const QString busError = bus.start();
    ASSERT_TRUE(busError.isEmpty()) << busError.toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.busAddress());
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"),
                       QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(acp.port()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LOG_DIR"), home.path());
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(virtualDisplayRunner(),
                 {QStringLiteral("bash"), QStringLiteral("-c"), QString::fromUtf8(kDriver), QStringLiteral("driver"),
                  buildPath(QStringLiteral("src/app/voxlane")), python, sourcePath(QStringLiteral("tests/views/atspi_road.py"))});
    ASSERT_TRUE(driver.waitForStarted());
    EXPECT_TRUE(waitUntil([&] { return driver.state() == QProcess::NotRunning; }, std::chrono::seconds(280)));
    const std::string output = QString::fromUtf8(driver.readAll()).toStdString();
    QFile logFile(home.filePath(QStringLiteral("program.log")));
    const std::string log = logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()).right(4000).toStdString() : std::string();

    EXPECT_NE(output.find("\"step\": \"toggled\""), std::string::npos) << output << log;
    EXPECT_NE(output.find("\"step\": \"created\""), std::string::npos) << output << log;
    EXPECT_NE(output.find("road 0"), std::string::npos) << output << log;
    // The sign-in sent the texts set on the fields, once.
    const QList<QJsonObject> logins = backend.requests(QStringLiteral("/auth/login"));
    ASSERT_EQ(logins.size(), 1) << output << log;
    EXPECT_EQ(loggedJsonBody(logins[0]), (QJsonObject{{"email", "demo@example.com"}, {"password", "password1234"}}));
}

} // namespace
} // namespace voxlane::test

// The sign-in road of the real program under a virtual X server of its own, driven from the
// keyboard with xdotool against the backend stand-in: the main window opens under the sign-in
// panel, the person chooses "ログイン", types the demo account and presses Return, then quits.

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

// Starts the program, waits for its visible main window, types into the sign-in panel, waits for
// the sign-in, quits with Ctrl+Q and prints the exit status.
const char *kDriver = R"SH(
program=$1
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
sleep 1
xdotool windowfocus --sync "$window" 2>/dev/null
# From the e-mail field back to the "ログイン" segment, choose it, then the fields.
xdotool key --clearmodifiers shift+Tab space Tab
xdotool type --delay 30 'demo@example.com'
xdotool key --clearmodifiers Tab
xdotool type --delay 30 'password1234'
xdotool key --clearmodifiers Return
for _ in $(seq 1900); do [ -e "$LOG_DIR/signed-in" ] && break; sleep 0.1; done
sleep 1
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "still running"; kill -9 "$app"; exit 0; fi
wait "$app"
echo "exit $?"
)SH";

TEST(AccountEndToEndTest, SignsInFromTheKeyboardAndKeepsThePasswordOutOfTheLog)
{
    if (const QString tool = missingVirtualDisplayTool({QStringLiteral("xdotool"), QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send"),
                                                        QStringLiteral("gnome-keyring-daemon")});
        !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
    BackendStandin backend;
    ASSERT_TRUE(backend.start(false));
    StandinProcess acp;
    ASSERT_TRUE(acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"))) << acp.errorText().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QDir(home.path()).mkpath(QStringLiteral("config"));
    // The program stores the signed-in account under its fixed keyring service: in a keyring of
    // this test's own, as other tests run programs and keyring checks of that service beside it.
    PrivateKeyring keyring(home.filePath(QStringLiteral("keyring")));
    const QString keyringError = keyring.start();
    ASSERT_TRUE(keyringError.isEmpty()) << keyringError.toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"),
                       QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(acp.port()));
    // Data, settings and keyring of their own.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LOG_DIR"), home.path());
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(virtualDisplayRunner(),
                 {QStringLiteral("bash"),
                  QStringLiteral("-c"), QString::fromUtf8(kDriver), QStringLiteral("driver"),
                  buildPath(QStringLiteral("src/app/voxlane"))});
    // The driver waits for a file that says the sign-in went through: made once the stand-in has
    // answered a balance request (sent only for a signed-in account). At a load of 45 the login
    // reached the stand-in but the balance request came more than a minute after the start.
    ASSERT_TRUE(driver.waitForStarted());
    const bool signedIn = waitUntil([&] { return !backend.requests(QStringLiteral("/credits/balance")).isEmpty(); },
                                    std::chrono::seconds(180));
    QFile marker(home.filePath(QStringLiteral("signed-in")));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_TRUE(driver.waitForFinished(90000));
    const QString output = QString::fromUtf8(driver.readAll());
    QFile logFile(home.filePath(QStringLiteral("program.log")));
    const QString log = logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()) : QString();

    EXPECT_TRUE(signedIn) << output.toStdString() << log.toStdString();
    const QList<QJsonObject> logins = backend.requests(QStringLiteral("/auth/login"));
    ASSERT_EQ(logins.size(), 1) << output.toStdString() << log.toStdString();
    EXPECT_EQ(loggedJsonBody(logins[0]), (QJsonObject{{"email", "demo@example.com"}, {"password", "password1234"}}));
    EXPECT_TRUE(output.contains(QStringLiteral("exit 0"))) << output.toStdString() << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("password1234")));
}

} // namespace
} // namespace voxlane::test

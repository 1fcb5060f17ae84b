// `cmake --install` into a prefix of the test's own (with a space in its path): the program, its
// tools, the desktop entry, the icons, the AppStream metainfo and the files the program reads;
// the desktop's own checkers accept the entry and the metainfo, and the installed program comes
// up from the prefix under a virtual X server with the window class the entry names, and ends on
// SIGTERM.

#include "StandinProcess.h"
#include "TestPaths.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// Installs the built program into a temporary prefix before each test, then examines the result
// from outside, as a desktop would. Every external command goes through run, which returns an exit
// code and the combined output: the install itself, the desktop's checkers and the shell driver
// that starts the program under a virtual display. desktopEntry reads the installed entry back so
// its values can be compared with the real paths and the real window class. This name is the base
// name of the entry, the metainfo and the icons, and also the entry's Icon value, so they have to
// change together.
const QString kEntryName = QStringLiteral("jp.fernhill-studios.voxlane");

// Starts the installed program, waits for its visible main window, prints its class, ends it
// with SIGTERM and prints the exit status.
const char *kInstalledDriver = R"SH(
program=$1
cd /
"$program" >"$LOG_DIR/program.log" 2>&1 &
app=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --pid "$app" --name '^Voxlane$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then echo "no window"; kill -9 "$app" 2>/dev/null; exit 0; fi
echo "window"
echo "class $(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')"
kill -TERM "$app"
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "still running"; kill -9 "$app"; exit 0; fi
wait "$app"
echo "exit $?"
)SH";

struct InstalledRun
{
    // Stays -1 unless the process ended normally, so a check for 0 also fails on a crash, a
    // timeout or a program that could not start.
    int exitCode = -1;
    QString output;
};

// Blocks until the process ends or the time is up. The default of 120 seconds leaves room for the
// driver, whose own loops sleep at most 300 × 0.1 = 30 seconds for the window and 200 × 0.1 = 20
// seconds for the exit.
InstalledRun run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMilliseconds = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Error output is merged in, so a failed check can print what the tool complained about.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // This is false for a program that never started as well as for one that ran too long; the
    // error string tells which.
    if (!process.waitForFinished(timeoutMilliseconds))
        return {-1, program + QStringLiteral(" did not finish: ") + process.errorString()};
    // The exit code means nothing after a crash, so the exit status is looked at first.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// The keys of the [Desktop Entry] group.
QHash<QString, QString> desktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    // An unreadable file gives an empty map, and each lookup then yields an empty string, which
    // the callers' comparisons reject.
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Each group header switches the flag on or off. Without it, a Name or Exec from a later
        // group would replace the main one, since inserting an existing key overwrites it. Values
        // are cut at the first "=" only, so "A=b=c" gives "b=c" for A.
        if (line.startsWith(u'['))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && line.contains(u'='))
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    return keys;
}

class InstalledProgramTest : public ::testing::Test
{
protected:
    // Runs before each test, so each has an installation of its own. A skip or a failed assertion
    // here keeps the test body from running.
    void SetUp() override
    {
        for (const char *tool : {"cmake", "desktop-file-validate", "appstreamcli", "xdotool", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is installed by scripts/setup";
        }
        if (const QString tool = missingVirtualDisplayTool(); !tool.isEmpty())
            GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
        ASSERT_TRUE(m_root.isValid());
        // The prefix is passed as a separate argument with no shell between, so its space needs no
        // quoting here. The space matters later, for the Exec value.
        m_prefix = m_root.filePath(QStringLiteral("opt/Voxlane Test"));
        // Stripped, as a package installs it: the sanitized program with its debug sections runs
        // to hundreds of MB, and the tests of this suite install it side by side.
        const InstalledRun install = run(QStringLiteral("cmake"), {QStringLiteral("--install"), buildPath(QString()),
                                                          QStringLiteral("--prefix"), m_prefix, QStringLiteral("--strip")});
        ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    }

    QString installed(const QString &relative) const { return m_prefix + u'/' + relative; }

    // Holds the prefix and also the program's data, configuration and log; the directory is
    // removed with the fixture.
    QTemporaryDir m_root;
    QString m_prefix;
};

TEST_F(InstalledProgramTest, InstallsTheProgramItsDesktopFilesAndWhatItReads)
{
    const QStringList files = {
        QStringLiteral("bin/voxlane"),
        QStringLiteral("bin/voxlane-camera"),
        QStringLiteral("libexec/voxlane/session-file"),
        QStringLiteral("libexec/voxlane/transcript-export"),
        QStringLiteral("share/applications/") + kEntryName + QStringLiteral(".desktop"),
        QStringLiteral("share/metainfo/") + kEntryName + QStringLiteral(".metainfo.xml"),
        QStringLiteral("share/icons/hicolor/scalable/apps/") + kEntryName + QStringLiteral(".svg"),
        QStringLiteral("share/voxlane/Integrations/Claude/Voxlane.mcpb"),
        QStringLiteral("share/voxlane/Integrations/CodexMarketplace/.agents/plugins/marketplace.json"),
        QStringLiteral("share/voxlane/Integrations/CodexMarketplace/plugins/voxlane/server/voxlane_mcp_server.py"),
        QStringLiteral("share/voxlane/Licenses/Qt"),
        QStringLiteral("share/voxlane/Licenses/Phosphor"),
    };
    for (const QString &file : files)
        EXPECT_TRUE(QFileInfo(installed(file)).isFile()) << file.toStdString();
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("bin/voxlane"))).isExecutable());

    // The fixed sizes of the icon: the waveform in the program's blue on a clear ground.
    for (const int side : {48, 128, 256}) {
        SCOPED_TRACE(side);
        // A missing or unreadable file gives a null image of size 0 × 0, so the size assertion
        // also covers presence and guards the pixel reads after it.
        const QImage icon(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/").arg(side) + kEntryName + QStringLiteral(".png")));
        ASSERT_EQ(icon.size(), QSize(side, side));
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
        // The centre, for example (24, 24) at side 48, must lie inside a stroke and have exactly
        // this colour; a blended edge pixel there would fail. The SVG is checked for the same
        // colour as text.
        EXPECT_EQ(icon.pixelColor(side / 2, side / 2).rgb(), QColor(0x2f, 0x7d, 0xe1).rgb());
    }
    QFile svg(installed(QStringLiteral("share/icons/hicolor/scalable/apps/") + kEntryName + QStringLiteral(".svg")));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("fill=\"#2f7de1\""));
}

TEST_F(InstalledProgramTest, TheDesktopsCheckersAcceptTheEntryAndTheMetainfo)
{
    const QString entryPath = installed(QStringLiteral("share/applications/") + kEntryName + QStringLiteral(".desktop"));
    const InstalledRun entryCheck = run(QStringLiteral("desktop-file-validate"), {entryPath});
    EXPECT_EQ(entryCheck.exitCode, 0) << entryCheck.output.toStdString();
    // The validator can print warnings and still exit with 0, so its output has to be empty too.
    EXPECT_TRUE(entryCheck.output.trimmed().isEmpty()) << entryCheck.output.toStdString();
    // The no-net option keeps the validation from fetching the links in the metainfo, so the
    // result does not depend on a connection.
    const InstalledRun metainfoCheck = run(QStringLiteral("appstreamcli"),
                                  {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                   installed(QStringLiteral("share/metainfo/") + kEntryName + QStringLiteral(".metainfo.xml"))});
    EXPECT_EQ(metainfoCheck.exitCode, 0) << metainfoCheck.output.toStdString();

    const QHash<QString, QString> entry = desktopEntry(entryPath);
    // The installed program by its full path, quoted for the space in the prefix.
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), u'"' + installed(QStringLiteral("bin/voxlane")) + u'"');
    // The icon is given by name, without folder or extension, so the desktop finds the fitting
    // size in the icon theme.
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), kEntryName);
    EXPECT_EQ(entry.value(QStringLiteral("Categories")), QStringLiteral("AudioVideo;Audio;"));
    EXPECT_FALSE(entry.value(QStringLiteral("Name[ja]")).isEmpty());
    EXPECT_FALSE(entry.value(QStringLiteral("Comment[ja]")).isEmpty());
}

TEST_F(InstalledProgramTest, TheInstalledProgramComesUpFromThePrefixWithTheEntrysWindowClass)
{
    StandinProcess backend;
    ASSERT_TRUE(backend.start(QStringLiteral("tools/backend-standin/backend_standin.py"))) << backend.errorText().toStdString();
    StandinProcess acp;
    ASSERT_TRUE(acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"))) << acp.errorText().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited platform choice could keep the program off the virtual X display, where the
    // driver looks for its window.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("VOXLANE_CAMERA_TOOL"));
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"), QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(acp.port()));
    // Data and configuration go under the temporary root, so the run neither reads nor changes the
    // user's own.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LOG_DIR"), m_root.path());
    // With bash -c, the first argument after the script becomes $0, here "driver", and the
    // program's path becomes $1. The script also exits with 0 when no window appears, so the test
    // judges the printed lines and not the exit code.
    const InstalledRun driver = run(virtualDisplayRunner(),
                           {QStringLiteral("bash"),
                            QStringLiteral("-c"), QString::fromUtf8(kInstalledDriver), QStringLiteral("driver"),
                            installed(QStringLiteral("bin/voxlane"))},
                           environment);
    QFile log(m_root.filePath(QStringLiteral("program.log")));
    // Added to each failure message: the driver's output and the last 3000 characters of the
    // program's log, if it can be opened.
    const std::string context =
        (driver.output + (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).right(3000) : QString())).toStdString();
    // Contains on a string list compares whole lines, so "no window" does not pass for "window".
    const QStringList seen = driver.output.split(u'\n');
    ASSERT_TRUE(seen.contains(QStringLiteral("window"))) << context;
    // WM_CLASS is "<instance>", "<class>"; the entry's StartupWMClass names the class.
    const QString startupClass = desktopEntry(installed(QStringLiteral("share/applications/") + kEntryName + QStringLiteral(".desktop")))
                                     .value(QStringLiteral("StartupWMClass"));
    EXPECT_FALSE(startupClass.isEmpty());
    EXPECT_TRUE(seen.contains(QStringLiteral("class \"voxlane\", \"%1\"").arg(startupClass))) << context;
    // A process killed by an unhandled SIGTERM would be reported as 128 + 15 = 143, so 0 shows
    // that the program caught the signal and ended by itself.
    EXPECT_TRUE(seen.contains(QStringLiteral("exit 0"))) << context;
}

} // namespace
} // namespace voxlane::test

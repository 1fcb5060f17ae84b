// The real program on a virtual X server of its own, driven over AT-SPI alone by
// tests/views/atspi_road.py as a screen reader drives it: a toggle action chooses the sign-in mode,
// the texts set on the fields are the ones the sign-in sends, press actions sign in and open the
// new-session sheet, the name set on its field is the new session's title, read back from the
// window's toolbar, and a toggle action on the settings' appearance picker is the appearance the
// program keeps. Then tests/views/atspi_geometry.py: the positions the bus reports and takes
// after the window moves (controls, the element under a point, a text's characters), against the
// X server and a real click. Then tests/views/window_commands_road.py: the window's commands by
// real clicks and keys, read over the bus. Then tests/views/caption_frame_road.py: a session's
// captions sent to the camera by real clicks, measured on the frame the camera program writes.
// The program, the road and the accessibility bus (started on demand) share a private session bus
// with its own keyring, apart from every other test.

#include "BackendTestSupport.h"
#include "PrivateKeyring.h"
#include "ReservedPort.h"
#include "StandinProcess.h"
#include "VirtualDisplay.h"

#include "caption/CaptionFrameRenderer.h"
#include "caption/CaptionOutputStyle.h"
#include "model/SessionStore.h"
#include "viewmodel/InputDefaults.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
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

// A live session of `count` utterances 「前年同期比」, each with its readings (前年 ぜんねん, 同期
// どうき, 比 ひ), stored as the program stores it for the account the stand-in signs in.
void storeLiveSession(const QString &home, const QString &title, int count)
{
    const QString data = home + QStringLiteral("/data/Voxlane");
    SessionStore store(data + QStringLiteral("/SessionsV4"), data + QStringLiteral("/SessionsV3"));
    ASSERT_TRUE(store.activateAccount(QStringLiteral("user-demo")).ok());
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-3600);
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.ownerAccountID = QStringLiteral("user-demo");
    session.title = title;
    session.createdAt = started;
    session.updatedAt = started;
    session.sessionType = VoxlaneSessionType::live;
    session.inputs = defaultInputConfigurations();
    ASSERT_FALSE(session.inputs.isEmpty());
    ASSERT_EQ(session.inputs.first().recognitionLanguage, RecognitionLanguage::japanese);
    for (int i = 0; i < count; ++i) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = session.inputs.first().id;
        item.recordingID = QUuid::createUuid();
        item.label = session.inputs.first().label;
        item.recognitionStartedAt = started;
        item.startMilliseconds = i * 2000;
        item.endMilliseconds = i * 2000 + 1500;
        item.text = QStringLiteral("前年同期比");
        item.createdAt = started;
        ACPRecognitionMetadata recognised;
        recognised.eventType = QStringLiteral("A");
        for (const auto &[written, spoken] : {std::pair{"前年", "ぜんねん"}, std::pair{"同期", "どうき"}, std::pair{"比", "ひ"}}) {
            ACPRecognitionToken token;
            token.written = QString::fromUtf8(written);
            token.spoken = QString::fromUtf8(spoken);
            recognised.tokens.append(token);
        }
        item.acp = recognised;
        session.transcripts.append(item);
    }
    ASSERT_TRUE(store.save(session).ok());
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
    // `prepare` gets the program's home folder (its data in "data") before the program starts.
    // `inspect` gets it again once the program has ended.
    std::string runRoad(const QString &road, const QStringList &arguments,
                        const QList<std::pair<QString, QString>> &extra = {},
                        const std::function<void(const QString &)> &prepare = {},
                        const std::function<void(const QString &)> &inspect = {})
    {
        QTemporaryDir home;
        EXPECT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("data"));
        QDir(home.path()).mkpath(QStringLiteral("config"));
        if (prepare)
            prepare(home.path());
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
        if (inspect)
            inspect(home.path());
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
    EXPECT_NE(output.find("\"step\": \"appearance\""), std::string::npos) << output;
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

// The camera by real clicks: a live session whose captions have run past what the frame holds,
// every utterance with readings (前年 ぜんねん, 同期 どうき: dakuten and tall strokes, the first
// thing a cut takes), is sent to the camera from its row's menu. On the frame the camera program
// wrote to the device, the line at the top of the caption area shows its readings whole: nothing
// is drawn on the area's top row, and above the line's text lies a band of readings of its own,
// lower than the text's. Then the caption settings, opened from the same menu, are acted on over
// the bus alone: the Toggle action of 読み仮名の表示 ▸ しない takes the readings off the next frame.
TEST_F(AtspiRoadEndToEndTest, TheCameraFrameShowsTheTopLinesReadingsWhole)
{
    QTemporaryDir camera;
    ASSERT_TRUE(camera.isValid());
    QDir(camera.path()).mkpath(QStringLiteral("sys/video5"));
    QDir(camera.path()).mkpath(QStringLiteral("dev"));
    QFile cameraName(camera.filePath(QStringLiteral("sys/video5/name")));
    ASSERT_TRUE(cameraName.open(QIODevice::WriteOnly));
    cameraName.write("Voxlane Camera\n");
    cameraName.close();
    const QString device = camera.filePath(QStringLiteral("dev/video5"));
    QFile deviceFile(device);
    ASSERT_TRUE(deviceFile.open(QIODevice::WriteOnly));
    deviceFile.close();
    const ReservedPort framePort;
    ASSERT_NE(framePort.port(), 0);

    const QString title = QStringLiteral("前年同期の振り返り");
    const auto storeSession = [&](const QString &home) { storeLiveSession(home, title, 40); };
    const std::string output = runRoad(
        QStringLiteral("tests/views/caption_frame_road.py"),
        {QStringLiteral("demo@example.com"), QStringLiteral("password1234"), title, device},
        {{QStringLiteral("VOXLANE_CAMERA_FRAME_PORT"), QString::number(framePort.port())},
         {QStringLiteral("VOXLANE_V4L2_SYSFS_ROOT"), camera.filePath(QStringLiteral("sys"))},
         {QStringLiteral("VOXLANE_V4L2_DEVICE_ROOT"), camera.filePath(QStringLiteral("dev"))},
         {QStringLiteral("VOXLANE_CAMERA_TOOL"), buildPath(QStringLiteral("src/app/voxlane-camera"))}},
        storeSession);
    ASSERT_NE(output.find("\"step\": \"camera-frame\""), std::string::npos) << output;
    const QRegularExpressionMatch hidden =
        QRegularExpression(QStringLiteral("\"step\": \"readings-hidden\", \"shown_frames\": (\\d+)"))
            .match(QString::fromStdString(output));
    ASSERT_TRUE(hidden.hasMatch()) << output;
    EXPECT_NE(output.find("road 0"), std::string::npos) << output;

    // The frames the camera program wrote: raw YUYV, the brightness of each pixel every other byte.
    ASSERT_TRUE(deviceFile.open(QIODevice::ReadOnly));
    const QByteArray frames = deviceFile.readAll();
    const QSize size(1280, 720);
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 2;
    const qsizetype written = frames.size() / frameBytes;
    const qsizetype shown = hidden.captured(1).toLongLong();
    ASSERT_GE(shown, 1);
    ASSERT_GT(written, shown);
    const auto brightness = [&](qsizetype index) {
        QImage luma(size, QImage::Format_Grayscale8);
        for (int y = 0; y < size.height(); ++y) {
            uchar *row = luma.scanLine(y);
            for (int x = 0; x < size.width(); ++x)
                row[x] = uchar(frames[index * frameBytes + (qsizetype(y) * size.width() + x) * 2]);
        }
        return luma;
    };
    const CaptionOutputStyle style; // the program's style for a session nobody styled
    const QRect area = captionDisplayArea(style, size).toAlignedRect();
    // Whether a row of the caption area has ink, and the bands of rows with ink (first, last).
    const auto rowHasInk = [&](const QImage &luma, int y) {
        const uchar background = luma.pixel(size.width() - 1, size.height() - 1) & 0xff;
        const uchar *row = luma.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            if (row[x] != background)
                return true;
        return false;
    };
    const auto inkBandsOf = [&](const QImage &luma) {
        QList<std::pair<int, int>> bands;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (!rowHasInk(luma, y))
                continue;
            if (!bands.isEmpty() && bands.last().second == y - 1)
                bands.last().second = y;
            else
                bands.append({y, y});
        }
        return bands;
    };
    const auto height = [](const std::pair<int, int> &band) { return band.second - band.first + 1; };

    // With readings: nothing on the area's top row, and the readings' band above the top line's text.
    const QImage withReadings = brightness(shown - 1);
    withReadings.save(buildPath(QStringLiteral("test-artifacts/camera-frame-top-readings.png")));
    EXPECT_FALSE(rowHasInk(withReadings, area.top()))
        << "the top line's readings are cut by the top of the caption area " << area.top();
    const QList<std::pair<int, int>> bands = inkBandsOf(withReadings);
    ASSERT_GE(bands.size(), 2) << "nothing drawn in the caption area";
    EXPECT_LT(height(bands[0]), height(bands[1]) * 0.8)
        << "no readings above the top line: its first band " << height(bands[0]) << " rows high, the next "
        << height(bands[1]);

    // 「しない」 taken through the bus: the next frames show the text alone, whole.
    const QImage withoutReadings = brightness(written - 1);
    withoutReadings.save(buildPath(QStringLiteral("test-artifacts/camera-frame-without-readings.png")));
    EXPECT_FALSE(rowHasInk(withoutReadings, area.top())) << "a line is cut by the top of the caption area";
    const QList<std::pair<int, int>> plain = inkBandsOf(withoutReadings);
    ASSERT_GE(plain.size(), 2) << "nothing drawn in the caption area";
    EXPECT_GE(height(plain[0]), height(plain[1]) * 0.8)
        << "readings still drawn after 「しない」 was chosen through the bus: a band " << height(plain[0])
        << " rows high above one of " << height(plain[1]);
}


// A stored live session's row acted on over the bus as a screen reader acts: its 「…の操作」
// button opens the row's menu, whose 「字幕出力を開く」 opens the captions window with its caption
// area; 「編集」 makes the utterances editable and a text set on one is saved; 「名前を変更…」 opens
// the rename field, and a name set on it is saved when the focus moves on. After the program ends,
// the stored session has both.
TEST_F(AtspiRoadEndToEndTest, TheRowsMenuCaptionsWindowEditingAndRenameWorkOverTheBus)
{
    const QString title = QStringLiteral("四半期の振り返り");
    const QString renamed = QStringLiteral("第3四半期の振り返り");
    const QString edited = QStringLiteral("前年同期比で二割増");
    std::optional<VoxlaneSession> stored;
    const std::string output = runRoad(
        QStringLiteral("tests/views/session_row_road.py"),
        {QStringLiteral("demo@example.com"), QStringLiteral("password1234"), title, renamed, edited}, {},
        [&](const QString &home) { storeLiveSession(home, title, 3); },
        [&](const QString &home) {
            const QString data = home + QStringLiteral("/data/Voxlane");
            SessionStore store(data + QStringLiteral("/SessionsV4"), data + QStringLiteral("/SessionsV3"));
            ASSERT_TRUE(store.activateAccount(QStringLiteral("user-demo")).ok());
            // The stored one, beside the empty session a first sign-in makes.
            for (const SessionSummary &summary : store.listSessions().summaries)
                if (summary.transcriptCount == 3)
                    stored = store.loadSession(summary.id).value();
        });
    for (const char *step : {"row-menu", "caption-window", "edited", "renamed"})
        EXPECT_NE(output.find(std::string("\"step\": \"") + step + "\""), std::string::npos) << step << "\n" << output;
    EXPECT_NE(output.find("road 0"), std::string::npos) << output;
    ASSERT_TRUE(stored.has_value()) << output;
    EXPECT_EQ(stored->title, renamed);
    ASSERT_EQ(stored->transcripts.size(), 3);
    QStringList texts;
    for (const TranscriptItem &item : stored->transcripts)
        texts.append(item.displayText());
    EXPECT_EQ(texts.count(edited), 1) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts.count(QStringLiteral("前年同期比")), 2) << texts.join(u'|').toStdString();
}

} // namespace
} // namespace voxlane::test

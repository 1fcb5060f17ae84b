// The real program driven through its MCP bridge folder alone, against the backend and speech
// stand-ins and the private PipeWire of scripts/test-services. The person signed in on an earlier
// run (the refresh token waits in the keyring) and switched the bridge and its control on; a
// stand-in application plays into a sink. tests/views/mcp_bridge_road.py takes the MCP server's
// place: it starts a meeting transcription on the application, waits for items in
// "snapshot.json", stops, then creates a live session and starts and stops its recognition the
// same way. Nothing clicks in a window and nothing calls the view model. The stored sessions are
// then read from disk.
//
// The program gets a keyring of its own (a private session bus with its own Secret Service), so
// the token put there for it is not shared with other tests that sign in at the same time.

#include "BackendTestSupport.h"
#include "GreetingScript.h"
#include "PipeWireTestAudio.h"
#include "PrivateKeyring.h"
#include "StandinProcess.h"

#include "backend/AccountKeychainStore.h"
#include "platform/SecretStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace voxlane::test {
namespace {

const char kSeedVariable[] = "VOXLANE_BRIDGE_ROAD_REFRESH_TOKEN";
const QString kRefreshToken = QStringLiteral("rt-bridge-road");

// Run by the outer test with only the private session bus: puts the refresh token where the
// program looks for it at launch.
TEST(MCPBridgeRoadKeyringSeed, StoresTheRefreshToken)
{
    const QString token = qEnvironmentVariable(kSeedVariable);
    if (token.isEmpty())
        GTEST_SKIP() << "run by MCPBridgeRoadEndToEndTest on its private session bus";
    AccountKeychainStore keychain(SystemKeychain::shared());
    const auto saved = keychain.saveRefreshToken(token);
    ASSERT_TRUE(saved.ok());
    const auto stored = keychain.loadStoredRefreshToken();
    ASSERT_TRUE(stored.ok() && stored.value().has_value());
    EXPECT_EQ(*stored.value(), token);
}

// The JSON lines the road script printed, by step; "failed" when it gave up.
QMap<QString, QJsonObject> roadSteps(const QString &output)
{
    QMap<QString, QJsonObject> steps;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains(QStringLiteral("failed")))
            steps.insert(QStringLiteral("failed"), object);
        else if (object.contains(QStringLiteral("step")))
            steps.insert(object.value(QStringLiteral("step")).toString(), object);
    }
    return steps;
}

// The stored "session.json" of that session below the data folder.
QJsonObject storedSession(const QString &dataFolder, const QString &sessionID)
{
    QDirIterator files(dataFolder, {QStringLiteral("session.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(sessionID, Qt::CaseInsensitive))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return QJsonDocument::fromJson(file.readAll()).object();
    }
    return {};
}

QFileDevice::Permissions ownerOnly(bool folder)
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
        | (folder ? QFileDevice::ExeOwner | QFileDevice::ExeUser : QFileDevice::Permissions());
}

class MCPBridgeRoadEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty(kSeedVariable))
            GTEST_SKIP() << "the keyring seed itself";
        if (!usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
        for (const char *tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "python3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is installed by scripts/setup";
        }
    }
};

TEST_F(MCPBridgeRoadEndToEndTest, MeetingAndLiveSessionRunThroughTheBridgeAloneAndAreStored)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dataFolder = home.filePath(QStringLiteral("data"));
    const QString configFolder = home.filePath(QStringLiteral("config"));
    QDir().mkpath(dataFolder);
    QDir().mkpath(configFolder + QStringLiteral("/Voxlane"));

    // The backend knows the refresh token that the keyring holds for the program.
    BackendStandin backend;
    ASSERT_TRUE(backend.start(false));
    backend.mergeState({{QStringLiteral("refreshTokens"), QJsonObject{{kRefreshToken, QStringLiteral("user-demo")}}}});
    const QString scriptPath = home.filePath(QStringLiteral("script.json"));
    ASSERT_TRUE(writeGreetingScript(scriptPath));
    // The stand-in logs each audio frame: to a file, as nothing reads its output while the road
    // runs (this thread waits on the road's process), and a full pipe would stop it mid-run.
    StandinProcess acp;
    ASSERT_TRUE(acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                          {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"), home.filePath(QStringLiteral("acp.log"))},
                          30000))
        << acp.errorText().toStdString();

    PrivateKeyring keyring(home.filePath(QStringLiteral("keyring")));
    const QString keyringError = keyring.start();
    ASSERT_TRUE(keyringError.isEmpty()) << keyringError.toStdString();
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
        environment.insert(QString::fromLatin1(kSeedVariable), kRefreshToken);
        QProcess seed;
        seed.setProcessEnvironment(environment);
        seed.setProcessChannelMode(QProcess::MergedChannels);
        seed.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MCPBridgeRoadKeyringSeed.*")});
        ASSERT_TRUE(seed.waitForFinished(60000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAll().toStdString();
    }

    // The person switched the bridge and its control on in the settings.
    QFile settings(configFolder + QStringLiteral("/Voxlane/Voxlane.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nmcp.enabled=true\nmcp.allowControl=true\n");
    settings.close();

    // The stand-in application plays into a sink of this test.
    ToneFile tone(440, 180, 48000, 1);
    ASSERT_TRUE(tone.ok());
    VirtualNode sink(QStringLiteral("bridge-road-out"), QStringLiteral("Audio/Sink"), QStringLiteral("FL FR"));
    ASSERT_NE(sink.id(), 0u);
    TonePlayer application;
    ASSERT_TRUE(application.start(tone.path(), sink.name(),
                                  QStringLiteral("application.name=BridgePlayer application.id=org.example.bridgeplayer")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"), QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(acp.port()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(home.filePath(QStringLiteral("program.log")));
    program.start(buildPath(QStringLiteral("src/app/voxlane")));
    ASSERT_TRUE(program.waitForStarted(30000));
    const auto programLog = [&] {
        QFile log(home.filePath(QStringLiteral("program.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).right(4000).toStdString() : std::string();
    };

    // The MCP server's side, through the files alone.
    const QString bridge = dataFolder + QStringLiteral("/Voxlane/MCP");
    QProcess road;
    road.setProcessChannelMode(QProcess::SeparateChannels);
    road.start(QStringLiteral("python3"), {sourcePath(QStringLiteral("tests/views/mcp_bridge_road.py")), bridge,
                                           QStringLiteral("bridgeplayer")});
    ASSERT_TRUE(road.waitForStarted(30000));
    QDeadlineTimer limit(std::chrono::seconds(240));
    while (road.state() != QProcess::NotRunning && program.state() != QProcess::NotRunning && !limit.hasExpired())
        road.waitForFinished(500);
    const bool programRan = program.state() == QProcess::Running;
    if (road.state() != QProcess::NotRunning) {
        road.kill();
        road.waitForFinished(10000);
    }
    const QString output = QString::fromUtf8(road.readAllStandardOutput());
    const QString errors = QString::fromUtf8(road.readAllStandardError());
    ASSERT_TRUE(programRan) << "the program ended during the road:\n" << programLog();
    ASSERT_EQ(road.exitStatus(), QProcess::NormalExit) << output.toStdString() << errors.toStdString();
    ASSERT_EQ(road.exitCode(), 0) << output.toStdString() << errors.toStdString() << "\nprogram log:\n" << programLog();
    const QMap<QString, QJsonObject> steps = roadSteps(output);
    ASSERT_TRUE(steps.contains(QStringLiteral("done"))) << output.toStdString();

    // The private bridge folder of the running program.
    EXPECT_EQ(QFileInfo(bridge).permissions(), ownerOnly(true));
    EXPECT_EQ(QFileInfo(bridge + QStringLiteral("/token")).permissions(), ownerOnly(false));
    EXPECT_EQ(QFileInfo(bridge + QStringLiteral("/snapshot.json")).permissions(), ownerOnly(false));
    EXPECT_TRUE(QDir(bridge + QStringLiteral("/commands")).isEmpty());

    // The answers the script read.
    EXPECT_EQ(steps[QStringLiteral("meeting")][QStringLiteral("response")][QStringLiteral("message")].toString(),
              QStringLiteral("「ブリッジの会議」を作成し、BridgePlayerとマイクで音声認識を開始しています。"));
    for (const char *step : {"meeting-stop", "create", "start", "live-stop"})
        EXPECT_EQ(steps[QString::fromLatin1(step)][QStringLiteral("response")][QStringLiteral("message")].toString(),
                  QStringLiteral("ok"))
            << step;

    // The program ends on SIGTERM as on a desktop's log-out, with the sessions stored.
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(60000)) << programLog();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << programLog();

    const struct {
        const char *label;
        QString title;
    } runs[] = {{"meeting", QStringLiteral("ブリッジの会議")}, {"live", QStringLiteral("ブリッジのライブ")}};
    QStringList sessionIDs;
    for (const auto &run : runs) {
        SCOPED_TRACE(run.label);
        const QJsonObject items = steps[QString::fromLatin1(run.label) + QStringLiteral("-items")];
        const QString sessionID = items[QStringLiteral("sessionID")].toString();
        ASSERT_FALSE(sessionID.isEmpty());
        sessionIDs.append(sessionID);
        const QJsonObject session = storedSession(dataFolder, sessionID);
        ASSERT_FALSE(session.isEmpty()) << "no stored session " << sessionID.toStdString();
        EXPECT_EQ(session[QStringLiteral("title")].toString(), run.title);
        EXPECT_EQ(session[QStringLiteral("sessionType")].toString(), QStringLiteral("live"));

        // Every item the snapshot showed while recognition ran is in the stored session.
        const QJsonArray stored = session[QStringLiteral("transcripts")].toArray();
        const QJsonArray seen = items[QStringLiteral("transcripts")].toArray();
        ASSERT_GE(seen.size(), 2);
        ASSERT_GE(stored.size(), seen.size());
        const QJsonArray inputs = session[QStringLiteral("inputs")].toArray();
        ASSERT_GE(inputs.size(), 2);
        QStringList storedIDs;
        QSet<QString> heardInputs;
        for (const QJsonValue &item : stored) {
            storedIDs.append(item[QStringLiteral("id")].toString());
            heardInputs.insert(item[QStringLiteral("inputID")].toString());
            EXPECT_EQ(item[QStringLiteral("text")].toString(), QStringLiteral("こんにちは"));
        }
        for (const QJsonValue &item : seen)
            EXPECT_TRUE(storedIDs.contains(item[QStringLiteral("id")].toString())) << item[QStringLiteral("id")].toString().toStdString();
        // The answer to get_session is the stored record.
        EXPECT_EQ(steps[QString::fromLatin1(run.label) + QStringLiteral("-stored")][QStringLiteral("session")][QStringLiteral("id")]
                      .toString(),
                  sessionID);

        // Both runs listened to the stand-in application and the microphone, and the application
        // was heard.
        EXPECT_TRUE(heardInputs.contains(inputs[0][QStringLiteral("id")].toString()));
        EXPECT_EQ(inputs[0][QStringLiteral("kind")].toString(), QStringLiteral("application"));
        EXPECT_EQ(inputs[0][QStringLiteral("label")].toString(), QStringLiteral("BridgePlayer"));
        EXPECT_EQ(inputs[1][QStringLiteral("kind")].toString(), QStringLiteral("device"));
        EXPECT_EQ(inputs[1][QStringLiteral("label")].toString(), QStringLiteral("マイク"));
    }
    EXPECT_NE(sessionIDs[0], sessionIDs[1]);
}

} // namespace
} // namespace voxlane::test

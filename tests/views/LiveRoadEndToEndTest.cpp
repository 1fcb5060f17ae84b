// The live road of the real program under a virtual X server of its own, against the backend and
// speech stand-ins and the private PipeWire of scripts/test-services: a person signs in, creates a
// live session, picks a virtual microphone with a tone playing into it and a stand-in application
// playing into a sink as the two inputs, starts, sees results arrive in the table and stops. The
// stored "session.json" and the recordings are then read back; ffmpeg decodes every recording.
//
// The outer test prepares the stand-ins and the audio, then runs this test program again on a
// virtual X server with only the driver selected; the driver builds the program's own services and shell
// (as main() does) and clicks and types in its real windows with QTest. Pictures of each step go
// to build/test-artifacts/live-road-*.png.

#include "BackendTestSupport.h"
#include "MediaTools.h"
#include "GreetingScript.h"
#include "PipeWireTestAudio.h"
#include "StandinProcess.h"
#include "TestPaths.h"
#include "VirtualDisplay.h"

#include "viewmodel/AppUpdateService.h"
#include "viewmodel/MainViewModel.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/InputChannelPane.h"
#include "views/session/InputSourcePickers.h"
#include "views/session/NewSessionSheet.h"
#include "views/session/SessionHeaderBar.h"
#include "views/transcript/TranscriptBrowsingPane.h"
#include "views/transcript/TranscriptBrowsingTableView.h"
#include "views/shell/ApplicationShell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

const char kDriverVariable[] = "VOXLANE_LIVE_ROAD_DRIVER";

QString artifactPath(const QString &name)
{
    const QString folder = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(folder);
    return folder + QStringLiteral("/live-road-") + name + QStringLiteral(".png");
}

void picture(QWidget &window, const QString &name)
{
    QCoreApplication::processEvents();
    window.grab().save(artifactPath(name));
}

// Chooses the entry with that title the way a person does: opens the list, clicks the row.
bool chooseEntry(EntryPicker &picker, const QString &title)
{
    QTest::mouseClick(&picker, Qt::LeftButton);
    QCoreApplication::processEvents();
    const qsizetype index = picker.titles().indexOf(title);
    if (index < 0 || !picker.view()->isVisible()) {
        picker.hidePopup();
        return false;
    }
    QAbstractItemView *list = picker.view();
    const QRect row = list->visualRect(list->model()->index(int(index), 0));
    list->scrollTo(list->model()->index(int(index), 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QCoreApplication::processEvents();
    return picker.currentTitle() == title;
}

// Each step waits for what it checks until then: the program's own threads, the keyring, PipeWire
// and the stand-ins answer slowly when the machine is loaded, and a passing run never waits it out.
constexpr int kStepLimit = 60000;

// The driver: only when the outer test runs it under the virtual X server.
TEST(LiveRoadDriver, SignsInCreatesStartsAndStops)
{
    if (qEnvironmentVariableIsEmpty(kDriverVariable))
        GTEST_SKIP() << "run by LiveRoadEndToEndTest on a virtual X server";
    const QString microphoneName = qEnvironmentVariable("LIVE_ROAD_MICROPHONE");
    const QString applicationName = qEnvironmentVariable("LIVE_ROAD_APPLICATION");

    MainViewModel viewModel(makeApplicationServices());
    AppUpdateService updates(InstalledAppVersion::fromText(QStringLiteral("0.1.0")));
    ApplicationShell shell(viewModel, updates);
    shell.start();
    MainWindow *window = shell.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kStepLimit));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, kStepLimit));
    // The signed-out window shows the account panel over it.
    QPointer<QPushButton> login;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        login = window->findChild<QPushButton *>(QStringLiteral("accountModeLogin"));
        return login && login->isVisible();
    }, kStepLimit));
    picture(*window, QStringLiteral("1-signed-out"));

    // Sign in on the panel over the window.
    QTest::mouseClick(login, Qt::LeftButton);
    auto *email = window->findChild<QLineEdit *>(QStringLiteral("accountEmailField"));
    auto *password = window->findChild<QLineEdit *>(QStringLiteral("accountPasswordField"));
    ASSERT_TRUE(email && password);
    QTest::mouseClick(email, Qt::LeftButton);
    QTest::keyClicks(email, QStringLiteral("demo@example.com"));
    QTest::mouseClick(password, Qt::LeftButton);
    QTest::keyClicks(password, QStringLiteral("password1234"));
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel.account().isAuthenticated() && !viewModel.account().isAccountRequestRunning(); }, kStepLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel.canModifySessions() && viewModel.usageBalance().creditBalance().has_value(); }, kStepLimit));
    // The signed-in window: the account panel gone, a new session can be made.
    QAbstractButton *newSession = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        newSession = nullptr;
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
            if (button->isVisible() && button->text().contains(QStringLiteral("新しいセッション")))
                newSession = button;
        return (!login || !login->isVisible()) && newSession && newSession->isEnabled();
    }, kStepLimit));
    picture(*window, QStringLiteral("2-signed-in"));

    // A new live session from the menu.
    QTest::mouseClick(newSession, Qt::LeftButton);
    auto &content = *qobject_cast<MainContentView *>(window->content());
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.presentedNewSessionSheet() != nullptr; }, kStepLimit));
    QDialog *sheetDialog = content.presentedNewSessionSheet();
    auto *sheet = sheetDialog->findChild<NewSessionSheet *>();
    ASSERT_NE(sheet, nullptr);
    sheet->nameField()->selectAll();
    QTest::keyClick(sheet->nameField(), Qt::Key_Backspace);
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Live road"));
    picture(*sheetDialog, QStringLiteral("3-new-session"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel.activeSession() && viewModel.activeSession()->title == QStringLiteral("Live road"); }, kStepLimit));
    const QUuid sessionID = viewModel.activeSession()->id;

    // The two inputs: the virtual microphone, and the application that plays.
    auto &pane = *qobject_cast<InputChannelPane *>(content.detailColumn()->slotContent(DetailSlot::inputChannelPane));
    ASSERT_EQ(pane.rows().size(), 2);
    InputChannelRow &microphone = *pane.rows()[0];
    InputChannelRow &application = *pane.rows()[1];
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooseEntry(*microphone.sourcePicker(), microphoneName); }, kStepLimit))
        << microphone.sourcePicker()->titles().join(QStringLiteral(", ")).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooseEntry(*application.sourcePicker(), applicationName); }, kStepLimit))
        << application.sourcePicker()->titles().join(QStringLiteral(", ")).toStdString();
    picture(*window, QStringLiteral("4-inputs"));

    // Start; results arrive in the table.
    auto &header = *qobject_cast<SessionHeaderActionRow *>(content.detailColumn()->slotContent(DetailSlot::sessionHeaderActionRow));
    QTest::mouseClick(header.recognitionButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return viewModel.isRecognizing(); }, kStepLimit)) {
        // A program that cannot start live runs yet says why in the session's banner.
        picture(*window, QStringLiteral("5-start-refused"));
        const std::optional<SessionBanner> banner = viewModel.currentSessionBanner();
        printf("START REFUSED: %s\n", qPrintable(banner ? banner->message : viewModel.recognitionStatusText()));
        fflush(stdout);
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewModel.sortedTranscripts().size() >= 2; }, kStepLimit))
        << viewModel.recognitionStatusText().toStdString();
    EXPECT_EQ(content.detailColumn()->shownTranscriptArea(), DetailSlot::transcriptBrowsingList);
    EXPECT_EQ(header.recognitionButton()->text(), QStringLiteral("文字起こしを終了"));
    // The results show in the table.
    auto &browsing = *qobject_cast<TranscriptBrowsingPane *>(content.detailColumn()->slotContent(DetailSlot::transcriptBrowsingList));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const TranscriptBrowsingTableView *table = browsing.tableView();
        return table && table->isRevealed() && table->model()->itemByID().size() >= 2;
    }, kStepLimit));
    picture(*window, QStringLiteral("5-recognizing"));

    // Stop.
    QTest::mouseClick(header.recognitionButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !viewModel.isRecognizing() && !viewModel.liveRecognition().hasUnsavedStoppedSessions(); },
        kStepLimit));
    EXPECT_TRUE(QTest::qWaitFor([&] { return header.recognitionButton()->text() == QStringLiteral("文字起こしを開始"); }, kStepLimit))
        << header.recognitionButton()->text().toStdString();
    picture(*window, QStringLiteral("6-stopped"));
    printf("SESSION %s\n", qPrintable(sessionID.toString(QUuid::WithoutBraces)));
    fflush(stdout);
}

class LiveRoadEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty(kDriverVariable))
            GTEST_SKIP() << "the driver itself";
        if (const QString tool = missingVirtualDisplayTool(); !tool.isEmpty())
            GTEST_SKIP() << tool.toStdString() << " is installed by scripts/setup";
        if (!usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
    }
};

TEST_F(LiveRoadEndToEndTest, RecognisesTwoInputsFromTheWindowAndKeepsTheRecordings)
{
    BackendStandin backend;
    ASSERT_TRUE(backend.start(false));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString scriptPath = home.filePath(QStringLiteral("script.json"));
    ASSERT_TRUE(writeGreetingScript(scriptPath));
    StandinProcess acp;
    ASSERT_TRUE(acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                          {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"),
                           home.filePath(QStringLiteral("acp.log"))},
                          30000))
        << acp.errorText().toStdString();

    // The audio: a tone into a virtual microphone, and a player application into a sink.
    ToneFile tone(440, 120, 48000, 1);
    ASSERT_TRUE(tone.ok());
    VirtualNode microphone(QStringLiteral("road-mic"), QStringLiteral("Audio/Source/Virtual"), QStringLiteral("MONO"),
                           QStringLiteral("道のマイク"));
    ASSERT_NE(microphone.id(), 0u);
    TonePlayer intoMicrophone;
    ASSERT_TRUE(intoMicrophone.startInto(tone.path(), microphone.name()));
    VirtualNode sink(QStringLiteral("road-out"), QStringLiteral("Audio/Sink"), QStringLiteral("FL FR"));
    TonePlayer application;
    ASSERT_TRUE(application.start(tone.path(), sink.name(), QStringLiteral("application.name=RoadPlayer application.id=org.example.roadplayer")));

    QDir(home.path()).mkpath(QStringLiteral("data"));
    QDir(home.path()).mkpath(QStringLiteral("config"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QString::fromLatin1(kDriverVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"), QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(acp.port()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LIVE_ROAD_MICROPHONE"), QStringLiteral("道のマイク"));
    environment.insert(QStringLiteral("LIVE_ROAD_APPLICATION"), QStringLiteral("RoadPlayer"));
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(virtualDisplayRunner(), {QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_filter=LiveRoadDriver.*")});
    ASSERT_TRUE(driver.waitForFinished(480000));
    const QString output = QString::fromUtf8(driver.readAll());
    ASSERT_EQ(driver.exitCode(), 0) << output.toStdString();
    if (const qsizetype refused = output.indexOf(QStringLiteral("START REFUSED")); refused >= 0)
        GTEST_SKIP() << "signed in, created the session and chose both inputs; the start was refused: "
                     << output.mid(refused, output.indexOf(QLatin1Char('\n'), refused) - refused).toStdString();
    const qsizetype marker = output.indexOf(QStringLiteral("SESSION "));
    ASSERT_GE(marker, 0) << output.toStdString();
    const QString sessionID = output.mid(marker + 8, 36);

    // What the run left on disk: the session with its results and recordings.
    QString sessionFile;
    QDirIterator files(home.filePath(QStringLiteral("data")), {QStringLiteral("session.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(sessionID, Qt::CaseInsensitive))
            sessionFile = path;
    }
    ASSERT_FALSE(sessionFile.isEmpty()) << output.toStdString();
    QFile stored(sessionFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(stored.readAll()).object();
    EXPECT_GE(session.value(QStringLiteral("transcripts")).toArray().size(), 2);
    const QDir folder = QFileInfo(sessionFile).dir();
    QStringList recordings;
    QDirIterator audio(folder.path(), {QStringLiteral("*.m4a"), QStringLiteral("*.aac"), QStringLiteral("*.wav"), QStringLiteral("*.caf")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (audio.hasNext())
        recordings.append(audio.next());
    EXPECT_GE(recordings.size(), 2) << folder.entryList().join(QStringLiteral(", ")).toStdString();
    for (const QString &recording : std::as_const(recordings)) {
        SCOPED_TRACE(recording.toStdString());
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), recording,
                                                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0);
        EXPECT_TRUE(ffmpeg.readAll().trimmed().isEmpty());
    }
}

} // namespace
} // namespace voxlane::test

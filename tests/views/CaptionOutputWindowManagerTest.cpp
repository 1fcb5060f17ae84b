// The caption window manager on a real view model: opening windows (titles, identifiers, the
// size a shrunk window comes back at), the failure alerts, following new results and style edits
// (compared as decoded PNGs), the resize debounce, the camera selection with the frame server and
// the tool on a device the test controls, the shared folder's frame file on a slow disk, and the
// settings views' margin fields. Pictures of the caption window and each settings tab go to
// build/test-artifacts/.

#include "EventLoopStallDetector.h"
#include "ReservedPort.h"
#include "TestPaths.h"
#include "ViewsTestSupport.h"

#include "caption/CaptionCameraFrameFile.h"
#include "caption/CaptionCameraFrameServer.h"
#include "caption/CaptionFrameRenderer.h"
#include "caption/VoxlaneCameraExtensionManager.h"
#include "model/StoredJson.h"
#include "views/captions/CaptionOutputDisplayAreaView.h"
#include "views/captions/CaptionOutputSettingsView.h"
#include "views/captions/CaptionOutputWindowManager.h"
#include "views/captions/CaptionOutputWindowView.h"
#include "views/captions/CaptionSessionMenuProvider.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QImageReader>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>

#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace voxlane::test {
namespace {

QImage decodePNG(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer, "png").read().convertToFormat(QImage::Format_ARGB32);
}

QByteArray encodePNG(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class CaptionOutputWindowManagerTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        ViewModelTest::SetUp();
        m_previousPort = qgetenv("VOXLANE_CAMERA_FRAME_PORT");
        // A port of this test's own: no server of another test takes it meanwhile.
        m_port = m_reserved.port();
        ASSERT_NE(m_port, 0);
        qputenv("VOXLANE_CAMERA_FRAME_PORT", QByteArray::number(m_port));
        qputenv("VOXLANE_V4L2_SYSFS_ROOT", (m_dataHome.path() + QStringLiteral("/sys")).toUtf8());
        qputenv("VOXLANE_V4L2_DEVICE_ROOT", (m_dataHome.path() + QStringLiteral("/dev")).toUtf8());
        qputenv("VOXLANE_CAMERA_TOOL", buildPath(QStringLiteral("src/app/voxlane-camera")).toLocal8Bit());
        QDir().mkpath(m_dataHome.path() + QStringLiteral("/dev"));
        m_server = std::make_unique<CaptionCameraFrameServer>();
        m_frameFile = std::make_unique<CaptionCameraFrameFile>();
        m_camera = std::make_unique<VoxlaneCameraExtensionManager>();
        m_manager = std::make_unique<CaptionOutputWindowManager>(*m_camera, *m_server, *m_frameFile, m_clock);
    }
    void TearDown() override
    {
        closeAlerts();
        m_manager.reset();
        m_frameFile.reset();
        m_camera.reset();
        m_server.reset();
        for (const char *name : {"VOXLANE_V4L2_SYSFS_ROOT", "VOXLANE_V4L2_DEVICE_ROOT", "VOXLANE_CAMERA_TOOL"})
            qunsetenv(name);
        qputenv("VOXLANE_CAMERA_FRAME_PORT", m_previousPort); // the shell's port, chosen by main()
        ViewModelTest::TearDown();
    }

    MainViewModel &signedIn()
    {
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.account().isAuthenticated());
        return model;
    }

    VoxlaneSession storedLiveSession(const QString &title)
    {
        VoxlaneSession session = makeStoredSession(title);
        InputConfiguration microphone;
        microphone.id = QUuid::createUuid();
        microphone.label = QStringLiteral("マイク");
        microphone.colorHex = QStringLiteral("10B981");
        session.inputs = {microphone};
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = microphone.id;
        item.recordingID = QUuid::createUuid();
        item.recognitionStartedAt = m_clock.now();
        item.endMilliseconds = 1200;
        item.text = QStringLiteral("本日の会議を始めます。");
        item.createdAt = m_clock.now();
        session.transcripts = {item};
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // Opens a session's caption or settings window as its menu does and waits for the window or
    // an alert: a session the window holds no copy of is read on the store's owner first.
    QWidget *openCaptionWindowAndWait(const QUuid &sessionID)
    {
        m_manager->openCaptionWindow(sessionID);
        EXPECT_TRUE(waitUntil([&] { return m_manager->captionWindow(sessionID) || !alertTexts().isEmpty(); }));
        return m_manager->captionWindow(sessionID);
    }
    QWidget *openSettingsWindowAndWait(const QUuid &sessionID)
    {
        m_manager->openSettingsWindow(sessionID);
        EXPECT_TRUE(waitUntil([&] { return m_manager->settingsWindow(sessionID) || !alertTexts().isEmpty(); }));
        return m_manager->settingsWindow(sessionID);
    }

    // The informative texts of the failure alerts shown so far.
    QStringList alertTexts(const QString &name = QStringLiteral("captionOutputFailureAlert"))
    {
        QStringList texts;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->objectName() == name && box->isVisible())
                texts.append(box->informativeText());
        }
        return texts;
    }
    void closeAlerts()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->done(QMessageBox::Ok);
        }
        processPendingEvents();
    }

    QByteArray fetchFrame()
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/").arg(m_port)});
        EXPECT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 10s));
        return curl.readAllStandardOutput();
    }

    // The camera's loopback device as the system lists it, for the camera output to be selectable.
    void addCameraDevice()
    {
        QDir().mkpath(m_dataHome.path() + QStringLiteral("/sys/video4"));
        QFile name(m_dataHome.path() + QStringLiteral("/sys/video4/name"));
        ASSERT_TRUE(name.open(QIODevice::WriteOnly));
        name.write("Voxlane Camera\n");
        name.close();
        QFile device(m_dataHome.path() + QStringLiteral("/dev/video4"));
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        device.close();
    }

    ReservedPort m_reserved;
    quint16 m_port = 0;
    QByteArray m_previousPort;
    std::unique_ptr<CaptionCameraFrameServer> m_server;
    std::unique_ptr<CaptionCameraFrameFile> m_frameFile;
    std::unique_ptr<VoxlaneCameraExtensionManager> m_camera;
    std::unique_ptr<CaptionOutputWindowManager> m_manager;
};

TEST_F(CaptionOutputWindowManagerTest, AlertsBeforeConfigurationAndForSessionsWithoutCaptions)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    m_manager->openCaptionWindow(session.id);
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("字幕出力の初期化がまだ完了していません。")});
    closeAlerts();
    EXPECT_EQ(m_manager->captionWindow(session.id), nullptr);

    m_manager->configure(&model.captionOutput(), nullptr);
    VoxlaneSession media = makeStoredSession(QStringLiteral("動画"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    ASSERT_TRUE(openStore()->save(media).ok());
    openCaptionWindowAndWait(media.id);
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("このセッションの字幕データを読み込めませんでした。")});
    closeAlerts();
    openSettingsWindowAndWait(media.id);
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("このセッションの字幕設定を読み込めませんでした。")});
    closeAlerts();
    EXPECT_EQ(m_manager->captionWindow(media.id), nullptr);
    EXPECT_EQ(m_manager->settingsWindow(media.id), nullptr);
}

TEST_F(CaptionOutputWindowManagerTest, OneWindowPerSessionTitledByItAndAShrunkWindowComesBackAt960x540)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    QList<QWidget *> registered;
    m_manager->configure(&model.captionOutput(), [&](QWidget *window) { registered.append(window); });

    QWidget *window = openCaptionWindowAndWait(session.id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("会議 — 字幕出力"));
    EXPECT_EQ(window->objectName(), formatStoredUuid(session.id));
    EXPECT_EQ(window->size(), QSize(960, 540));
    EXPECT_TRUE(window->isVisible());
    saveArtifact(*window, QStringLiteral("caption-window"));

    window->setMinimumSize(0, 0); // as small as a user could drag it
    window->resize(500, 300);
    m_manager->openCaptionWindow(session.id);
    EXPECT_EQ(m_manager->captionWindow(session.id), window);
    EXPECT_EQ(window->size(), QSize(960, 540));
    EXPECT_EQ(registered, QList<QWidget *>{window});

    QWidget *settings = openSettingsWindowAndWait(session.id);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("会議 — 字幕出力の設定"));
    EXPECT_EQ(settings->objectName(), QStringLiteral("caption-settings-") + formatStoredUuid(session.id));
    auto *view = settings->findChild<CaptionOutputSettingsView *>();
    ASSERT_NE(view, nullptr);
    const QStringList tabNames{QStringLiteral("caption-settings-general"), QStringLiteral("caption-settings-display"),
                               QStringLiteral("caption-settings-translation")};
    QList<int> heights;
    for (int i = 0; i < view->tabs()->count(); ++i) {
        view->tabs()->setCurrentIndex(i);
        processPendingEvents();
        heights.append(settings->height());
        saveArtifact(*settings, tabNames[i]);
    }
    // Each tab's window is as high as the tab's content: the short tabs are not left mostly empty
    // below the display tab's height, and their last rows end near the window's bottom.
    EXPECT_LT(heights[0], heights[1] - 100);
    EXPECT_LT(heights[2], heights[1] - 100);
    for (int i : {0, 2}) {
        view->tabs()->setCurrentIndex(i);
        processPendingEvents();
        QWidget *page = view->tabs()->widget(i);
        int bottom = 0;
        for (QWidget *child : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            bottom = std::max(bottom, child->geometry().bottom());
        EXPECT_LT(page->height() - bottom, 40) << tabNames[i].toStdString();
    }
    EXPECT_EQ(view->tabs()->tabText(0), QStringLiteral("一般"));

    // Closing the caption window while the settings are open keeps the scene; closing the
    // settings afterwards drops it.
    window->close();
    processPendingEvents();
    EXPECT_EQ(m_manager->captionWindow(session.id), nullptr);
    EXPECT_NE(m_manager->scene(session.id), nullptr);
    settings->close();
    processPendingEvents();
    EXPECT_EQ(m_manager->scene(session.id), nullptr);
}

TEST_F(CaptionOutputWindowManagerTest, TheWindowFollowsNewResultsAndStyleEditsAtOnce)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    model.activateSession(session);
    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = session.id;
    context->runID = QUuid::createUuid();
    context->startedAt = m_clock.now();
    context->session = session;
    context->inputs = session.inputs;
    context->recordingIDsByInput.insert(session.inputs[0].id, QUuid::createUuid());
    ASSERT_TRUE(model.liveRecognition().registerRun(context));
    m_manager->configure(&model.captionOutput(), nullptr);
    ASSERT_NE(openCaptionWindowAndWait(session.id), nullptr);
    auto *view = m_manager->captionWindow(session.id)->findChild<CaptionOutputWindowView *>();
    ASSERT_NE(view, nullptr);
    const QImage before = decodePNG(encodePNG(view->grab().toImage()));

    // A new result reaches the window through the view model's caption revision.
    ACPRecognition recognition;
    recognition.text = QStringLiteral("続いて議題に入ります。");
    recognition.startMilliseconds = 2000;
    recognition.endMilliseconds = 3000;
    recognition.acp.eventType = QStringLiteral("A");
    model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, session.inputs[0])
        .result(recognition, RecognitionLanguage::japanese);
    ASSERT_TRUE(waitUntil([&] { return m_manager->scene(session.id)->snapshot().items.size() == 2; }));
    const QImage afterResult = decodePNG(encodePNG(view->grab().toImage()));
    EXPECT_NE(afterResult, before);
    saveArtifact(*view, QStringLiteral("caption-window-after-result"));

    // A style edit in the settings window: stored and shown at once.
    m_manager->openSettingsWindow(session.id);
    CaptionOutputSettingsModel *settings = m_manager->settingsModel(session.id);
    ASSERT_NE(settings, nullptr);
    CaptionOutputStyle white = settings->style();
    white.background = CaptionOutputBackgroundPreset::white;
    white.textColor = CaptionOutputTextColor::black;
    settings->setStyle(white);
    EXPECT_EQ(CaptionOutputStyle::load(session.id), white);
    const QImage afterStyle = decodePNG(encodePNG(view->grab().toImage()));
    EXPECT_EQ(QColor(afterStyle.pixel(5, 5)), QColor(Qt::white));
    EXPECT_EQ(QColor(afterResult.pixel(5, 5)), QColor(Qt::black));
}

TEST_F(CaptionOutputWindowManagerTest, ABurstOfResizesReachesTheSceneOnce80MillisecondsAfterTheLast)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    CaptionOutputStyle style;
    style.outputSizeMode = CaptionOutputSizeMode::windowSize;
    CaptionOutputStyle::save(style, session.id);
    m_manager->configure(&model.captionOutput(), nullptr);
    QWidget *window = openCaptionWindowAndWait(session.id);
    CaptionOutputScene *scene = m_manager->scene(session.id);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->windowSize(), QSizeF(960, 540));
    for (int i = 1; i <= 10; ++i) {
        window->resize(960 + 20 * i, 540);
        processPendingEvents();
        m_clock.advance(50ms);
        EXPECT_EQ(scene->windowSize(), QSizeF(960, 540));
    }
    m_clock.advance(29ms);
    EXPECT_EQ(scene->windowSize(), QSizeF(960, 540));
    m_clock.advance(1ms);
    EXPECT_EQ(scene->windowSize(), QSizeF(1160, 540));
    EXPECT_EQ(scene->image().size(), QSize(1547, 720));
}

TEST_F(CaptionOutputWindowManagerTest, TheCameraGetsTheSessionsFramesAndAnEmptyBlackFrameWhenDeselected)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    addCameraDevice();
    m_manager->configure(&model.captionOutput(), nullptr);
    CaptionSessionMenuProvider menu(*m_manager);
    SessionSummary summary;
    summary.id = session.id;
    auto titles = [&] {
        QStringList result;
        for (const auto &entry : menu.captionMenuEntries(summary))
            result.append(entry.title + (entry.enabled ? QString() : QStringLiteral(" (off)")));
        return result;
    };
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("字幕出力を開く"), QStringLiteral("字幕出力の設定…"),
                                     QStringLiteral("Voxlane Cameraに出力"), QStringLiteral("Voxlane Cameraを有効にする…")}));

    m_manager->selectCameraOutput(session.id);
    ASSERT_TRUE(waitUntil([&] { return m_manager->isCameraOutputSelected(session.id); }, 10s));
    // Its frames once the session is read on the store's owner (it is not shown).
    ASSERT_TRUE(waitUntil([&] { return m_manager->scene(session.id) != nullptr; }));
    EXPECT_EQ(QSettings().value(QStringLiteral("captionOutput.cameraSessionID.v1")).toString(), formatStoredUuid(session.id));
    EXPECT_TRUE(m_manager->isCameraHeartbeatRunning());
    EXPECT_TRUE(m_camera->maintainsSelectedCameraOutput());
    // Encoded beside the window, the frame reaches the camera a moment later.
    const QImage sceneFrame = m_manager->scene(session.id)->cameraImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(sceneFrame.size(), QSize(1280, 720));
    EXPECT_TRUE(waitUntil([&] { return decodePNG(fetchFrame()) == sceneFrame; }, 10s));
    closeAlerts();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("字幕出力を開く"), QStringLiteral("字幕出力の設定…"),
                                     QStringLiteral("Voxlane Cameraへの出力を停止"),
                                     QStringLiteral("Voxlane Cameraは有効です (off)")}));

    m_manager->selectCameraOutput(std::nullopt);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("captionOutput.cameraSessionID.v1")));
    EXPECT_FALSE(m_manager->isCameraHeartbeatRunning());
    EXPECT_FALSE(m_camera->maintainsSelectedCameraOutput());
    // The blank frame is made on a worker of its own when the manager is; the camera has it once
    // it is ready.
    const auto isBlackFrame = [](const QImage &frame) {
        if (frame.size() != QSize(1280, 720))
            return false;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (frame.pixel(x, y) != qRgb(0, 0, 0))
                    return false;
        return true;
    };
    EXPECT_TRUE(waitUntil([&] { return isBlackFrame(decodePNG(fetchFrame())); }, 20s));
}

// The shared folder on a disk that takes longer than the stall bound for every frame it makes
// durable: the camera session's style edits keep reaching the camera, the window never
// waits for the disk (nothing of it runs on the window's thread), a reader of the frame file finds
// whole frames only, each one the camera was given, and the newest frame ends up on disk while the
// ones that came while the disk was busy are skipped. The disk holds its first write until every
// style edit is made, so that the edits come while it is busy however slowly a loaded machine
// makes them.
TEST_F(CaptionOutputWindowManagerTest, CameraFramesReachTheSharedFolderWholeAndNewestLastOnASlowDisk)
{
    struct DiskLog {
        std::mutex lock; // guards the fields below
        QList<QByteArray> framesWritten;
        QSet<QString> threads;
    } disk;
    const auto recordThread = [&disk] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        const std::lock_guard lock(disk.lock);
        disk.threads.insert(QString::fromUtf8(name) + (QThread::currentThread() == qApp->thread() ? QStringLiteral(" (main)") : QString()));
    };
    std::promise<void> allGiven;
    const std::shared_future<void> diskFree = allGiven.get_future().share();
    struct OpenOnExit {
        std::promise<void> &promise;
        void open()
        {
            try {
                promise.set_value();
            } catch (const std::future_error &) { // opened already
            }
        }
        ~OpenOnExit() { open(); }
    } gate{allGiven};
    CaptionCameraFrameFile::Folder slowFolder;
    slowFolder.writeFrame = [&](const QByteArray &png) {
        recordThread();
        diskFree.wait_for(60s);
        std::this_thread::sleep_for(kStallBound + 200ms); // the disk making the frame durable
        const bool written = writeCameraFrameFile(png);
        const std::lock_guard lock(disk.lock);
        disk.framesWritten.append(png);
        return written;
    };
    slowFolder.touchHeartbeat = [&] {
        recordThread();
        touchCameraHeartbeat();
    };
    m_manager.reset();
    m_frameFile = std::make_unique<CaptionCameraFrameFile>(slowFolder);
    m_manager = std::make_unique<CaptionOutputWindowManager>(*m_camera, *m_server, *m_frameFile, m_clock);

    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    addCameraDevice();
    m_manager->configure(&model.captionOutput(), nullptr);
    ASSERT_NE(openSettingsWindowAndWait(session.id), nullptr);
    CaptionOutputSettingsModel *settings = m_manager->settingsModel(session.id);
    ASSERT_NE(settings, nullptr);

    // A reader of the frame file beside the program, as the camera program may be.
    const QString framePath = *cameraFrameFileURL();
    std::mutex readLock; // guards framesRead
    QSet<QByteArray> framesRead;
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            QFile file(framePath);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray png = file.readAll();
                const std::lock_guard lock(readLock);
                framesRead.insert(png);
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    // Decoding a camera frame takes the test tens of milliseconds, a hundred and more under load:
    // it runs on a thread of its own, so that the stall detector measures the program's turns and
    // not the test's own work.
    const auto decodedBesideTheLoop = [](const QByteArray &png) {
        std::future<QImage> decoding = std::async(std::launch::async, [png] { return decodePNG(png); });
        EXPECT_TRUE(waitUntil([&] { return decoding.wait_for(0s) == std::future_status::ready; }, 10s));
        return decoding.get();
    };
    EventLoopStallDetector stalls;
    stalls.start();
    QList<QImage> framesGiven;
    m_manager->selectCameraOutput(session.id);
    ASSERT_TRUE(waitUntil([&] { return m_manager->isCameraOutputSelected(session.id); }, 10s));
    // The blank frame may come first, while the session's captions are looked up.
    QImage blank(captionCameraFrameSize, QImage::Format_ARGB32);
    blank.fill(Qt::black);
    framesGiven.append(m_manager->scene(session.id)->cameraImage().convertToFormat(QImage::Format_ARGB32));
    ASSERT_TRUE(waitUntil([&] { return decodedBesideTheLoop(fetchFrame()) == framesGiven.last(); }, 10s));
    CaptionOutputStyle style = settings->style();
    for (const double fontSize : {30, 36, 42, 54, 60, 66, 72, 78}) {
        style.fontSize = fontSize;
        settings->setStyle(style);
        framesGiven.append(m_manager->scene(session.id)->cameraImage().convertToFormat(QImage::Format_ARGB32));
        EXPECT_TRUE(waitUntil([&] { return decodedBesideTheLoop(fetchFrame()) == framesGiven.last(); }, 10s))
            << "the camera is given each frame while the disk is busy";
    }
    gate.open();
    const auto fileFrame = [&] {
        QFile file(framePath);
        return file.open(QIODevice::ReadOnly) ? decodedBesideTheLoop(file.readAll()) : QImage();
    };
    EXPECT_TRUE(waitUntil([&] { return fileFrame() == framesGiven.last(); }, 8 * (kStallBound + 200ms)));
    stalls.stop();
    stalls.report("caption frames on a slow disk");
    reader.request_stop();
    reader.join();
    m_manager.reset();
    m_frameFile.reset(); // the disk's log is complete: its thread has ended

    EXPECT_LT(stalls.longestGap(), kStallBound);
    QStringList threads = disk.threads.values();
    threads.sort();
    EXPECT_EQ(threads.join(u',').toStdString(), "camera-file");
    ASSERT_FALSE(disk.framesWritten.isEmpty());
    EXPECT_LT(disk.framesWritten.size(), framesGiven.size()) << "frames that came while the disk was busy are skipped";
    EXPECT_EQ(decodePNG(disk.framesWritten.last()), framesGiven.last());
    EXPECT_FALSE(framesRead.isEmpty());
    for (const QByteArray &png : std::as_const(framesRead)) {
        const QImage frame = decodePNG(png);
        EXPECT_EQ(frame.size(), QSize(1280, 720)) << "a frame read whole";
        EXPECT_TRUE(framesGiven.contains(frame) || frame == blank) << "a frame the camera was given";
    }
}

// The font picker names each installed family once by the name that selects it, never with the
// foundry the font database adds where two foundries make a family ("C059 [UKWN]").
TEST_F(CaptionOutputWindowManagerTest, FontPickerListsEachFamilyOnceByItsName)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    m_manager->configure(&model.captionOutput(), nullptr);
    ASSERT_NE(openSettingsWindowAndWait(session.id), nullptr);
    auto *picker = m_manager->settingsWindow(session.id)->findChild<QComboBox *>();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->accessibleName(), QStringLiteral("フォント"));
    EXPECT_EQ(picker->itemText(0), QStringLiteral("システム標準"));
    QStringList shown;
    for (int i = 1; i < picker->count(); ++i)
        shown.append(picker->itemText(i));
    EXPECT_EQ(shown.size(), QSet<QString>(shown.begin(), shown.end()).size());
    const QRegularExpression foundry(QStringLiteral("\\[.*\\]$"));
    for (const QString &family : QFontDatabase::families()) {
        const QString name = QString(family).remove(foundry).trimmed();
        EXPECT_TRUE(shown.contains(name)) << family.toStdString();
        EXPECT_FALSE(shown.contains(family) && family != name) << family.toStdString();
    }
}

TEST_F(CaptionOutputWindowManagerTest, MarginFieldsFollowTheLinkedAndUnlinkedRules)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = storedLiveSession(QStringLiteral("会議"));
    m_manager->configure(&model.captionOutput(), nullptr);
    ASSERT_NE(openSettingsWindowAndWait(session.id), nullptr);
    auto *area = m_manager->settingsWindow(session.id)->findChild<CaptionOutputDisplayAreaView *>();
    ASSERT_NE(area, nullptr);

    area->linkToggle()->click();
    area->marginField(CaptionOutputMarginEdge::top)->setValue(50);
    CaptionOutputStyle stored = CaptionOutputStyle::load(session.id);
    EXPECT_TRUE(stored.marginsLinked);
    EXPECT_EQ(stored.marginTop, 40);
    EXPECT_EQ(stored.marginRight, 40);
    EXPECT_EQ(stored.marginBottom, 40);
    EXPECT_EQ(stored.marginLeft, 40);
    EXPECT_EQ(area->marginField(CaptionOutputMarginEdge::left)->value(), 40);
    EXPECT_EQ(area->marginField(CaptionOutputMarginEdge::left)->maximum(), 40);

    area->linkToggle()->click();
    EXPECT_EQ(area->marginField(CaptionOutputMarginEdge::left)->maximum(), 80);
    area->marginField(CaptionOutputMarginEdge::right)->setValue(10);
    area->marginField(CaptionOutputMarginEdge::left)->setValue(90);
    stored = CaptionOutputStyle::load(session.id);
    EXPECT_EQ(stored.marginLeft, 80);
    EXPECT_EQ(stored.marginRight, 0);
    EXPECT_EQ(area->marginField(CaptionOutputMarginEdge::right)->value(), 0);

    area->resetButton()->click();
    stored = CaptionOutputStyle::load(session.id);
    EXPECT_EQ(stored.marginTop, 5);
    EXPECT_EQ(stored.marginRight, 3.75);
    // The fields write as many fraction digits as the margin has, two at most, and read what is
    // typed in that form.
    EXPECT_EQ(area->marginField(CaptionOutputMarginEdge::top)->text(), QStringLiteral("5"));
    EXPECT_EQ(area->marginField(CaptionOutputMarginEdge::right)->text(), QStringLiteral("3.75"));
    QDoubleSpinBox *bottom = area->marginField(CaptionOutputMarginEdge::bottom);
    bottom->selectAll();
    QTest::keyClicks(bottom, QStringLiteral("12.5"));
    QTest::keyClick(bottom, Qt::Key_Return);
    EXPECT_EQ(CaptionOutputStyle::load(session.id).marginBottom, 12.5);
    EXPECT_EQ(bottom->text(), QStringLiteral("12.5"));

    // Dragging the left handle to 12.34 % of the preview's width asks for 12.5.
    const QRectF frame(10, 0, 400, 225);
    EXPECT_EQ(CaptionDisplayAreaPreview::marginFor(CaptionOutputMarginEdge::left, QPointF(10 + 0.1234 * 400, 50), frame), 12.5);
    EXPECT_EQ(CaptionDisplayAreaPreview::marginFor(CaptionOutputMarginEdge::top, QPointF(100, 112.5), frame), 50);
}

} // namespace
} // namespace voxlane::test

// The camera on Linux: the camera tool feeding a file or pipe that stands in for the
// v4l2loopback device (from a real frame server on a test port), and the activation states on a
// device list the test controls (VOXLANE_V4L2_SYSFS_ROOT and VOXLANE_V4L2_DEVICE_ROOT point into a
// temporary folder; VOXLANE_CAMERA_TOOL names the tool built beside the program).

#include "CaptionTestSupport.h"
#include "EventLoopWait.h"
#include "ReservedPort.h"
#include "TestPaths.h"

#include "caption/CameraLoopbackDevice.h"
#include "caption/CaptionCameraFrameServer.h"
#include "caption/VoxlaneCameraExtensionManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace voxlane::test {
namespace {

constexpr qsizetype frameBytes = 1280 * 720 * 2;
const QString toolPath = buildPath(QStringLiteral("src/app/voxlane-camera"));

QByteArray solidPNG(const QColor &colour)
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class CameraActivationTest : public CaptionTest
{
protected:
    void SetUp() override
    {
        CaptionTest::SetUp();
        ASSERT_TRUE(QFileInfo(toolPath).isExecutable()) << toolPath.toStdString();
        // A port of this test's own: no server of another test takes it meanwhile.
        m_port = m_reserved.port();
        ASSERT_NE(m_port, 0);
        qputenv("VOXLANE_CAMERA_FRAME_PORT", QByteArray::number(m_port));
        qputenv("VOXLANE_V4L2_SYSFS_ROOT", sysfs().toUtf8());
        qputenv("VOXLANE_V4L2_DEVICE_ROOT", devices().toUtf8());
        qputenv("VOXLANE_CAMERA_TOOL", toolPath.toUtf8());
        QDir().mkpath(sysfs());
        QDir().mkpath(devices());
    }
    void TearDown() override
    {
        for (const char *name : {"VOXLANE_CAMERA_FRAME_PORT", "VOXLANE_V4L2_SYSFS_ROOT", "VOXLANE_V4L2_DEVICE_ROOT",
                                 "VOXLANE_CAMERA_TOOL"})
            qunsetenv(name);
    }

    QString sysfs() const { return m_dataHome.path() + QStringLiteral("/sys"); }
    QString devices() const { return m_dataHome.path() + QStringLiteral("/dev"); }

    // A video device as v4l2loopback makes it: its name in sysfs and its node (a plain file here).
    QString addDevice(const QString &entry, const QString &label)
    {
        QDir().mkpath(sysfs() + QLatin1Char('/') + entry);
        QFile name(sysfs() + QLatin1Char('/') + entry + QStringLiteral("/name"));
        EXPECT_TRUE(name.open(QIODevice::WriteOnly));
        name.write(label.toUtf8() + '\n');
        const QString node = devices() + QLatin1Char('/') + entry;
        QFile file(node);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return node;
    }

    ReservedPort m_reserved;
    quint16 m_port = 0;
};

TEST_F(CameraActivationTest, TheToolWritesOneRawFramePerPublishedPNGToAFile)
{
    CaptionCameraFrameServer server;
    server.startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return server.isListening(); }));
    const QString device = devices() + QStringLiteral("/video0");
    QFile(device).open(QIODevice::WriteOnly);

    QProcess tool;
    tool.start(toolPath, {QStringLiteral("--device"), device, QStringLiteral("--interval-ms"), QStringLiteral("20")});
    ASSERT_TRUE(tool.waitForStarted());
    runEventsFor(300ms); // 204 answers: nothing is written
    EXPECT_EQ(QFileInfo(device).size(), 0);

    server.updateLatestFrame(solidPNG(Qt::red));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(device).size() >= frameBytes; }, 10s));
    runEventsFor(200ms); // the same frame again is not written again
    EXPECT_EQ(QFileInfo(device).size(), frameBytes);
    server.updateLatestFrame(solidPNG(Qt::blue));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(device).size() >= 2 * frameBytes; }, 10s));
    runEventsFor(200ms); // nor is the second frame written twice
    EXPECT_EQ(QFileInfo(device).size(), 2 * frameBytes);
    tool.terminate();
    tool.waitForFinished();

    QFile file(device);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray frames = file.readAll();
    // YUYV of pure red (Y 82, U 90, V 240) and pure blue (Y 41, U 240, V 110), BT.601 limited range.
    EXPECT_EQ(frames.mid(0, 4), QByteArray("\x52\x5a\x52\xf0", 4));
    EXPECT_EQ(frames.mid(frameBytes - 4, 4), QByteArray("\x52\x5a\x52\xf0", 4));
    EXPECT_EQ(frames.mid(frameBytes, 4), QByteArray("\x29\xf0\x29\x6e", 4));
}

TEST_F(CameraActivationTest, TheToolFeedsAPipeStandingForTheDevice)
{
    CaptionCameraFrameServer server;
    server.startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return server.isListening(); }));
    server.updateLatestFrame(solidPNG(Qt::white));
    const QString fifo = devices() + QStringLiteral("/video1");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QProcess tool;
    tool.start(toolPath, {QStringLiteral("--device"), fifo, QStringLiteral("--interval-ms"), QStringLiteral("20")});
    ASSERT_TRUE(tool.waitForStarted());
    QByteArray received;
    EXPECT_TRUE(waitUntil([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
            received.append(chunk, n);
        return received.size() >= frameBytes;
    }, 10s));
    EXPECT_EQ(received.size(), frameBytes);
    EXPECT_EQ(received.left(4), QByteArray("\xeb\x80\xeb\x80", 4)); // white: Y 235, U and V 128
    tool.terminate();
    tool.waitForFinished();
    ::close(reader);
}

TEST_F(CameraActivationTest, ActivationWaitsForTheDeviceThenStartsTheTool)
{
    addDevice(QStringLiteral("video3"), QStringLiteral("Integrated Camera")); // another camera
    VoxlaneCameraExtensionManager camera;
    QStringList alerts;
    camera.setAlertPresenter([&](const QString &title, const QString &message, std::function<void()> dismissed) {
        alerts.append(title + QLatin1Char('|') + message);
        if (dismissed)
            dismissed();
    });
    processPendingEvents();
    EXPECT_EQ(camera.state(), VoxlaneCameraExtensionManager::State::idle);

    QList<std::pair<int, bool>> answers;
    camera.whenReady([&](bool ready) { answers.append({1, ready}); });
    EXPECT_EQ(camera.state(), VoxlaneCameraExtensionManager::State::requesting);
    camera.whenReady([&](bool ready) { answers.append({2, ready}); });
    ASSERT_TRUE(waitUntil([&] { return camera.state() == VoxlaneCameraExtensionManager::State::waitingForApproval; }));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Voxlane Cameraのデバイスを作成してください|")));
    EXPECT_TRUE(alerts[0].endsWith(QStringLiteral("modprobe v4l2loopback card_label=\"Voxlane Camera\" exclusive_caps=1")));
    // The enable command and properties answers while waiting change nothing.
    camera.activateIfNeeded();
    camera.requestProperties();
    runEventsFor(300ms); // for a change the enable command or the properties answer would make
    EXPECT_EQ(camera.state(), VoxlaneCameraExtensionManager::State::waitingForApproval);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(alerts.size(), 1);

    // The user creates the device: the tool starts and both callers hear true, in order, once.
    addDevice(QStringLiteral("video7"), QStringLiteral("Voxlane Camera"));
    ASSERT_TRUE(waitUntil([&] { return camera.state() == VoxlaneCameraExtensionManager::State::active; }, 10s));
    EXPECT_EQ(answers, (QList<std::pair<int, bool>>{{1, true}, {2, true}}));
    EXPECT_EQ(alerts.size(), 1); // readiness requests show no success alert
    EXPECT_FALSE(camera.needsActivation());
    EXPECT_EQ(findCameraLoopbackDevice(), std::optional<QString>(devices() + QStringLiteral("/video7")));

    // Active and current: an answer at once, without a new request.
    bool immediate = false;
    camera.whenReady([&](bool ready) { immediate = ready; });
    EXPECT_TRUE(immediate);
    camera.requestProperties();
    processPendingEvents();
    EXPECT_EQ(camera.state(), VoxlaneCameraExtensionManager::State::active);
}

TEST_F(CameraActivationTest, AMissingToolFailsWithItsTextAndAlertBeforeTheCallersHearFalse)
{
    qputenv("VOXLANE_CAMERA_TOOL", (m_dataHome.path() + QStringLiteral("/no-such-tool")).toUtf8());
    addDevice(QStringLiteral("video0"), QStringLiteral("Voxlane Camera"));
    VoxlaneCameraExtensionManager camera;
    QStringList events;
    camera.setAlertPresenter([&](const QString &title, const QString &, std::function<void()> dismissed) {
        events.append(title);
        if (dismissed)
            dismissed();
    });
    camera.whenReady([&](bool ready) { events.append(ready ? QStringLiteral("true") : QStringLiteral("false")); });
    EXPECT_EQ(camera.state(), VoxlaneCameraExtensionManager::State::failed);
    EXPECT_EQ(camera.failureMessage(), QStringLiteral("Voxlane Cameraがアプリに含まれていません"));
    EXPECT_EQ(events, (QStringList{QStringLiteral("Voxlane Cameraが見つかりません"), QStringLiteral("false")}));
}

TEST_F(CameraActivationTest, APropertiesAnswerStartsTheCameraQuietlyWhileASessionFeedsItAndTheEnableCommandShowsSuccess)
{
    addDevice(QStringLiteral("video2"), QStringLiteral("Voxlane Camera"));
    QStringList alerts;
    const auto presenter = [&](const QString &title, const QString &, std::function<void()> dismissed) {
        alerts.append(title);
        if (dismissed)
            dismissed();
    };
    {
        // A session chose the camera before: it comes back by itself, with no alert nobody asked for.
        VoxlaneCameraExtensionManager camera;
        camera.setAlertPresenter(presenter);
        processPendingEvents();
        EXPECT_EQ(camera.state(), VoxlaneCameraExtensionManager::State::idle); // not maintained: nothing starts
        camera.setMaintainsSelectedCameraOutput(true);
        camera.requestProperties();
        ASSERT_TRUE(waitUntil([&] { return camera.state() == VoxlaneCameraExtensionManager::State::active; }, 10s));
        runEventsFor(200ms); // for an alert nobody asked for
        EXPECT_TRUE(alerts.isEmpty());
    }
    // The user's enable command says that it worked.
    VoxlaneCameraExtensionManager camera;
    camera.setAlertPresenter(presenter);
    processPendingEvents();
    camera.activateIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return camera.state() == VoxlaneCameraExtensionManager::State::active; }, 10s));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Voxlane Cameraを利用できます")});
}

} // namespace
} // namespace voxlane::test

// The virtual camera from the sidebar, offscreen, with the camera tool on a device the test makes
// (or not): "Voxlane Cameraに出力" without a device answers each time with how to create it; once
// the device is there the row wears the camera badge; the next launch brings the camera back by
// itself, without an alert nobody asked for, the badge saying it is being prepared meanwhile.

#include "ReservedPort.h"
#include "TestPaths.h"
#include "ViewsTestSupport.h"

#include "caption/CaptionCameraFrameFile.h"
#include "caption/CaptionCameraFrameServer.h"
#include "caption/VoxlaneCameraExtensionManager.h"
#include "views/captions/CaptionOutputWindowManager.h"
#include "views/captions/CaptionSessionMenuProvider.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/sidebar/SessionRowAccessories.h"
#include "views/sidebar/SessionSidebarView.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class SidebarCameraTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        m_previousPort = qgetenv("VOXLANE_CAMERA_FRAME_PORT");
        // A port of this test's own: no server of another test takes it meanwhile.
        ASSERT_NE(m_reserved.port(), 0);
        qputenv("VOXLANE_CAMERA_FRAME_PORT", QByteArray::number(m_reserved.port()));
        qputenv("VOXLANE_V4L2_SYSFS_ROOT", (m_dataHome.path() + QStringLiteral("/sys")).toUtf8());
        qputenv("VOXLANE_V4L2_DEVICE_ROOT", (m_dataHome.path() + QStringLiteral("/dev")).toUtf8());
        qputenv("VOXLANE_CAMERA_TOOL", buildPath(QStringLiteral("src/app/voxlane-camera")).toLocal8Bit());
        QDir().mkpath(m_dataHome.path() + QStringLiteral("/dev"));
        m_server = std::make_unique<CaptionCameraFrameServer>();
        m_frameFile = std::make_unique<CaptionCameraFrameFile>();
    }
    void TearDown() override
    {
        closeAlerts();
        quit();
        m_frameFile.reset();
        m_server.reset();
        ShellTest::TearDown();
        for (const char *name : {"VOXLANE_V4L2_SYSFS_ROOT", "VOXLANE_V4L2_DEVICE_ROOT", "VOXLANE_CAMERA_TOOL"})
            qunsetenv(name);
        qputenv("VOXLANE_CAMERA_FRAME_PORT", m_previousPort);
    }

    // A launch of the caption output (the camera starts from nothing: its tool does not outlive
    // the program), its entries and badges in the window's sidebar.
    void launchCaptions()
    {
        m_camera = std::make_unique<VoxlaneCameraExtensionManager>();
        m_manager = std::make_unique<CaptionOutputWindowManager>(*m_camera, *m_server, *m_frameFile, m_clock);
        m_provider = std::make_unique<CaptionSessionMenuProvider>(*m_manager);
        m_manager->configure(&m_viewModel->captionOutput(), nullptr);
        sidebar().setCaptionMenuProvider(m_provider.get());
    }
    void quit()
    {
        if (m_shell)
            sidebar().setCaptionMenuProvider(nullptr);
        m_provider.reset();
        m_manager.reset();
        m_camera.reset();
        processPendingEvents();
    }
    void addDevice()
    {
        QDir().mkpath(m_dataHome.path() + QStringLiteral("/sys/video5"));
        QFile name(m_dataHome.path() + QStringLiteral("/sys/video5/name"));
        ASSERT_TRUE(name.open(QIODevice::WriteOnly));
        name.write("Voxlane Camera\n");
        name.close();
        QFile device(m_dataHome.path() + QStringLiteral("/dev/video5"));
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    }
    void removeDevice() { QDir(m_dataHome.path() + QStringLiteral("/sys/video5")).removeRecursively(); }

    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }

    // The camera alerts shown now, as "title|message".
    static QStringList cameraAlerts()
    {
        QStringList alerts;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->objectName() == QStringLiteral("cameraExtensionAlert") && box->isVisible())
                alerts.append(box->text() + u'|' + box->informativeText());
        }
        return alerts;
    }
    static void closeAlerts()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->done(QMessageBox::Ok);
        }
        processPendingEvents();
    }

    // "Voxlane Cameraに出力" from the row's context menu.
    void chooseCameraOutput(const QUuid &sessionID)
    {
        // The secondary click as the platform delivers it: the press, then the context menu event.
        QWidget *viewport = sidebar().list()->viewport();
        const QPoint point = sidebar().rowRect(sessionID).center() + QPoint(-20, 0);
        ASSERT_FALSE(point.isNull());
        QTest::mousePress(viewport, Qt::RightButton, {}, point);
        QContextMenuEvent request(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point));
        QCoreApplication::sendEvent(viewport, &request);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, point);
        QCoreApplication::processEvents();
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction *command = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Voxlane Cameraに出力"))
                command = action;
        ASSERT_NE(command, nullptr);
        menu->close();
        command->trigger();
        processPendingEvents();
    }

    // The badge of the row: text, help text and what is read out; empty when there is none.
    QStringList badge(const QUuid &sessionID)
    {
        QLabel *label = sidebar().rowAccessories()->cameraBadge(sessionID);
        if (!label || !label->isVisible())
            return {};
        return {label->text(), label->toolTip(), label->accessibleName()};
    }

    ReservedPort m_reserved;
    QByteArray m_previousPort;
    std::unique_ptr<CaptionCameraFrameServer> m_server;
    std::unique_ptr<CaptionCameraFrameFile> m_frameFile;
    std::unique_ptr<VoxlaneCameraExtensionManager> m_camera;
    std::unique_ptr<CaptionOutputWindowManager> m_manager;
    std::unique_ptr<CaptionSessionMenuProvider> m_provider;
};

TEST_F(SidebarCameraTest, TheCameraAnswersEveryAskAndComesBackSilentlyAtTheNextLaunch)
{
    storeSignedInAccount();
    const VoxlaneSession session = makeStoredSession(QStringLiteral("配信"));
    ASSERT_TRUE(openStore()->save(session).ok());
    startShell();
    m_shell->mainWindow()->resize(1180, 780);
    showActive(*m_shell->mainWindow());
    launchCaptions();
    processPendingEvents();
    const QString deviceAlert = QStringLiteral("Voxlane Cameraのデバイスを作成してください|Voxlane Cameraを使うには、"
                                               "パッケージ v4l2loopback-dkms を入れてから、管理者（root）として次のコマンドを"
                                               "実行してください。デバイスができると自動で有効になります。\n\n"
                                               "modprobe v4l2loopback card_label=\"Voxlane Camera\" exclusive_caps=1");

    // No device: every ask is answered with the command that creates it.
    for (int ask = 0; ask < 2; ++ask) {
        SCOPED_TRACE(ask);
        chooseCameraOutput(session.id);
        ASSERT_TRUE(waitUntil([&] { return !cameraAlerts().isEmpty(); }));
        EXPECT_EQ(cameraAlerts(), QStringList{deviceAlert});
        if (ask == 0)
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QStringLiteral("cameraExtensionAlert") && widget->isVisible())
                    saveArtifact(*widget, QStringLiteral("camera-device-alert"));
        closeAlerts();
        EXPECT_TRUE(badge(session.id).isEmpty());
    }

    // The device comes: the camera starts by itself and the row wears the badge.
    addDevice();
    ASSERT_TRUE(waitUntil([&] { return m_manager->isCameraOutputSelected(session.id); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return !badge(session.id).isEmpty(); }));
    EXPECT_EQ(badge(session.id), (QStringList{QStringLiteral("ビデオ出力中"), QStringLiteral("Voxlane Cameraへ出力中"),
                                              QStringLiteral("Voxlane Cameraへビデオ出力中")}));
    EXPECT_TRUE(cameraAlerts().isEmpty());
    // The badge reads on its capsule in either appearance.
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("sidebar-camera-badge"));

    // The next launch: the camera chosen before comes back without an alert; until it runs the
    // badge says it is being prepared.
    quit();
    launchCaptions();
    EXPECT_EQ(badge(session.id), (QStringList{QStringLiteral("ビデオ出力準備中"),
                                              QStringLiteral("Voxlane Cameraの登録を確認しています"),
                                              QStringLiteral("Voxlane Cameraへのビデオ出力を準備中")}));
    ASSERT_TRUE(waitUntil([&] { return m_camera->state() == VoxlaneCameraExtensionManager::State::active; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return badge(session.id).value(0) == QStringLiteral("ビデオ出力中"); }));
    runEventsFor(200ms); // for an alert the start would show
    EXPECT_TRUE(cameraAlerts().isEmpty());

    // A launch without the device waits for it, also without an alert, the badge still preparing.
    quit();
    removeDevice();
    launchCaptions();
    ASSERT_TRUE(waitUntil([&] { return m_camera->state() == VoxlaneCameraExtensionManager::State::waitingForApproval; }));
    runEventsFor(200ms); // for an alert the wait for the device would show
    EXPECT_TRUE(cameraAlerts().isEmpty());
    EXPECT_EQ(badge(session.id).value(0), QStringLiteral("ビデオ出力準備中"));
}

} // namespace
} // namespace voxlane::test

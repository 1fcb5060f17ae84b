#pragma once

#include "CaptionOutputScene.h"

#include "caption/CaptionCameraContainer.h"
#include "caption/CaptionOutputSettingsModel.h"

#include "model/Clock.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class CaptionCameraFrameEncoder;
class CaptionCameraFrameFile;
class CaptionCameraFrameServer;
class ClockTimer;
class CaptionOutput;
class VoxlaneCameraExtensionManager;
class WorkerThreadTask;

// Runs caption output: one caption window and one caption settings window per session at most,
// one scene per session that needs one (a caption window, a settings window after a style edit,
// or the camera), and the session that feeds the camera. It follows the view model: every
// caption revision refreshes the open outputs from fresh snapshots; a one-second tick redraws
// scenes whose translations are still being revealed; a caption window's size reaches its scene
// 80 ms after the last resize. The camera session's frames are encoded as PNG on a thread of their
// own and go to the loopback frame server and to the shared folder's writer (which writes the newest
// on a thread of its own), with a heartbeat every second. Main thread.
class CaptionOutputWindowManager : public QObject
{
    Q_OBJECT

public:
    static CaptionOutputWindowManager &shared();
    CaptionOutputWindowManager(VoxlaneCameraExtensionManager &camera, CaptionCameraFrameServer &server,
                               CaptionCameraFrameFile &frameFile, const Clock &clock = Clock::system(),
                               QObject *parent = nullptr);
    ~CaptionOutputWindowManager() override;

    // Attaches the manager to the window's caption output; every new window is handed to
    // `registerAuxiliaryWindow`. Safe to call again.
    void configure(CaptionOutput *captionOutput, std::function<void(QWidget *)> registerAuxiliaryWindow);
    void openCaptionWindow(const QUuid &sessionID);
    void openSettingsWindow(const QUuid &sessionID);
    void closeCaptionOutput(const QUuid &sessionID);
    void closeAll();
    void refreshOutputs();
    bool isCameraOutputSelected(const QUuid &sessionID) const;
    // None stops the camera output; a session feeds the camera once the camera is ready.
    void selectCameraOutput(const std::optional<QUuid> &sessionID);
    void setSelectedCameraSession(const std::optional<QUuid> &sessionID);
    std::optional<QUuid> selectedCameraSessionID() const { return m_selectedCameraSessionID; }

    // What the windows and tests look at.
    QWidget *captionWindow(const QUuid &sessionID) const { return m_windows.value(sessionID); }
    QWidget *settingsWindow(const QUuid &sessionID) const { return m_settingsWindows.value(sessionID); }
    CaptionOutputScene *scene(const QUuid &sessionID) const { return m_scenes.value(sessionID); }
    CaptionOutputSettingsModel *settingsModel(const QUuid &sessionID) const { return m_settingsModels.value(sessionID); }
    bool isCameraHeartbeatRunning() const { return m_cameraHeartbeat.isRunning(); }
    VoxlaneCameraExtensionManager &camera() const { return m_camera; }

    static QString settingsWindowIdentifier(const QUuid &sessionID);

signals:
    void selectedCameraSessionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRefresh();
    void refreshRevealingTranslations();
    CaptionOutputScene *scene(const CaptionOutputSnapshot &snapshot);
    void applyWindowSize(QWidget *window, const QUuid &sessionID);
    void finishResize(QPointer<QWidget> window, const QUuid &sessionID);
    void applyStyle(const CaptionOutputStyle &style, const QUuid &sessionID);
    void finishCameraSelection(bool ready, const QUuid &sessionID);
    void restartCameraHeartbeat();
    void publishCameraFrameIfSelected(CaptionOutputScene *scene);
    void publishCameraFrame(const QImage &image);
    void publishEncodedCameraFrame(const QByteArray &png);
    void publishBlankCameraFrame();
    void blankCameraFrameReady(const QByteArray &png);
    void windowWillClose(QWidget *window);
    void windowDidResize(QWidget *window);
    void dropScene(const QUuid &sessionID);
    void bringToFront(QWidget *window);
    void showCaptionOutputFailureAlert(const QString &message);

    VoxlaneCameraExtensionManager &m_camera;
    CaptionCameraFrameServer &m_server;
    CaptionCameraFrameFile &m_frameFile;
    const Clock &m_clock;
    std::optional<QUuid> m_selectedCameraSessionID;
    QPointer<CaptionOutput> m_captionOutput;
    QMetaObject::Connection m_revisionSubscription;
    // Windows asked for while their session is read on the store's owner: opened when it is.
    QSet<QUuid> m_waitingCaptionWindows;
    QSet<QUuid> m_waitingSettingsWindows;
    QHash<QUuid, QPointer<QWidget>> m_windows;
    QHash<QUuid, QPointer<QWidget>> m_settingsWindows;
    QHash<QUuid, QPointer<CaptionOutputSettingsModel>> m_settingsModels; // owned by their windows
    QHash<QUuid, CaptionOutputScene *> m_scenes;                 // owned by the manager
    std::function<void(QWidget *)> m_registerAuxiliaryWindow;
    CaptionCameraHeartbeat m_cameraHeartbeat;
    std::unique_ptr<CaptionCameraFrameEncoder> m_cameraFrameEncoder;
    ClockTimer *m_translationProgressTimer = nullptr;
    QHash<QUuid, ClockTimer *> m_resizeTimers;
    // The blank frame, rendered and encoded once on a worker of its own from the start; asked for
    // before it is ready, it is published when it is (unless a caption frame came meanwhile).
    QByteArray m_blankCameraFrame;
    bool m_isBlankCameraFrameWanted = false;
    std::unique_ptr<WorkerThreadTask> m_blankCameraFrameTask; // last: joined before the rest goes
};

} // namespace voxlane

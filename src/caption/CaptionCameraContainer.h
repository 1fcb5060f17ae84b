#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace voxlane {

// The files the application shares with the camera program: a folder below the user's data
// folder (~/.local/share) named by the group identifier, made private (0700) when it is created,
// holding the newest frame "VoxlaneCameraFrame.png" (replaced atomically) and the empty file
// "VoxlaneCameraHeartbeat" whose modification time says when the application last published or
// refreshed. Failures are never reported: the camera program then relies on the loopback server.
// The functions reach the disk: the program calls them on the thread that owns these files
// (CaptionCameraFrameFile), never on the main thread.

inline const QString cameraGroupIdentifier = QStringLiteral("group.ZX83KQ1V7P.jp.fernhill-studios.voxlane.camera");
inline const QString cameraFrameFileName = QStringLiteral("VoxlaneCameraFrame.png");
inline const QString cameraHeartbeatFileName = QStringLiteral("VoxlaneCameraHeartbeat");

// The shared folder, made when missing; none when it cannot be made.
std::optional<QString> cameraContainerPath();
// The path of "VoxlaneCameraFrame.png" in the shared folder, or none.
std::optional<QString> cameraFrameFileURL();
// Replaces the frame file atomically; false when it could not be written.
bool writeCameraFrameFile(const QByteArray &png);
// Sets the heartbeat file's modification time to now, creating it empty when missing.
void touchCameraHeartbeat();

// The camera heartbeat: `touch` at once and then every second while running (by default
// touchCameraHeartbeat itself; the program hands in CaptionCameraFrameFile::beat, which touches
// on the files' own thread). Main thread.
class CaptionCameraHeartbeat : public QObject
{
    Q_OBJECT

public:
    explicit CaptionCameraHeartbeat(std::function<void()> touch = touchCameraHeartbeat, QObject *parent = nullptr);
    void start(); // (re)starts: touches at once
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

private:
    const std::function<void()> m_touch;
    QTimer m_timer;
};

} // namespace voxlane

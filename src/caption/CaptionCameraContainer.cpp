/*
 * Keeps the shared folder's frame file and heartbeat file up to date. Each function works out the
 * folder's path anew, creating the folder if need be, and gives up quietly without one. The
 * heartbeat class holds only a timer and the function it calls, so its owner decides where the
 * touching happens.
 */
#include "CaptionCameraContainer.h"

#include "model/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/time.h>

#include <utility>

namespace voxlane {

std::optional<QString> cameraContainerPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    const QString path = base + QLatin1Char('/') + cameraGroupIdentifier;
    // mkdir() makes only the last level and sets its mode, so mkpath() has to provide the parent
    // first.
    if (!QFileInfo(path).isDir()) {
        // Private from its creation on: the frames show what is said in the user's sessions.
        if (!QDir().mkpath(base)
            || !QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return std::nullopt;
    }
    return path;
}

std::optional<QString> cameraFrameFileURL()
{
    const auto folder = cameraContainerPath();
    if (!folder)
        return std::nullopt;
    return *folder + QLatin1Char('/') + cameraFrameFileName;
}

bool writeCameraFrameFile(const QByteArray &png)
{
    const auto path = cameraFrameFileURL();
    // The path is tested first, so it is dereferenced only when there is a folder.
    return path && writeFileAtomically(*path, png).ok();
}

void touchCameraHeartbeat()
{
    const auto folder = cameraContainerPath();
    if (!folder)
        return;
    const QString path = *folder + QLatin1Char('/') + cameraHeartbeatFileName;
    if (QFileInfo::exists(path)) {
        ::utimes(QFile::encodeName(path).constData(), nullptr); // now; errors are ignored
        return;
    }
    // Ignored as the touch above: the next beat tries again.
    (void)writeFileAtomically(path, QByteArray());
}

CaptionCameraHeartbeat::CaptionCameraHeartbeat(std::function<void()> touch, QObject *parent)
    : QObject(parent), m_touch(std::move(touch))
{
    m_timer.setInterval(1000);
    // Qt's default coarse timer may be off by 5%, about 50 ms here.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_touch(); });
}

void CaptionCameraHeartbeat::start()
{
    // The first timeout comes only after a full second, so this touch covers the start. Calling
    // start() while running touches again and begins a new second.
    m_touch();
    m_timer.start();
}

void CaptionCameraHeartbeat::stop()
{
    m_timer.stop();
}

} // namespace voxlane

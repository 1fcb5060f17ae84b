/*
 * Locates the loopback device and the camera tool by looking at the environment and the file
 * system afresh on each call. The device search matches a label in sysfs to a node in the device
 * folder; the tool search goes through its places in turn. Nothing is cached, so a device that
 * appears later is found by the next call.
 */
#include "CameraLoopbackDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace voxlane {

namespace {

QString rootFromEnvironment(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

std::optional<QString> findCameraLoopbackDevice()
{
    const QDir sysfs(rootFromEnvironment("VOXLANE_V4L2_SYSFS_ROOT", QStringLiteral("/sys/class/video4linux")));
    const QString deviceRoot = rootFromEnvironment("VOXLANE_V4L2_DEVICE_ROOT", QStringLiteral("/dev"));
    const QStringList entries =
        sysfs.entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        QFile name(sysfs.filePath(entry + QStringLiteral("/name")));
        if (!name.open(QIODevice::ReadOnly))
            continue;
        // The kernel ends the name with a newline, which trimmed() takes off before the exact
        // comparison.
        if (QString::fromUtf8(name.read(256)).trimmed() != cameraDeviceLabel)
            continue;
        // Both trees share the entry name: video2 gives /dev/video2 with the default root. A label
        // without its node does not end the search.
        const QString node = deviceRoot + QLatin1Char('/') + entry;
        if (QFileInfo::exists(node))
            return node;
    }
    return std::nullopt;
}

std::optional<QString> cameraToolPath()
{
    const QString configured = qEnvironmentVariable("VOXLANE_CAMERA_TOOL");
    // A configured tool is final: when it is not executable the answer is none, without trying the
    // other places.
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? std::optional<QString>(configured) : std::nullopt;
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/voxlane-camera");
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    const QString found = QStandardPaths::findExecutable(QStringLiteral("voxlane-camera"));
    return found.isEmpty() ? std::nullopt : std::optional<QString>(found);
}

} // namespace voxlane

#pragma once

#include <QString>

#include <optional>

namespace voxlane {

// The Linux stand-in for the camera extension's presence: a v4l2loopback video device labelled
// "Voxlane Camera", created by the user with
//   modprobe v4l2loopback card_label="Voxlane Camera" exclusive_caps=1
// Devices are found through sysfs (<root>/videoN/name); the device node is <device root>/videoN.
// The roots are /sys/class/video4linux and /dev; VOXLANE_V4L2_SYSFS_ROOT and
// VOXLANE_V4L2_DEVICE_ROOT move them (tests give a folder they fill themselves). Any thread.

inline const QString cameraDeviceLabel = QStringLiteral("Voxlane Camera");
inline const QString cameraDeviceCommand =
    QStringLiteral("modprobe v4l2loopback card_label=\"Voxlane Camera\" exclusive_caps=1");

// The node of the first device (in name order) labelled "Voxlane Camera", or none.
std::optional<QString> findCameraLoopbackDevice();

// The camera tool that writes frames to the device: VOXLANE_CAMERA_TOOL, else "voxlane-camera"
// beside the program, else on the search path. None when it cannot be found.
std::optional<QString> cameraToolPath();

} // namespace voxlane

// The widget tests need a QApplication (offscreen in the test services) before anything else.

#include "views/toolkit/Popover.h"

#include "ReservedPort.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As the program does, before anything asks for the application's accessible root.
    voxlane::installAccessibleApplicationRoot();
    // The shell's caption output serves camera frames: on a port this process keeps to itself
    // (no test running beside it gets it), never on a running program's 49327.
    const voxlane::test::ReservedPort cameraFramePort;
    if (qEnvironmentVariableIsEmpty("VOXLANE_CAMERA_FRAME_PORT") && cameraFramePort.port() != 0)
        qputenv("VOXLANE_CAMERA_FRAME_PORT", QByteArray::number(cameraFramePort.port()));
    return RUN_ALL_TESTS();
}

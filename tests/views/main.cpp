// The widget tests need a QApplication (offscreen in the test services) before anything else.

#include "views/shell/Popover.h"

#include <QApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As the program does, before anything asks for the application's accessible root.
    voxlane::installAccessibleApplicationRoot();
    // The shell's caption output serves camera frames: on a free port, never on a running
    // program's 49327.
    if (qEnvironmentVariableIsEmpty("VOXLANE_CAMERA_FRAME_PORT")) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            qputenv("VOXLANE_CAMERA_FRAME_PORT", QByteArray::number(probe.serverPort()));
    }
    return RUN_ALL_TESTS();
}

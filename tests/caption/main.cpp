// Caption frames are painted with fonts, which need a QGuiApplication (offscreen) before anything else.

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QCoreApplication::setApplicationName(QStringLiteral("Voxlane"));
    return RUN_ALL_TESTS();
}

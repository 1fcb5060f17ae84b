#include "viewmodel/AppUpdateService.h"
#include "viewmodel/MainViewModel.h"
#include "views/shell/ApplicationShell.h"
#include "views/shell/ProductInfo.h"

#include <QApplication>

// Creates the application, the view model's services and the shell, and runs the event loop.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Voxlane"));
    QApplication::setApplicationVersion(QString::fromLatin1(voxlane::productVersion));
    QApplication::setDesktopFileName(QStringLiteral("voxlane"));

    voxlane::MainViewModel viewModel(voxlane::makeApplicationServices());
    voxlane::AppUpdateService appUpdateService(
        voxlane::InstalledAppVersion::fromText(QApplication::applicationVersion()));
    voxlane::ApplicationShell shell(viewModel, appUpdateService);
    shell.handleTerminationSignals();
    shell.start();
    return app.exec();
}

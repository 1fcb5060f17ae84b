#include "viewmodel/AppUpdateService.h"
#include "viewmodel/MainViewModel.h"
#include "views/shell/ApplicationShell.h"
#include "views/shell/AtspiGeometry.h"
#include "views/toolkit/Popover.h"
#include "views/toolkit/ProductInfo.h"
#include "views/shell/SingleInstance.h"
#include "platform/DesktopEntry.h"

#include <QApplication>
#include <QPointer>

// Creates the application, the view model's services and the shell, and runs the event loop.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Before an assistive technology first asks for the application's accessible root.
    voxlane::installAccessibleApplicationRoot();
    // Positions on the accessibility bus in the screen's pixels, within the window as asked.
    voxlane::installAtspiGeometry();
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Voxlane"));
    QApplication::setApplicationVersion(QString::fromLatin1(voxlane::productVersion));
    // The installed desktop entry; the window's class ("Voxlane", from the application name) is
    // the entry's StartupWMClass.
    QApplication::setDesktopFileName(QString::fromLatin1(voxlane::desktopEntryName));

    // Before anything touches the store, the keyring, the bridge folder or the caption port: a
    // second start on the same data folder shows the running program's window and ends here.
    voxlane::SingleInstance instance;
    if (const std::optional<int> exitCode = instance.handOverToRunningProgram())
        return *exitCode;

    voxlane::MainViewModel viewModel(voxlane::makeApplicationServices());
    voxlane::AppUpdateService appUpdateService(
        voxlane::InstalledAppVersion::fromText(QApplication::applicationVersion()));
    voxlane::ApplicationShell shell(viewModel, appUpdateService);
    shell.handleTerminationSignals();
    shell.start();
    // The shell goes before the instance does; a hand-over while the program ends finds nothing.
    instance.setActivationHandler([shell = QPointer<voxlane::ApplicationShell>(&shell)] {
        if (shell)
            shell->openMainWindowForAnotherStart();
    });
    return app.exec();
}

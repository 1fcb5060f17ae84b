#pragma once

// Widget tests on a real view model (temporary folders, test keyring, backend stand-in) with the
// real shell around it; the program is never really ended (the shell's terminate step is
// replaced). Pictures of the windows go to build/test-artifacts/ for a person to look at.

#include "../viewmodel/ViewModelTestSupport.h"

#include "viewmodel/AppUpdateService.h"
#include "views/shell/AppLifecycleController.h"
#include "views/shell/ApplicationShell.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace voxlane::test {

// Saves the widget as build/test-artifacts/<name>.png.
inline void saveArtifact(QWidget &widget, const QString &name)
{
    const QString folder = QStringLiteral(VOXLANE_BINARY_DIR) + QStringLiteral("/test-artifacts");
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Shows a top-level widget and makes it the active window: keyboard focus only moves inside the
// active window, offscreen as on a desktop.
inline void showActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

// An update service whose state a test sets.
class SettableUpdateService : public AppUpdateService
{
public:
    SettableUpdateService() : AppUpdateService(InstalledAppVersion::fromText(QStringLiteral("1.4.2"))) {}
    using AppUpdateService::setAvailableUpdate;
    using AppUpdateService::setCheckStatus;
    int userChecks = 0;
};

class ShellTest : public ViewModelTest
{
protected:
    void TearDown() override
    {
        m_shell.reset();
        ViewModelTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The shell around a launched view model (signed in when `signedIn`), started: the main
    // window is open.
    ApplicationShell &startShell(bool signedIn = false)
    {
        if (signedIn)
            storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        m_shell = std::make_unique<ApplicationShell>(model, m_updates);
        m_shell->lifecycle().terminate = [this] { ++m_terminations; };
        m_shell->start();
        QCoreApplication::processEvents();
        return *m_shell;
    }

    SettableUpdateService m_updates;
    std::unique_ptr<ApplicationShell> m_shell;
    int m_terminations = 0;
};

} // namespace voxlane::test

#pragma once

#include "viewmodel/ViewModelTypes.h"

#include <QObject>

#include <memory>
#include <optional>

class QSessionManager;

namespace voxlane {

class AppLifecycleController;
class AppUpdateService;
class AppearanceController;
class FormalTranslationWizardModel;
class MainViewModel;
class MainWindow;
class MainWindowState;
class MenuCommands;
class SettingsWindow;
class TerminationSignals;
class UserDictionaryWindow;
class VoxlaneTray;
class WindowRegistry;
class CaptionSessionMenuProvider;

// The application's windows around the one view model of the run: the lifecycle controller, the
// appearance, the windows by identifier ("main", "user-dictionary", "settings"), the main
// window's menus and the tray. Quitting always goes through the lifecycle controller: from the
// menus and the tray with a question while recognition runs, from the termination signals and the
// end of the desktop session without one; both stop and save everything before the program ends.
// Main thread only; lives as long as the event loop runs.
class ApplicationShell : public QObject
{
    Q_OBJECT

public:
    ApplicationShell(MainViewModel &viewModel, AppUpdateService &appUpdateService, QObject *parent = nullptr);
    ~ApplicationShell() override;

    // Applies the stored appearance, opens the main window and shows the tray item.
    void start();
    // Also takes over SIGTERM, SIGINT and SIGHUP (the program itself, not tests).
    void handleTerminationSignals();

    void openMainWindow();
    // Another start of the program handed over to this one: the main window comes to the front.
    void openMainWindowForAnotherStart();
    // Opens the settings window, on the given tab when one is given.
    void openSettings(std::optional<VoxlaneSettingsSection> section = std::nullopt);
    void openUserDictionaryWindow();

    MainWindow *mainWindow() const;
    SettingsWindow *settingsWindow() const;
    UserDictionaryWindow *userDictionaryWindow() const;
    AppLifecycleController &lifecycle() const { return *m_lifecycle; }
    AppearanceController &appearance() const { return *m_appearance; }
    WindowRegistry &windows() const { return *m_windows; }
    VoxlaneTray &tray() const { return *m_tray; }
    MenuCommands *menuCommands() const { return m_menuCommands; }
    // The main window's formal translation wizard; open(summary) shows its sheet.
    FormalTranslationWizardModel &formalTranslationWizard() const { return *m_formalTranslationWizard; }

private:
    void commitData(QSessionManager &manager);
    void connectFormalTranslationWizard(MainWindowState &state);
    void handleMainWindowClosed();
    void updateCaptionOutput();

    MainViewModel &m_viewModel;
    AppUpdateService &m_appUpdateService;
    AppLifecycleController *m_lifecycle;
    AppearanceController *m_appearance;
    WindowRegistry *m_windows;
    VoxlaneTray *m_tray;
    MenuCommands *m_menuCommands = nullptr;
    TerminationSignals *m_signals = nullptr;
    FormalTranslationWizardModel *m_formalTranslationWizard;
    std::unique_ptr<CaptionSessionMenuProvider> m_captionMenuProvider;
    std::optional<QString> m_captionOutputAccount; // the account caption output was configured for
};

} // namespace voxlane

#include "ApplicationShell.h"

#include "AppLifecycleController.h"
#include "Appearance.h"
#include "JapaneseTranslations.h"
#include "KeyboardContextMenu.h"
#include "MenuCommands.h"
#include "TerminationSignals.h"
#include "VoxlaneTray.h"
#include "WindowRegistry.h"

#include "viewmodel/AppUpdateService.h"
#include "viewmodel/FormalTranslationWizardModel.h"
#include "viewmodel/LocalNotificationService.h"
#include "viewmodel/MainViewModel.h"
#include "views/account/AccountSheetPresenter.h"
#include "views/account/AuthenticationGateView.h"
#include "views/captions/CaptionOutputWindowManager.h"
#include "views/captions/CaptionSessionMenuProvider.h"
#include "views/dictionary/QuickWordRegistrationPopover.h"
#include "views/dictionary/UserDictionaryManagerView.h"
#include "views/dictionary/UserDictionaryWindow.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/MainWindowSize.h"
#include "views/settings/ArchiveSettingsView.h"
#include "views/settings/GeneralSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/UserDictionarySettingsView.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/translation/FormalTranslationWizardSheet.h"
#include "views/windowstate/MainWindowState.h"

#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QSessionManager>
#include <QSettings>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>

namespace voxlane {
namespace {
const QString kMainWindowID = QStringLiteral("main");
const QString kUserDictionaryWindowID = QStringLiteral("user-dictionary");
const QString kSettingsWindowID = QStringLiteral("settings");
// Long enough for the window system's answer to a request to have arrived.
constexpr auto kRefocusDelay = std::chrono::milliseconds(150);
} // namespace

ApplicationShell::ApplicationShell(MainViewModel &viewModel, AppUpdateService &appUpdateService, QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_appUpdateService(appUpdateService),
      m_lifecycle(new AppLifecycleController(this)), m_appearance(new AppearanceController(this)),
      m_windows(new WindowRegistry(this)), m_tray(nullptr),
      m_formalTranslationWizard(new FormalTranslationWizardModel(viewModel, this)),
      m_captionMenuProvider(std::make_unique<CaptionSessionMenuProvider>(CaptionOutputWindowManager::shared()))
{
    KeyboardContextMenu::install();
    // Qt's own texts (file dialogs, context menus, standard buttons) speak Japanese like the
    // windows, whatever the desktop's language.
    installJapaneseTranslations(*QCoreApplication::instance());
    // "チャージする" in the wizard: the settings window, on the account tab the wizard chose.
    connect(m_formalTranslationWizard, &FormalTranslationWizardModel::settingsWindowRequested, this,
            [this] { openSettings(); });
    QApplication::setQuitOnLastWindowClosed(false);
    m_lifecycle->setViewModel(&m_viewModel);
    // A click on one of the program's notifications brings the main window back.
    LocalNotificationService::shared().showMainWindow = [self = QPointer<ApplicationShell>(this)] {
        if (self)
            self->openMainWindow();
    };
    // Before any window exists, so that the first one opens in the chosen appearance.
    m_appearance->applyStoredPreference(QSettings());

    m_windows->registerWindow(kMainWindowID, [this] {
        auto *window = new MainWindow;
        window->resize(initialMainWindowSize(QSettings()));
        MenuCommands::Actions actions;
        actions.openMainWindow = [this] { openMainWindow(); };
        actions.openSettings = [this] { openSettings(); };
        actions.showAbout = [this] { openSettings(VoxlaneSettingsSection::about); };
        actions.quit = [this] { m_lifecycle->requestQuit(); };
        m_menuCommands = new MenuCommands(m_viewModel, std::move(actions), window->menuBar(), window);
        auto *content = new MainContentView(m_viewModel, m_appUpdateService);
        content->state().openSettings = [this](VoxlaneSettingsSection section) { openSettings(section); };
        content->state().closeCaptionOutput = [](const QUuid &sessionID) {
            CaptionOutputWindowManager::shared().closeCaptionOutput(sessionID);
        };
        content->sidebar()->setCaptionMenuProvider(m_captionMenuProvider.get());
        window->setContent(content);
        auto *toolbar = new MainToolbar(m_viewModel, *window->toolbar(), [this] { openSettings(); });
        auto *quickWords = new QuickWordRegistrationPopover(m_viewModel.wordDictionaries());
        toolbar->setWordRegistrationContent(quickWords);
        toolbar->wordRegistrationDidAppear = [quickWords] { quickWords->didAppear(); };
        connect(quickWords, &QuickWordRegistrationPopover::closeRequested, toolbar, &MainToolbar::closeWordRegistration);
        connect(quickWords, &QuickWordRegistrationPopover::openWordManagerRequested, this,
                &ApplicationShell::openUserDictionaryWindow);
        // Signed out, the content stays visible but inert under the sign-in panel.
        AuthenticationGateView::wrapCentralWidget(m_viewModel.account(), window, true)->addCompanionWidget(window->toolbar());
        AccountSheetPresenter::install(m_viewModel.account(), window);
        new FormalTranslationWizardSheet(*m_formalTranslationWizard, window);
        connectFormalTranslationWizard(content->state());
        m_lifecycle->registerMainWindow(window);
        return window;
    });
    m_windows->setCentringWindow(kMainWindowID);
    m_windows->registerWindow(kUserDictionaryWindowID, [this] {
        auto *window = new UserDictionaryWindow;
        window->setContent(new UserDictionaryManagerView(m_viewModel.wordDictionaries()));
        AuthenticationGateView::wrapLayoutWidget(m_viewModel.account(), window->contentHost(), false);
        m_lifecycle->registerAuxiliaryWindow(window);
        return window;
    });
    m_windows->registerWindow(kSettingsWindowID, [this] {
        auto *window = new SettingsWindow(m_viewModel, m_appUpdateService);
        window->setSectionTab(VoxlaneSettingsSection::userDictionary, QStringLiteral("単語登録"),
                              PhosphorIconStore::shared().icon(PhosphorIcon::bookOpenText, PhosphorIconWeight::regular),
                              new UserDictionarySettingsView(m_viewModel.wordDictionaries(),
                                                             [this] { openUserDictionaryWindow(); }));
        AuthenticationGateView::wrapLayoutWidget(m_viewModel.account(), window->tabs(), false);
        if (auto *general = qobject_cast<GeneralSettingsView *>(window->sectionTab(VoxlaneSettingsSection::general))) {
            connect(general, &GeneralSettingsView::appearancePreferenceChosen, m_appearance,
                    &AppearanceController::applyApplicationAppearance);
        }
        window->setSectionTab(VoxlaneSettingsSection::archive, QStringLiteral("アーカイブ"),
                              // The system's archive box: the desktop's package icon, else a folder.
                              QIcon::fromTheme(QStringLiteral("package-x-generic"),
                                               window->style()->standardIcon(QStyle::SP_DirIcon)),
                              new ArchiveSettingsView(m_viewModel));
        connect(window, &SettingsWindow::signOutFinished, this, [this] {
            m_lifecycle->closeSettingsWindow();
            openMainWindow();
        });
        m_lifecycle->registerSettingsWindow(window);
        return window;
    });

    m_tray = new VoxlaneTray(
        m_viewModel, [this] { openMainWindow(); }, [this] { m_lifecycle->requestQuit(); }, this);

    connect(m_lifecycle, &AppLifecycleController::mainWindowClosed, this, &ApplicationShell::handleMainWindowClosed);
    connect(&m_viewModel.account(), &Account::authenticationChanged, this, &ApplicationShell::updateCaptionOutput);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &ApplicationShell::commitData);
}

ApplicationShell::~ApplicationShell()
{
    // The sidebar outlives the caption menu provider (the windows go after the members): it stops
    // asking it for menus and badges first.
    if (MainWindow *window = mainWindow()) {
        if (auto *content = qobject_cast<MainContentView *>(window->content()))
            content->sidebar()->setCaptionMenuProvider(nullptr);
    }
}

void ApplicationShell::updateCaptionOutput()
{
    // Caption output runs for the signed-in account: configured once the sign-in is known, and
    // closed with everything in it (the camera selection too) on sign-out and account changes.
    if (m_viewModel.account().isRestoringAuthentication())
        return;
    const std::optional<QString> account =
        m_viewModel.account().isAuthenticated() ? m_viewModel.account().currentAccountID() : std::nullopt;
    CaptionOutputWindowManager &captions = CaptionOutputWindowManager::shared();
    if (m_captionOutputAccount && m_captionOutputAccount != account)
        captions.closeAll();
    if (account && account != m_captionOutputAccount)
        captions.configure(&m_viewModel.captionOutput(),
                           [this](QWidget *window) { m_lifecycle->registerAuxiliaryWindow(window); });
    m_captionOutputAccount = account;
}

void ApplicationShell::connectFormalTranslationWizard(MainWindowState &state)
{
    // A row's "翻訳版を作成・更新…" leaves the session in the window's state (the shown session's
    // drafts already committed); the wizard opens its sheet for it, and closing the sheet in any
    // way ends the request, so that the same row can ask again.
    FormalTranslationWizardModel *wizard = m_formalTranslationWizard;
    connect(&state, &MainWindowState::presentationsChanged, wizard, [wizard, &state] {
        const std::optional<SessionSummary> &pending = state.sessionPendingTranslation();
        if (!pending)
            return;
        const std::optional<SessionSummary> &shown = wizard->sessionPendingTranslation();
        if (!shown || shown->id != pending->id)
            wizard->open(*pending);
    });
    connect(wizard, &FormalTranslationWizardModel::presentedChanged, &state, [&state](bool presented) {
        if (!presented && state.sessionPendingTranslation())
            state.clearSessionPendingTranslation();
    });
}

void ApplicationShell::start()
{
    QApplication::setWindowIcon(PhosphorIconStore::shared().icon(PhosphorIcon::waveform, PhosphorIconWeight::bold,
                                                                 QColor(0x2f, 0x7d, 0xe1)));
    openMainWindow();
    m_tray->show();
    updateCaptionOutput();
}

void ApplicationShell::handleTerminationSignals()
{
    if (m_signals)
        return;
    m_signals = new TerminationSignals(this);
    connect(m_signals, &TerminationSignals::terminationRequested, m_lifecycle,
            &AppLifecycleController::requestQuitWithoutConfirmation);
}

void ApplicationShell::openMainWindow()
{
    QWidget *window = m_windows->openWindow(kMainWindowID);
    m_lifecycle->registerMainWindow(window);
}

void ApplicationShell::openMainWindowForAnotherStart()
{
    openMainWindow();
    // An X server takes a focus request only with a time no older than its last change of focus,
    // and this program has seen nothing of the server's clock since the person went to another
    // window (no key, no click). The request just made changed a property of the window, and the
    // server's notice of that change brings the current time; once it has arrived, the request is
    // made again with it. Asking twice changes nothing where the first request was taken.
    QTimer::singleShot(kRefocusDelay, this, [this] {
        if (QWidget *window = m_windows->window(kMainWindowID); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    });
}

void ApplicationShell::openSettings(std::optional<VoxlaneSettingsSection> section)
{
    if (section)
        m_viewModel.setSelectedSettingsSection(*section);
    QWidget *window = m_windows->openWindow(kSettingsWindowID);
    m_lifecycle->registerSettingsWindow(window);
}

void ApplicationShell::openUserDictionaryWindow()
{
    m_windows->openWindow(kUserDictionaryWindowID);
}

MainWindow *ApplicationShell::mainWindow() const
{
    return qobject_cast<MainWindow *>(m_windows->window(kMainWindowID));
}

SettingsWindow *ApplicationShell::settingsWindow() const
{
    return qobject_cast<SettingsWindow *>(m_windows->window(kSettingsWindowID));
}

UserDictionaryWindow *ApplicationShell::userDictionaryWindow() const
{
    return qobject_cast<UserDictionaryWindow *>(m_windows->window(kUserDictionaryWindowID));
}

void ApplicationShell::handleMainWindowClosed()
{
    // Without a tray nothing would be left to bring the window back: with nothing recognising the
    // program ends as if quit; while recognising it goes on (the recording reminder reopens it).
    if (!QSystemTrayIcon::isSystemTrayAvailable() && m_lifecycle->recognizingSessionCount() == 0)
        m_lifecycle->requestQuit();
}

void ApplicationShell::commitData(QSessionManager &manager)
{
    // The desktop session ends: nobody is asked, everything is stopped and saved, then the
    // program ends.
    manager.setRestartHint(QSessionManager::RestartNever);
    m_lifecycle->requestQuitWithoutConfirmation();
}

} // namespace voxlane

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"
#include "UsageSettlement.h"

#include "InputDefaults.h"
#include "InterruptedRunRecovery.h"
#include "LaunchOpening.h"
#include "LocalNotificationService.h"
#include "MCPBridgeService.h"
#include "MCPSnapshotPublisher.h"
#include "RecognitionSleepPreventionService.h"

#include "audio/AudioSourceService.h"
#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "backend/TranslationLanguageCache.h"
#include "backend/TranslationService.h"
#include "dictionary/LingleCredentialStore.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncService.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/PrivateFiles.h"
#include "model/SettingsWriter.h"
#include "model/SessionStore.h"
#include "model/StoreThreadCheck.h"
#include "platform/SecretStore.h"

#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

namespace voxlane {

MainViewModelServices::MainViewModelServices() = default;
MainViewModelServices::MainViewModelServices(MainViewModelServices &&) noexcept = default;
MainViewModelServices &MainViewModelServices::operator=(MainViewModelServices &&) noexcept = default;
MainViewModelServices::~MainViewModelServices() = default;

namespace {

// Permissions that earlier versions left open to others are taken away at every start, off the
// main thread: the walk visits every session folder. The folders are looked up here, so that the
// thread itself makes file-system calls only.
void startTighteningApplicationFolders()
{
    QThread *thread = QThread::create([trees = applicationPrivateTrees()] {
        for (const PrivateTree &tree : trees)
            tightenPrivateTree(tree.root, tree.depth);
    });
    thread->setObjectName(QStringLiteral("private-files"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

} // namespace

MainViewModelServices makeApplicationServices()
{
    startTighteningApplicationFolders();
    MainViewModelServices services;
    services.network = std::make_unique<QNetworkAccessManager>();
    services.store = std::make_unique<SessionStore>(std::nullopt, std::nullopt, true, Clock::system(),
                                                    SessionStoreMaintenance::deferred);
    services.sourceService = std::make_unique<AudioSourceService>();
    services.accountKeychain = std::make_unique<AccountKeychainStore>(SystemKeychain::shared());
    services.authenticationService = std::make_unique<AuthenticationService>(
        apiBaseURL(), *services.network, AuthenticationService::appVersionString());
    services.creditService =
        std::make_unique<CreditService>(apiBaseURL(), *services.network, CreditCompletionJournal::shared());
    services.userDictionaryStore = std::make_unique<UserDictionaryStore>();
    services.lingleDictionaryCache = std::make_unique<LingleDictionaryCache>();
    services.lingleCredentialStore = std::make_unique<LingleCredentialStore>(SystemKeychain::shared());
    services.mcpBridgeService = std::make_unique<MCPBridgeService>();
    services.recognitionSleepPreventionService = RecognitionSleepPreventionService::desktop();
    return services;
}

MainViewModel::MainViewModel(MainViewModelServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    Q_ASSERT(m_services.store && m_services.accountKeychain && m_services.authenticationService
             && m_services.creditService && m_services.userDictionaryStore && m_services.mcpBridgeService);
    // This thread never waits for the disk: every store call goes through a worker. Where
    // VOXLANE_STORE_THREAD_CHECK=1 (every test run) one made from here ends the program at once.
    if (qEnvironmentVariableIntValue("VOXLANE_STORE_THREAD_CHECK") == 1)
        StoreThreadCheck::watch(m_services.store.get(), thread());
    m_workspace = std::make_unique<MainViewModelWorkspace>(*this);
    m_statusLine = new StatusLine(this);
    m_sessionBanners = new SessionBanners(this);
    m_recognitionControl = std::make_unique<RecognitionControl>(*m_workspace);
    m_sessionWaveforms = std::make_unique<SessionWaveforms>(
        SessionWaveforms::Services{*m_services.store, *m_services.clock}, *m_workspace);
    m_playback = std::make_unique<Playback>(
        Playback::Services{*m_services.store, *m_services.clock, m_services.playbackOutputNodeName},
        *m_workspace);
    // What the speed and gain controls show follows the choice, the recognition and the session.
    connect(this, &MainViewModel::selectedSessionIDChanged, m_playback.get(), &Playback::speedChanged);
    connect(this, &MainViewModel::recognizingChanged, m_playback.get(), &Playback::speedChanged);
    connect(this, &MainViewModel::activeSessionChanged, m_playback.get(), &Playback::gainChanged);
    m_mediaImportExport = std::make_unique<MediaImportExport>(
        MediaImportExport::Services{*m_services.store, *m_services.clock}, *m_workspace,
        *m_playback);
    m_subtitleCues = std::make_unique<SubtitleCues>(SubtitleCues::Services{*m_services.clock, *m_services.store},
                                                    *m_workspace);
    m_newSessionForm =
        std::make_unique<NewSessionForm>(*m_services.clock, *m_workspace);
    m_account = std::make_unique<Account>(
        Account::Services{*m_services.authenticationService, *m_services.accountKeychain, *m_services.store,
                          *m_services.creditService, *m_services.userDictionaryStore, *m_services.clock},
        *m_workspace);
    m_captionOutput = std::make_unique<CaptionOutput>(CaptionOutput::Services{*m_services.store, *m_account},
                                                      *m_workspace);
    m_mcpSnapshotPublisher = new MCPSnapshotPublisher([this] { m_mcpBridge->publishSnapshot(); }, this);
    m_mcpSnapshotPublisher->observe(m_statusLine, &StatusLine::changed);
    for (auto signal : {&MainViewModel::recognitionStatusTextChanged,
                        &MainViewModel::recognizingChanged,
                        &MainViewModel::sessionSummariesChanged, &MainViewModel::selectedSessionIDChanged,
                        &MainViewModel::activeSessionChanged, &MainViewModel::transcriptsChanged})
        m_mcpSnapshotPublisher->observe(this, signal);
    m_mcpSnapshotPublisher->observe(m_account.get(), &Account::authenticationChanged);
    if (!m_services.network)
        m_services.network = std::make_unique<QNetworkAccessManager>();
    if (!m_services.translationService) {
        // The translation client asks the account flows for a token; until they hold one there is none.
        QPointer<MainViewModel> self(this);
        m_services.translationService = std::make_unique<TranslationService>(
            apiBaseURL(), *m_services.network,
            [self]() -> QString { return self ? self->m_account->heldAccessToken().value_or(QString()) : QString(); },
            *m_services.clock);
    }
    if (!m_services.recognitionSleepPreventionService)
        m_services.recognitionSleepPreventionService = std::make_unique<RecognitionSleepPreventionService>();
    if (!m_services.userDictionarySyncService) {
        // Every request asks the account flows for a valid token; the answer comes on a later turn
        // of the event loop, so that a failing refresh never re-enters the run that asked.
        QPointer<MainViewModel> self(this);
        m_services.userDictionarySyncService = std::make_unique<UserDictionarySyncService>(
            apiBaseURL(),
            [self](std::function<void(const AccessTokenResult &)> done) {
                if (!self)
                    return;
                self->m_account->validAccessToken([self, done](AccountFlowResult<QString> token) {
                    const AccessTokenResult answer =
                        token.ok() ? AccessTokenResult(token.value())
                                   : AccessTokenResult(UserDictionarySyncError::accessToken(token.errorDescription()));
                    if (self)
                        QMetaObject::invokeMethod(self, [done, answer] { done(answer); }, Qt::QueuedConnection);
                });
            },
            m_services.network.get(), *m_services.clock);
    }
    if (!m_services.lingleDictionaryCache)
        m_services.lingleDictionaryCache = std::make_unique<LingleDictionaryCache>();
    if (!m_services.lingleCredentialStore)
        m_services.lingleCredentialStore = std::make_unique<LingleCredentialStore>(SystemKeychain::shared());
    m_usageBalance = std::make_unique<UsageBalance>(*m_services.creditService, *m_services.clock, *m_account,
                                                    *m_workspace);
    m_mcpSnapshotPublisher->observe(m_usageBalance.get(), &UsageBalance::creditChanged);
    m_mcpBridge = std::make_unique<MCPBridge>(MCPBridge::Services{*m_services.mcpBridgeService, *m_services.store,
                                                                  *m_services.clock, *m_account, *m_usageBalance},
                                              *m_workspace);
    m_mcpSnapshotPublisher->observe(m_mcpBridge.get(), &MCPBridge::settingsChanged);
    m_mcpSnapshotPublisher->observe(m_mcpBridge.get(), &MCPBridge::snapshotDue);
    m_mcpSnapshotPublisher->observe(m_services.mcpBridgeService.get(), &MCPBridgeService::wholeSnapshotWanted);
    // The remaining-time line depends on the account state.
    connect(m_account.get(), &Account::authenticationChanged, m_usageBalance.get(),
            &UsageBalance::notifyAccountStateChanged);
    m_usageSettlement = std::make_unique<UsageSettlement>(*m_services.creditService, *m_services.clock, *m_account,
                                                          *m_usageBalance);
    m_wordDictionaries = std::make_unique<WordDictionaries>(
        WordDictionaries::Services{*m_services.userDictionaryStore, *m_services.userDictionarySyncService,
                                   *m_services.lingleDictionaryCache, *m_services.lingleCredentialStore,
                                   *m_services.clock, *m_account},
        *m_workspace);
    m_launchOpening = std::make_unique<LaunchOpening>(
        LaunchOpening::Services{*m_services.store, *m_services.clock, *m_account, *m_services.userDictionaryStore,
                                *m_wordDictionaries},
        *m_workspace);
    m_sessionInputs = std::make_unique<SessionInputs>(
        SessionInputs::Services{*m_services.clock, std::move(m_services.sourceService), *m_account, *m_wordDictionaries,
                                *m_services.userDictionaryStore},
        *m_workspace);
    // The strip locks and unlocks its edits with the shown session's recognition.
    connect(this, &MainViewModel::recognizingChanged, m_sessionInputs.get(), &SessionInputs::recognizingChanged);
    m_translation = std::make_unique<Translation>(
        Translation::Services{*m_services.store, *m_services.translationService, *m_services.clock, *m_account,
                              m_services.translationLanguageCachePath},
        *m_workspace);
    // Made once the settlement, the balance, the account, the dictionaries and translation are
    // there (the workspace answers the rooms above ask reach it only once construction has
    // returned).
    m_liveRecognition = std::make_unique<LiveRecognition>(
        LiveRecognition::Services{*m_services.store, *m_services.clock, *m_usageSettlement, *m_usageBalance, *m_account,
                                  *m_wordDictionaries, *m_services.userDictionaryStore, *m_translation},
        *m_workspace);
    // A run registered or gone, a start asked for or ended: the tray, the sleep prevention and the
    // recognising state follow.
    connect(m_liveRecognition.get(), &LiveRecognition::runsChanged, this, [this] {
        updateRecognitionActivity();
        refreshRecognizingState();
    });
    if (!m_services.notificationService)
        m_services.notificationService = &LocalNotificationService::shared();
    m_mediaRecognition = std::make_unique<MediaRecognition>(
        MediaRecognition::Services{*m_services.store, *m_services.clock, *m_services.network, *m_services.creditService,
                                   *m_account, *m_usageSettlement, *m_services.userDictionaryStore,
                                   *m_services.lingleDictionaryCache, *m_services.notificationService,
                                   m_services.fileRecognitionWorkFolder, m_services.ffmpegExecutable},
        *m_workspace);
    // A file recognition begun or ended: the tray, the sleep prevention and the recognising state
    // follow.
    connect(m_mediaRecognition.get(), &MediaRecognition::runsChanged, this, [this] {
        updateRecognitionActivity();
        refreshRecognizingState();
    });

    watchUsageSettlement();
    // 1-2. Values kept in the settings (the bridge's: read by m_mcpBridge; the service
    // configuration: read by m_account).
    // 3. The cached translation languages, or the built-in four: read by m_translation.
    // 4. Remembered media playback positions.
    m_playback->readRememberedPositions();
    // 5. The user's words as the signed-out dictionary holds them: read by m_wordDictionaries.
    // 6. Two default inputs until a session is shown: made so by m_sessionInputs.
    // 7-8. The signed-in account, from the keychain, without the backend. Once the keychain has
    //      answered, the store's owner finishes the account deletions an earlier run left
    //      unfinished, then activates the account (LaunchOpening).
    m_account->restoreStoredAccount();
    // 9-10. Audio sources, and listening for their changes.
    m_launchOpening->startReadingSources();
    m_sessionInputs->refreshSources(SessionInputs::ShownSessionUpdate::hintAndMicrophone,
                                    [this] { m_launchOpening->sourcesRead(); });
    m_sessionInputs->watchSources();
    // 11-14.
    loadSessions();
    m_translation->restoreCachedTranslationLanguages();
    m_mcpBridge->openBridge();
    m_account->scheduleServiceConfigurationRefresh();
    // 15. The launch tasks run once construction has returned.
    startLaunchTasks();
}

MainViewModel::~MainViewModel()
{
    // The store-opening worker ends its current step of maintenance (it works on the store).
    m_launchOpening->stopStoreMaintenance();
    // The bridge's command timer stops first.
    m_mcpBridge.reset();
    // The coordinator reports through this object: stop it before the rest goes.
    m_liveSessionSaveCoordinator.reset();
    // The dictionaries' synchronisation works on the dictionary store and its client.
    m_wordDictionaries.reset();
    StoreThreadCheck::unwatch(m_services.store.get());
    // The settings this object asked to be written are on disk when it goes.
    SettingsWriter::shared().waitForWrites();
}

void MainViewModel::startLaunchTasks()
{
    QPointer<MainViewModel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_account->restoreSignedInAccount();
    });
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_usageSettlement->startResendLoop();
    });
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_wordDictionaries->loadLingleDictionaryCache();
    });
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_interruptedRunRecovery = InterruptedRunRecovery::start(*self, *self->m_services.store);
    });
}

LiveSessionSaveCoordinator &MainViewModel::liveSessionSaveCoordinator()
{
    if (!m_liveSessionSaveCoordinator) {
        // The coordinator's saves are written by the edit writer, in turn with every other save;
        // its failures are reported here, on this thread.
        m_liveSessionSaveCoordinator = std::make_unique<LiveSessionSaveCoordinator>(
            transcriptPersistenceWriter(), *m_services.store,
            [this](const QUuid &sessionID, const QString &message) { handleLiveSessionSaveFailure(sessionID, message); },
            *m_services.clock);
    }
    return *m_liveSessionSaveCoordinator;
}

} // namespace voxlane

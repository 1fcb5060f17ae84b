#pragma once

#include "model/Clock.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace voxlane {

class AccountKeychainStore;
class AudioSourceService;
class AuthenticationService;
class CreditCompletionJournal;
class CreditService;
class LingleCredentialStore;
class LingleDictionaryCache;
class LocalNotificationService;
class MCPBridgeService;
class RecognitionSleepPreventionService;
class SessionStore;
class TranslationService;
class UserDictionaryStore;
class UserDictionarySyncService;

// The services the view model owns. The application builds them with makeApplicationServices();
// tests build them on temporary folders, a private keychain service and the backend stand-in.
// Every pointer is required except sourceService (no audio discovery: the lists stay empty).
// The store is opened off the main thread: the launch activates the remembered account and lists
// its sessions on the store's owner, then runs the store's deferred maintenance on a worker (a
// store made with SessionStoreMaintenance::deferred; one maintained at construction is only
// looked over again). The window comes up before a large store is read, and the sidebar fills as
// the summaries arrive.
struct MainViewModelServices {
    const Clock *clock = &Clock::system();
    std::unique_ptr<QNetworkAccessManager> network;
    std::unique_ptr<SessionStore> store;
    std::unique_ptr<AudioSourceService> sourceService;
    std::unique_ptr<AccountKeychainStore> accountKeychain;
    std::unique_ptr<AuthenticationService> authenticationService;
    std::unique_ptr<CreditCompletionJournal> creditCompletionJournal; // none: the shared journal
    std::unique_ptr<CreditService> creditService;
    std::unique_ptr<TranslationService> translationService;
    std::unique_ptr<UserDictionaryStore> userDictionaryStore;
    std::unique_ptr<UserDictionarySyncService> userDictionarySyncService; // none: apiBaseURL()
    std::unique_ptr<LingleDictionaryCache> lingleDictionaryCache;         // none: the default folder
    std::unique_ptr<LingleCredentialStore> lingleCredentialStore;         // none: the system keychain
    std::unique_ptr<MCPBridgeService> mcpBridgeService;
    std::unique_ptr<RecognitionSleepPreventionService> recognitionSleepPreventionService;
    LocalNotificationService *notificationService = nullptr; // none: the shared one
    QString translationLanguageCachePath;                     // empty: the default file
    QString fileRecognitionWorkFolder;                        // empty: AsyncRecognitionWorkFolder's default
    std::optional<QString> ffmpegExecutable;                  // none: searched for each part
    // Opens a page in the default browser; true when it opened. None: QDesktopServices::openUrl.
    std::function<bool(const QUrl &)> openURL;
    // The PipeWire node playback goes to; empty: the default output.
    QString playbackOutputNodeName;

    MainViewModelServices();
    MainViewModelServices(MainViewModelServices &&) noexcept;
    MainViewModelServices &operator=(MainViewModelServices &&) noexcept;
    ~MainViewModelServices();
};

// The application's services on the default folders, the system keychain and apiBaseURL().
MainViewModelServices makeApplicationServices();

} // namespace voxlane

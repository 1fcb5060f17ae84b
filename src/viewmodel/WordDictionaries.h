#pragma once

#include "LiveRecognitionContext.h"
#include "ViewModelTypes.h"
#include "WordDictionariesWorkspace.h"

#include "dictionary/LingleDictionaryWord.h"
#include "dictionary/UserDictionaryWord.h"
#include "model/Clock.h"
#include "model/Result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace voxlane {

class LingleCredentialStore;
class LingleDictionaryCache;
class UsageAccount;
class UserDictionaryStore;
class UserDictionarySyncRun;
class UserDictionarySyncService;

// The word dictionaries as the windows and the recognitions see them: the user's registered words
// (with their synchronisation with the account and their application to running recognitions),
// and the Lingle cloud dictionaries (the cached account list, the selection of at most two whose
// words join the user's, the token and the cache). The view model owns it and hands it to the
// views; the account flows tell it when the dictionary changes account.
//
// The operations live in files by concern: WordDictionaries.cpp (construction, the views' word
// operations), +Sync (synchronisation with the account), +Application (vocabulary of running
// recognitions), +Lingle (the cloud dictionaries).
//
// Main thread only. The services and the workspace it is given must outlive it.
class WordDictionaries : public QObject
{
    Q_OBJECT

public:
    // The dictionary services, owned elsewhere.
    struct Services {
        UserDictionaryStore &store;
        UserDictionarySyncService &syncService;
        LingleDictionaryCache &lingleCache;
        LingleCredentialStore &lingleCredentials;
        const Clock &clock;
        // A synchronisation runs only while an account is signed in.
        const UsageAccount &account;
    };

    // Publishes the store's words and reads the remembered Lingle selection.
    WordDictionaries(Services services, WordDictionariesWorkspace &workspace, QObject *parent = nullptr);
    ~WordDictionaries() override;

    // ---- the user's words (WordDictionaries.cpp, +Sync) ------------------------------
    const QList<UserDictionaryWord> &registeredWords() const { return m_registeredWords; }
    const UserDictionarySyncStatus &userDictionarySyncStatus() const { return m_syncStatus; }
    // Words of registeredWords that are enabled.
    qint64 enabledRegisteredWordCount() const;
    // The word operations of the dictionary views: each validates and saves through the store,
    // then applies the new words to recognition and requests a synchronisation. They fail with the
    // store's message when it refuses.
    Result<void, QString> addUserDictionaryWord(const QString &written, const QString &spoken);
    Result<void, QString> updateUserDictionaryWord(const QUuid &id, const QString &written, const QString &spoken);
    Result<void, QString> setUserDictionaryWordEnabled(const QUuid &id, bool isEnabled);
    Result<void, QString> deleteUserDictionaryWord(const QUuid &id);
    // A katakana reading proposed for a written form, or none.
    std::optional<QString> suggestedReading(const QString &written) const;

    // Starts synchronising the user's words with the backend (one run at a time); the account
    // flows cancel it when the dictionary leaves the account.
    void syncUserDictionary();
    void cancelUserDictionarySync();
    bool isUserDictionarySyncRunning() const { return m_syncRun != nullptr; }
    // The account flows: the status after the dictionary changed account or was reset.
    void setUserDictionarySyncStatus(const UserDictionarySyncStatus &status);
    // The installation's identifier as stored now (after an account deletion): the next
    // account's pushes carry it.
    void reloadDeviceID();

    // ---- application to recognition (+Application) ---------------------------------------
    UserDictionaryApplicationStatus userDictionaryApplicationStatus() const { return m_applicationStatus; }
    // Raised by one on every applyUserDictionaryToRecognition; a vocabulary built under an older
    // value is stale.
    qint64 recognitionDictionaryRevision() const { return m_recognitionDictionaryRevision; }
    // Publishes the snapshot's words and hands them (with the selected Lingle words) to every
    // running live recognition in the background; sets the status line and the application status.
    void applyUserDictionaryToRecognition(const UserDictionarySnapshot &snapshot);
    // The live recognition flows call this when a client reports on its vocabulary.
    void setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus status);
    // What a live recognition needs when it prepares its clients: the words of the selected
    // Lingle accounts and the dictionary revision they belong to (loaded again while the revision
    // moves on during the load), or the cache's error. Reports on the main thread, later; nothing
    // once this object is gone.
    struct LingleProfileWords {
        QList<LingleDictionaryWord> words;
        QHash<QString, QString> hashes; // content hash by account
        QStringList accountIDs;         // sorted
        qint64 revision = 0;
    };
    void loadLingleProfileWords(std::function<void(const Result<LingleProfileWords, QString> &)> done);
    // The vocabulary text of the user's enabled words and the given Lingle words.
    QString recognitionProfileWords(const QList<LingleDictionaryWord> &lingleWords) const;

    // ---- Lingle cloud dictionaries (+Lingle) ----------------------------------------------
    const QList<LingleDictionaryAccount> &lingleDictionaryAccounts() const { return m_lingleAccounts; }
    const QSet<QString> &selectedLingleDictionaryAccountIDs() const { return m_selectedLingleAccountIDs; }
    bool isLingleDictionaryRefreshing() const { return m_isLingleRefreshing; }
    std::optional<QString> lingleDictionaryMessage() const { return m_lingleMessage; }
    QString lingleSelectionSummary() const;
    void loadLingleDictionaryCache();
    void refreshLingleDictionaries();
    void toggleLingleDictionaryAccount(const QString &accountID);
    // Shows these accounts as the listed ones (what a refresh does with the accounts the cloud
    // listed): the selection keeps only listed accounts and recognition gets the words again.
    void applyLingleDictionaryAccounts(const QList<LingleDictionaryAccount> &accounts);
    // Stores the trimmed token (an empty one removes it and the cache); `done` gets the keyring's
    // message when it fails (and then nothing else happens), or nullopt once it is stored.
    void saveLingleSettings(const QString &accessToken, std::function<void(const Result<void, QString> &)> done = {});
    // Hands `done` (on `context`'s thread, once the keyring answers) the stored token, or empty
    // when none is stored or it cannot be read.
    void loadStoredLingleAccessToken(QObject *context, std::function<void(QString)> done) const;
    // Opens the Lingle word registration page in the browser.
    void openLingleWordRegistration();
    static const QUrl lingleWordRegistrationURL;

signals:
    // Words, revision, sync status and application status.
    void userDictionaryChanged();
    // Lingle accounts, selection, refresh state and message.
    void lingleDictionaryChanged();

private:
    // Loads the listed accounts' words and gives every running live recognition the new
    // vocabulary, unless a newer revision has been applied meanwhile.
    void pushVocabularyToRunningRecognitions(const UserDictionarySnapshot &snapshot, const QStringList &accountIDs,
                                             qint64 revision);
    QList<LingleDictionaryAccount> selectedLingleDictionaryAccounts() const;
    void refreshLingleDictionariesWith(const QString &token);
    void finishUserDictionarySync(const QUuid &runID);
    // announce: whether the status line tells of the change (the launch load changes no word).
    void applyDictionaryToRecognition(const UserDictionarySnapshot &snapshot, bool announce);
    void publishLingleDictionaryAccounts(const QList<LingleDictionaryAccount> &accounts, bool announce);
    void clearLingleDictionaryCache();

    Services m_services;
    WordDictionariesWorkspace &m_workspace;

    QList<UserDictionaryWord> m_registeredWords;
    qint64 m_userDictionaryRevision = 0;
    UserDictionarySyncStatus m_syncStatus = UserDictionarySyncStatus::localOnly();
    UserDictionaryApplicationStatus m_applicationStatus = UserDictionaryApplicationStatus::saved;
    qint64 m_recognitionDictionaryRevision = 0;
    QUuid m_deviceID;
    UserDictionarySyncRun *m_syncRun = nullptr; // the registered run, owned here
    QUuid m_syncTaskID;
    QList<LingleDictionaryAccount> m_lingleAccounts;
    QSet<QString> m_selectedLingleAccountIDs;
    bool m_isLingleRefreshing = false;
    std::optional<QString> m_lingleMessage;
};

} // namespace voxlane

#pragma once

#include "model/Result.h"

#include "dictionary/LingleDictionaryCacheError.h"
#include "dictionary/LingleDictionaryWord.h"
#include "model/Clock.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QSettings;
class QThread;

namespace voxlane {

class LingleDictionaryCacheWorker;

// The local cache of the user's Lingle cloud dictionaries: a refresh downloads the accounts the
// access token can see and the words of each, and stores one JSON file per account plus a
// manifest in "<data>/Voxlane/Dictionary/Lingle". Words are served from there without the
// network, each file checked against the SHA-256 content hash the manifest keeps for it.
//
// All state lives on one worker thread ("lingle-cache"), so its operations never overlap; while
// a refresh waits for the service, other operations run against the old manifest and files.
// Every operation may be called from any thread and reports once, on the thread of `context`,
// unless `context` is destroyed first. Destroying the cache stops its thread.
class LingleDictionaryCache
{
public:
    struct LoadedWords {
        QList<LingleDictionaryAccount> accounts; // in request order
        QList<LingleDictionaryWord> words;       // of all of them, file order, not de-duplicated
    };

    static const QString selectedAccountsKey; // "voxlane.lingle.selectedAccounts.v1"

    // directory: the cache folder; empty for the default. apiBaseUrl: the service; empty for
    // LingleDictionaryService::defaultApiBaseUrl(). Loads the manifest; creates and writes nothing.
    explicit LingleDictionaryCache(const QString &directory = {}, const QUrl &apiBaseUrl = {},
                                   const Clock &clock = Clock::system());
    ~LingleDictionaryCache();
    LingleDictionaryCache(const LingleDictionaryCache &) = delete;
    LingleDictionaryCache &operator=(const LingleDictionaryCache &) = delete;

    static QString defaultDirectory();
    QString directory() const { return m_directory; }

    // Downloads everything anew; reports the accounts in display-name order. Fails, changing
    // nothing that is referenced, when the token is blank, a request fails, a file cannot be
    // written, or the cache was cleared while the refresh waited for the service.
    void refresh(const QString &accessToken, QObject *context,
                 std::function<void(const LingleDictionaryResult<QList<LingleDictionaryAccount>> &)> done);
    // The manifest's accounts in display-name order; reads nothing from disk.
    void cachedAccounts(QObject *context, std::function<void(const QList<LingleDictionaryAccount> &)> done);
    // The words of the given accounts (repeats ignored), each file verified against its hash.
    void loadWords(const QStringList &accountIDs, QObject *context,
                   std::function<void(const LingleDictionaryResult<LoadedWords> &)> done);
    // Deletes the cache folder and empties the manifest; a refresh under way is superseded.
    void clear(QObject *context, std::function<void(const Result<void, LingleDictionaryCacheError> &)> done);

    // The selection of accounts whose words recognition uses, in the user's settings as a list
    // sorted by code point. Any thread that may use QSettings.
    static void saveSelectedAccounts(const QSet<QString> &selected);
    static void saveSelectedAccounts(const QSet<QString> &selected, QSettings &settings);
    static QSet<QString> selectedAccounts();
    static QSet<QString> selectedAccounts(QSettings &settings);

private:
    QString m_directory;
    QThread *m_thread;
    LingleDictionaryCacheWorker *m_worker; // lives on m_thread
};

} // namespace voxlane

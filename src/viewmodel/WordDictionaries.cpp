// Construction and the word operations of the dictionary views (the word manager and the quick
// registration): the store validates and saves; every accepted change goes to recognition at once
// and then starts a synchronisation with the account.

#include "WordDictionaries.h"

#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncRun.h"
#include "dictionary/UserDictionarySyncService.h"

#include <QSettings>

#include <algorithm>

namespace voxlane {

WordDictionaries::WordDictionaries(Services services, WordDictionariesWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(services), m_workspace(workspace),
      m_deviceID(UserDictionarySyncService::deviceID())
{
    QSettings settings;
    m_selectedLingleAccountIDs = LingleDictionaryCache::selectedAccounts(settings);
    // The user's words as the signed-out dictionary holds them.
    const UserDictionarySnapshot words = m_services.store.snapshot();
    m_registeredWords = words.words;
    m_userDictionaryRevision = words.revision;
}

WordDictionaries::~WordDictionaries()
{
    // The synchronisation works on the dictionary store and its client.
    delete m_syncRun;
}

qint64 WordDictionaries::enabledRegisteredWordCount() const
{
    return std::count_if(m_registeredWords.begin(), m_registeredWords.end(),
                         [](const UserDictionaryWord &word) { return word.isEnabled; });
}

namespace {

Result<void, QString> applied(WordDictionaries &dictionaries, const UserDictionaryStoreResult &result)
{
    if (!result.ok())
        return result.error().errorDescription();
    dictionaries.applyUserDictionaryToRecognition(result.value());
    dictionaries.syncUserDictionary();
    return {};
}

} // namespace

Result<void, QString> WordDictionaries::addUserDictionaryWord(const QString &written, const QString &spoken)
{
    return applied(*this, m_services.store.addWord(written, spoken));
}

Result<void, QString> WordDictionaries::updateUserDictionaryWord(const QUuid &id, const QString &written,
                                                                 const QString &spoken)
{
    return applied(*this, m_services.store.updateWord(id, written, spoken));
}

Result<void, QString> WordDictionaries::setUserDictionaryWordEnabled(const QUuid &id, bool isEnabled)
{
    return applied(*this, m_services.store.setWordEnabled(id, isEnabled));
}

Result<void, QString> WordDictionaries::deleteUserDictionaryWord(const QUuid &id)
{
    return applied(*this, m_services.store.deleteWord(id));
}

std::optional<QString> WordDictionaries::suggestedReading(const QString &written) const
{
    return UserDictionaryStore::normalizeReading(written);
}

} // namespace voxlane

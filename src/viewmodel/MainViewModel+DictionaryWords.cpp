// The word operations of the dictionary views (the word manager and the quick registration):
// the store validates and saves; every accepted change goes to recognition at once and then
// starts a synchronisation with the account.

#include "MainViewModel.h"

#include "dictionary/UserDictionaryStore.h"

namespace voxlane {

namespace {

std::optional<QString> applied(MainViewModel &model, const UserDictionaryStoreResult &result)
{
    if (!result.ok())
        return result.error->errorDescription();
    model.applyUserDictionaryToRecognition(result.snapshot);
    model.syncUserDictionary();
    return std::nullopt;
}

} // namespace

std::optional<QString> MainViewModel::addUserDictionaryWord(const QString &written, const QString &spoken)
{
    return applied(*this, m_services.userDictionaryStore->addWord(written, spoken));
}

std::optional<QString> MainViewModel::updateUserDictionaryWord(const QUuid &id, const QString &written,
                                                               const QString &spoken)
{
    return applied(*this, m_services.userDictionaryStore->updateWord(id, written, spoken));
}

std::optional<QString> MainViewModel::setUserDictionaryWordEnabled(const QUuid &id, bool isEnabled)
{
    return applied(*this, m_services.userDictionaryStore->setWordEnabled(id, isEnabled));
}

std::optional<QString> MainViewModel::deleteUserDictionaryWord(const QUuid &id)
{
    return applied(*this, m_services.userDictionaryStore->deleteWord(id));
}

std::optional<QString> MainViewModel::suggestedReading(const QString &written) const
{
    return UserDictionaryStore::normalizeReading(written);
}

} // namespace voxlane

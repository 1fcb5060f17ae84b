// What construction and the account restore need of the word dictionaries. The dictionary flows
// replace this file with their own; keep the calls.

#include "MainViewModel.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

void MainViewModel::applyUserDictionaryToRecognition(const UserDictionarySnapshot &snapshot)
{
    m_registeredWords = snapshot.words;
    m_userDictionaryRevision = snapshot.revision;
    m_recognitionDictionaryRevision = snapshot.revision;
    emit userDictionaryChanged();
}

void MainViewModel::loadLingleProfileWords(std::function<void(const std::variant<LingleProfileWords, QString> &)> done)
{
    // The cloud dictionaries' words are loaded by the dictionary flows; until then there are none.
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, done = std::move(done)] {
            if (self)
                done(LingleProfileWords{{}, self->m_recognitionDictionaryRevision});
        },
        Qt::QueuedConnection);
}

void MainViewModel::syncUserDictionary()
{
    // The words are synchronised by the dictionary flows.
}

void MainViewModel::cancelUserDictionarySync()
{
}

void MainViewModel::loadLingleDictionaryCache()
{
    // The cloud dictionary cache is loaded by the dictionary flows.
}

} // namespace voxlane

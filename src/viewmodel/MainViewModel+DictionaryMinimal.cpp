// What construction and the account restore need of the word dictionaries. The dictionary flows
// replace this file with their own; keep the calls.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::applyUserDictionaryToRecognition(const UserDictionarySnapshot &snapshot)
{
    m_registeredWords = snapshot.words;
    m_userDictionaryRevision = snapshot.revision;
    emit userDictionaryChanged();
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

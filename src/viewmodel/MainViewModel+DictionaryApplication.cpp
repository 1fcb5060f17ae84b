// Bringing the user's words and the selected Lingle dictionaries to recognition: publishing the
// words, counting the dictionary revision, and handing a rebuilt vocabulary to the running live
// recognitions without restarting them. A live recognition that starts later builds its own
// vocabulary through loadLingleProfileWords and recognitionProfileWords.

#include "MainViewModel.h"

#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "recognition/ACPRecognitionClient.h"

#include <algorithm>

namespace voxlane {

namespace {

// Each application takes the next number of a local counter, and that number travels with the
// queued push and the dictionary load, so a result overtaken by a newer application is dropped.
// With no running recognition the status becomes saved at once; otherwise it goes to pending, then
// here to failed if the load fails or to applied if no client needed an update. Loads for a
// starting recognition watch the same counter but begin again when it has moved. Account IDs are
// sorted so that one selection gives one list, whatever order the set iterates in.
QStringList sortedAccountIDs(const QSet<QString> &selected)
{
    QStringList ids(selected.begin(), selected.end());
    std::sort(ids.begin(), ids.end()); // plain code-point order
    return ids;
}

} // namespace

qint64 MainViewModel::enabledRegisteredWordCount() const
{
    return std::count_if(m_registeredWords.begin(), m_registeredWords.end(),
                         [](const UserDictionaryWord &word) { return word.isEnabled; });
}

void MainViewModel::applyUserDictionaryToRecognition(const UserDictionarySnapshot &snapshot)
{
    applyDictionaryToRecognition(snapshot, true);
}

void MainViewModel::applyDictionaryToRecognition(const UserDictionarySnapshot &snapshot, bool announce)
{
    // Counted apart from snapshot.revision: applying the same snapshot twice gives two numbers, so
    // the first push can still be told from the second.
    const qint64 revision = ++m_recognitionDictionaryRevision;
    m_registeredWords = snapshot.words;
    m_userDictionaryRevision = snapshot.revision;

    // A stopping recognition does not count, as the push skips it too.
    const bool anyRunning = std::any_of(m_liveRecognitionContexts.begin(), m_liveRecognitionContexts.end(),
                                        [](const auto &context) { return context && !context->isStopping; });
    if (!anyRunning) {
        m_userDictionaryApplicationStatus = UserDictionaryApplicationStatus::saved;
        emit userDictionaryChanged();
        // The announce flag matters only on this path; with a recognition running, the status line
        // is set either way.
        if (announce)
            setStatus(QStringLiteral("単語辞書を更新しました"), ApplicationStatusKind::result);
        return;
    }
    m_userDictionaryApplicationStatus = UserDictionaryApplicationStatus::pending;
    emit userDictionaryChanged();
    setStatus(QStringLiteral("単語辞書を認識へ反映中"), ApplicationStatusKind::processing);
    // Taken now, together with the snapshot and the number, so the queued push works on the
    // selection of this moment and not on a later one.
    const QStringList accountIDs = sortedAccountIDs(m_selectedLingleDictionaryAccountIDs);
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(this, [self, snapshot, accountIDs, revision] {
        if (self)
            self->pushVocabularyToRunningRecognitions(snapshot, accountIDs, revision);
    }, Qt::QueuedConnection);
}

void MainViewModel::setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus status)
{
    if (m_userDictionaryApplicationStatus == status)
        return;
    m_userDictionaryApplicationStatus = status;
    emit userDictionaryChanged();
}

QString MainViewModel::recognitionProfileWords(const QList<LingleDictionaryWord> &lingleWords) const
{
    // Uses the words published last, whereas a push uses those of the snapshot it was given.
    return UserDictionaryStore::profileWordsString(m_registeredWords, lingleWords);
}

void MainViewModel::pushVocabularyToRunningRecognitions(const UserDictionarySnapshot &snapshot,
                                                        const QStringList &accountIDs, qint64 revision)
{
    m_services.lingleDictionaryCache->loadWords(
        accountIDs, this, [this, snapshot, revision](const LingleDictionaryResult<LingleDictionaryCache::LoadedWords> &loaded) {
            // Tested before the failure, so that an overtaken load can neither send old words nor
            // turn the newer application's status to failed.
            if (m_recognitionDictionaryRevision != revision)
                return; // a newer application pushes its own words
            if (!loaded.ok()) {
                m_userDictionaryApplicationStatus = UserDictionaryApplicationStatus::failed;
                emit userDictionaryChanged();
                setErrorBannerOnSelectedSession(QStringLiteral("登録単語を認識へ反映できませんでした: ")
                                                + loaded.error->errorDescription());
                return;
            }
            const QList<LingleDictionaryWord> &lingleWords = loaded.value->words;
            bool sentAny = false;
            for (const std::shared_ptr<LiveRecognitionContext> &context : std::as_const(m_liveRecognitionContexts)) {
                if (!context || context->isStopping)
                    continue;
                context->lingleProfileWords = lingleWords;
                const QString profileWords = UserDictionaryStore::profileWordsString(snapshot.words, lingleWords);
                for (auto client = context->clients.cbegin(); client != context->clients.cend(); ++client) {
                    const auto input = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                                    [&](const InputConfiguration &i) { return i.id == client.key(); });
                    // Only Japanese inputs with a client are sent the words. With one Japanese and
                    // one English input at revision 7, the first client is asked to update to 7,
                    // while the English input is recorded at 7 straight away, having nothing to
                    // wait for.
                    if (input != context->inputs.cend() && input->recognitionLanguage == RecognitionLanguage::japanese
                        && client.value()) {
                        // Returns at once; the client reports through its vocabulary state when
                        // the restart carrying this revision has been accepted.
                        client.value()->updateVocabulary(profileWords, revision);
                        sentAny = true;
                    } else {
                        context->vocabularyRevisionsByInput.insert(client.key(), revision);
                    }
                }
            }
            // Once a client was sent words, the status stays pending here, because acceptance is
            // reported later. Nothing is sent when, for example, the recognitions began stopping
            // after the push was queued, and then there is no report to wait for.
            if (!sentAny) {
                m_userDictionaryApplicationStatus = UserDictionaryApplicationStatus::applied;
                emit userDictionaryChanged();
                setStatus(QStringLiteral("単語辞書を更新しました"), ApplicationStatusKind::result);
            }
        });
}

void MainViewModel::loadLingleProfileWords(std::function<void(const std::variant<LingleProfileWords, QString> &)> done)
{
    const qint64 revision = m_recognitionDictionaryRevision;
    const QStringList accountIDs = sortedAccountIDs(m_selectedLingleDictionaryAccountIDs);
    m_services.lingleDictionaryCache->loadWords(
        accountIDs, this,
        [this, revision, accountIDs, done = std::move(done)](const LingleDictionaryResult<LingleDictionaryCache::LoadedWords> &loaded) {
            // A failed load ends the request with its error text, even if the revision has moved
            // on.
            if (!loaded.ok()) {
                done(loaded.error->errorDescription());
                return;
            }
            if (m_recognitionDictionaryRevision != revision) {
                // Begins again with the current selection and number: a load started at 7 that
                // finds 8 is repeated under 8, so done receives words only from a load during
                // which the revision stayed the same.
                loadLingleProfileWords(done); // the selection or the words changed meanwhile
                return;
            }
            LingleProfileWords words;
            words.words = loaded.value->words;
            // These are the IDs asked for, while the hashes below come from the accounts the load
            // returned.
            words.accountIDs = accountIDs;
            words.revision = revision;
            for (const LingleDictionaryAccount &account : loaded.value->accounts)
                words.hashes.insert(account.account, account.contentHash);
            done(words);
        });
}

} // namespace voxlane

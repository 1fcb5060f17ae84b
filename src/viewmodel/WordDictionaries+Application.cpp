// Bringing the user's words and the selected Lingle dictionaries to recognition: publishing the
// words, counting the dictionary revision, and handing a rebuilt vocabulary to the running live
// recognitions without restarting them. A live recognition that starts later builds its own
// vocabulary through loadLingleProfileWords.

#include "WordDictionaries.h"

#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "recognition/ACPRecognitionClient.h"

#include <QPointer>

#include <algorithm>

namespace voxlane {

namespace {

// A QSet has no dependable iteration order; sorting makes equal selections give equal lists.
QStringList sortedAccountIDs(const QSet<QString> &selected)
{
    QStringList ids(selected.begin(), selected.end());
    std::sort(ids.begin(), ids.end()); // plain code-point order
    return ids;
}

} // namespace

void WordDictionaries::applyUserDictionaryToRecognition(const UserDictionarySnapshot &snapshot)
{
    applyDictionaryToRecognition(snapshot, true);
}

// Every change of words or selection passes through here and gets a revision number, which the
// asynchronous loads use to find out whether they have been overtaken. The announce flag governs
// only the result message shown when no live recognition is running; the progress message below
// appears either way.
void WordDictionaries::applyDictionaryToRecognition(const UserDictionarySnapshot &snapshot, bool announce)
{
    // Raised before anything else, and also when nothing is running, so that loads already under
    // way become stale. If a load started at revision 4 and this call makes it 5, a push for 4
    // stops in its callback, and loadLingleProfileWords starts again with 5.
    const qint64 revision = ++m_recognitionDictionaryRevision;
    m_registeredWords = snapshot.words;
    m_userDictionaryRevision = snapshot.revision;

    // With no live run there is nobody to push to, so the change ends as saved.
    if (m_workspace.runningLiveRuns().isEmpty()) {
        m_applicationStatus = UserDictionaryApplicationStatus::saved;
        emit userDictionaryChanged();
        if (announce)
            m_workspace.showStatus(QStringLiteral("単語辞書を更新しました"), ApplicationStatusKind::result);
        return;
    }
    m_applicationStatus = UserDictionaryApplicationStatus::pending;
    emit userDictionaryChanged();
    m_workspace.showStatus(QStringLiteral("単語辞書を認識へ反映中"), ApplicationStatusKind::processing);
    // Taken now, so the queued push works with the selection that belongs to this revision even if
    // the selection changes before it runs.
    const QStringList accountIDs = sortedAccountIDs(m_selectedLingleAccountIDs);
    QPointer<WordDictionaries> self(this);
    // Queued, so the push begins only after the caller has returned to the event loop. The
    // snapshot, account list and revision travel by value and do not depend on later changes to
    // the members.
    QMetaObject::invokeMethod(this, [self, snapshot, accountIDs, revision] {
        if (self)
            self->pushVocabularyToRunningRecognitions(snapshot, accountIDs, revision);
    }, Qt::QueuedConnection);
}

void WordDictionaries::setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus status)
{
    // An unchanged status raises no signal, which spares the views a needless update.
    if (m_applicationStatus == status)
        return;
    m_applicationStatus = status;
    emit userDictionaryChanged();
}

// Combines the Lingle words passed in with the registered words as they are now, whereas the push
// below uses the snapshot it was queued with.
QString WordDictionaries::recognitionProfileWords(const QList<LingleDictionaryWord> &lingleWords) const
{
    return UserDictionaryStore::profileWordsString(m_registeredWords, lingleWords);
}

// Loads the words of the selected accounts, then gives each running live recognition the combined
// vocabulary, marked with the revision. The status becomes applied here only if no client had to
// be sent anything.
void WordDictionaries::pushVocabularyToRunningRecognitions(const UserDictionarySnapshot &snapshot,
                                                        const QStringList &accountIDs, qint64 revision)
{
    m_services.lingleCache.loadWords(
        accountIDs, this, [this, snapshot, revision](const LingleDictionaryResult<LingleDictionaryCache::LoadedWords> &loaded) {
            if (m_recognitionDictionaryRevision != revision)
                return; // a newer application pushes its own words
            if (!loaded.ok()) {
                // The running recognitions have not been touched at this point, so they go on with
                // the vocabulary they had.
                m_applicationStatus = UserDictionaryApplicationStatus::failed;
                emit userDictionaryChanged();
                m_workspace.showErrorBanner(QStringLiteral("登録単語を認識へ反映できませんでした: ")
                                            + loaded.error().errorDescription());
                return;
            }
            const QList<LingleDictionaryWord> &lingleWords = loaded->words;
            bool sentAny = false;
            // The runs are asked for again, since some may have ended or started while the words
            // were loading. If none is left, nothing is sent and the status below becomes applied.
            for (const std::shared_ptr<LiveRecognitionContext> &context : m_workspace.runningLiveRuns()) {
                context->lingleProfileWords = lingleWords;
                const QString profileWords = UserDictionaryStore::profileWordsString(snapshot.words, lingleWords);
                for (auto client = context->clients.cbegin(); client != context->clients.cend(); ++client) {
                    const auto input = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                                    [&](const InputConfiguration &i) { return i.id == client.key(); });
                    // Only an input set to Japanese with a live client object is sent the words.
                    // An example at revision 7: a Japanese input gets updateVocabulary with 7 and
                    // is confirmed later, while an input in another language goes to the else
                    // branch.
                    if (input != context->inputs.cend() && input->recognitionLanguage == RecognitionLanguage::japanese
                        && client.value()) {
                        // Returns at once; the client reports through its vocabulary state when
                        // the restart carrying this revision has been accepted.
                        client.value()->updateVocabulary(profileWords, revision);
                        sentAny = true;
                    } else {
                        // Nothing has to be accepted for this input, so it counts as being at this
                        // revision straight away and does not hold up the application.
                        context->vocabularyRevisionsByInput.insert(client.key(), revision);
                    }
                }
            }
            // Once something was sent, the status stays pending here, because the clients have yet
            // to report that they accepted the revision.
            if (!sentAny) {
                m_applicationStatus = UserDictionaryApplicationStatus::applied;
                emit userDictionaryChanged();
                m_workspace.showStatus(QStringLiteral("単語辞書を更新しました"), ApplicationStatusKind::result);
            }
        });
}

// Delivers the Lingle words together with the account list, revision and content hashes they
// belong to, or an error text. The revision and selection are read at the start and compared again
// at the end, so the caller does not receive words of an outdated selection.
void WordDictionaries::loadLingleProfileWords(std::function<void(const Result<LingleProfileWords, QString> &)> done)
{
    const qint64 revision = m_recognitionDictionaryRevision;
    const QStringList accountIDs = sortedAccountIDs(m_selectedLingleAccountIDs);
    m_services.lingleCache.loadWords(
        accountIDs, this,
        [this, revision, accountIDs, done = std::move(done)](const LingleDictionaryResult<LingleDictionaryCache::LoadedWords> &loaded) {
            // Tested before the revision, so a failed load is reported and not retried, even when
            // the dictionary has changed meanwhile.
            if (!loaded.ok()) {
                done(loaded.error().errorDescription());
                return;
            }
            if (m_recognitionDictionaryRevision != revision) {
                // The new call reads the current revision and selection; done is passed on and is
                // called when a load fails or ends with an unchanged revision.
                loadLingleProfileWords(done); // the selection or the words changed meanwhile
                return;
            }
            LingleProfileWords words;
            words.words = loaded->words;
            words.accountIDs = accountIDs;
            words.revision = revision;
            for (const LingleDictionaryAccount &account : loaded->accounts)
                words.hashes.insert(account.account, account.contentHash);
            done(words);
        });
}

} // namespace voxlane

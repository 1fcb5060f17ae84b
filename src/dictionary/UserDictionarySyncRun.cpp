/*
 * Chains the push and fetch requests of a dictionary sync through callbacks: pushPhase() works the
 * queue off batch by batch and hands over to fetchPhase(), which goes back to pushPhase() when
 * edits have come in. mayContinue() heads both answers, before the store is touched, and finish()
 * is the one place that emits the result. m_request is the context of the request in flight, so
 * deleting it is how a request is dropped.
 */
#include "UserDictionarySyncRun.h"

#include "dictionary/DictionaryLog.h"

namespace voxlane {

namespace {

const QString kNothingAccepted = QStringLiteral(
    "単語辞書サーバーが変更を受け付けませんでした。しばらくしてからもう一度お試しください。");

} // namespace

UserDictionarySyncRun::UserDictionarySyncRun(UserDictionaryStore &store, UserDictionarySyncService &service,
                                             const QUuid &deviceID, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_service(service), m_deviceID(deviceID), m_clock(clock)
{
}

void UserDictionarySyncRun::start()
{
    if (m_running)
        return;
    m_running = true;
    m_accountID = m_store.accountUserID();
    // Begin on the next turn of the event loop, so that `finished` never arrives inside start().
    QMetaObject::invokeMethod(this, [this] {
        if (mayContinue())
            pushPhase();
    }, Qt::QueuedConnection);
}

void UserDictionarySyncRun::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    delete m_request; // aborts the request; its answer is never reported
    QMetaObject::invokeMethod(this, [this] { finish({Outcome::Kind::Cancelled, {}, {}}); }, Qt::QueuedConnection);
}

bool UserDictionarySyncRun::mayContinue()
{
    if (m_cancelled || !m_running)
        return false;
    // A run started with no signed-in account has an empty m_accountID and ends here too, as
    // AccountChanged.
    if (!m_accountID || m_store.accountUserID() != m_accountID) {
        finish({Outcome::Kind::AccountChanged, {}, {}});
        return false;
    }
    return true;
}

QObject *UserDictionarySyncRun::newRequestContext()
{
    delete m_request;
    m_request = new QObject(this);
    return m_request;
}

void UserDictionarySyncRun::pushPhase()
{
    const QList<UserDictionaryMutation> &queue = m_store.pendingMutations();
    if (queue.isEmpty()) {
        fetchPhase();
        return;
    }
    // first() needs a count within the list, hence the minimum: 250 queued mutations go out as
    // 100, 100 and 50 if the backend takes each batch whole.
    const QList<UserDictionaryMutation> batch = queue.first(std::min(queue.size(), batchSize));
    m_service.push(m_deviceID, batch, newRequestContext(), [this](const auto &result) {
        if (!mayContinue())
            return;
        if (!result.ok()) {
            finish({Outcome::Kind::Failed, {}, result.error().errorDescription()});
            return;
        }
        // Counted after the answer, not before the push, so that edits queued during the request
        // cannot blur the comparison. With 5 queued, 1 added meanwhile and nothing accepted, 6
        // stays 6; a count from before the push would see 5 become 6 and take it for progress.
        const qsizetype before = m_store.pendingMutations().size();
        const UserDictionaryStoreResult acknowledged = m_store.acknowledgeMutations(result->acceptedThroughSequence);
        if (!acknowledged.ok()) {
            finish({Outcome::Kind::Failed, {}, acknowledged.error().errorDescription()});
            return;
        }
        // A backend that acknowledges below our queue would have us push the same batch forever.
        if (m_store.pendingMutations().size() == before) {
            qCWarning(lcDictionary) << "the backend accepted through" << result->acceptedThroughSequence
                                    << "but the queue starts at" << m_store.pendingMutations().first().sequence;
            finish({Outcome::Kind::Failed, {}, kNothingAccepted});
            return;
        }
        pushPhase();
    });
}

void UserDictionarySyncRun::fetchPhase()
{
    // The snapshot's own revision, separate from the server revision sent below; comparing it
    // after the merge tells whether dictionaryChanged is due.
    const qint64 revisionBefore = m_store.snapshot().revision;
    m_service.fetchChanges(m_store.serverRevision(), newRequestContext(), [this, revisionBefore](const auto &result) {
        if (!mayContinue())
            return;
        if (!result.ok()) {
            finish({Outcome::Kind::Failed, {}, result.error().errorDescription()});
            return;
        }
        const UserDictionaryStoreResult merged = m_store.applyServerChanges(result->changes, result->revision);
        if (!merged.ok()) {
            finish({Outcome::Kind::Failed, {}, merged.error().errorDescription()});
            return;
        }
        if (merged.value().revision != revisionBefore)
            emit dictionaryChanged(merged.value());
        if (!m_store.pendingMutations().isEmpty()) {
            pushPhase(); // words were edited while the fetch was under way
            return;
        }
        finish({Outcome::Kind::Synced, m_clock.now(), {}});
    });
}

void UserDictionarySyncRun::finish(Outcome outcome)
{
    // cancel() queues its finish(), which may find the run already ended; it must then emit
    // nothing.
    if (!m_running)
        return;
    // Cleared before the signal, so that a directly connected slot already sees isRunning() as
    // false.
    m_running = false;
    delete m_request;
    emit finished(outcome);
}

} // namespace voxlane

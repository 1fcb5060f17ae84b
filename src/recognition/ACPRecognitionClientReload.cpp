// Reload, renewal and recovery of a running recognition: ACPRecognitionClient's operations that
// change the recognition in flight.

#include "ACPRecognitionClient.h"

#include <QPointer>

#include <atomic>

namespace voxlane {

namespace {

// A restart with unchanged settings after this much audio without any speech event: 540 s.
constexpr qint64 kRenewalDistanceBytes = 17'280'000;
// A second refusal of audio within this time of a reconnection ends the recognition.
constexpr qint64 kRecoveryWindowMilliseconds = 30'000;

} // namespace

// Older revisions are dropped, so updates that arrive out of order cannot bring back an earlier
// vocabulary. After the checks this records the desired state, and the restart itself runs later
// from the event loop.
void ACPRecognitionClient::updateVocabulary(const QString &profileWords, qint64 vocabularyRevision)
{
    if (m_desiredRecognitionLanguage != RecognitionLanguage::japanese || m_finishRequested || m_isClosed
        || vocabularyRevision < m_desiredVocabularyRevision)
        return;
    // A repeat of the current revision and words does nothing, except after a failed reload: then
    // m_reloadBlocked is set and the same update serves as a retry.
    if (vocabularyRevision == m_desiredVocabularyRevision && profileWords == m_desiredProfileWords
        && !m_reloadBlocked)
        return;
    m_reloadBlocked = false;
    m_desiredProfileWords = profileWords;
    m_desiredVocabularyRevision = vocabularyRevision;
    reportVocabularyState(ACPVocabularyApplicationState::Kind::Pending, vocabularyRevision);
    scheduleReloadIfNeeded();
}

// Unlike updateVocabulary, this takes the revision as given, even a lower one, and reports no
// Pending state.
void ACPRecognitionClient::updateRecognitionLanguage(RecognitionLanguage recognitionLanguage,
                                                     const QString &profileWords, qint64 vocabularyRevision)
{
    if (m_finishRequested || m_isClosed)
        return;
    m_reloadBlocked = false;
    m_hasExplicitRecognitionLanguageUpdate = true;
    m_desiredRecognitionLanguage = recognitionLanguage;
    // needsReload compares the words too, so for other languages they are emptied; left in place,
    // they would count as a setting still to be applied.
    m_desiredProfileWords = recognitionLanguage == RecognitionLanguage::japanese ? profileWords : QString();
    m_desiredVocabularyRevision = vocabularyRevision;
    scheduleReloadIfNeeded();
}

// A reload has to wait while a start, an end command or an utterance is still open, since
// restarting then would cut it off. runReload asks this again once it holds the send lock.
bool ACPRecognitionClient::needsReload() const
{
    if (m_finishRequested || m_isClosed || m_reloadBlocked || !m_ready || m_isStarting || m_endAction
        || m_hasPendingUtterance)
        return false;
    if (m_appliedVocabularyRevision != m_desiredVocabularyRevision || !m_appliedRecognitionLanguage
        || *m_appliedRecognitionLanguage != m_desiredRecognitionLanguage
        || m_appliedProfileWords != m_desiredProfileWords)
        return true;
    // The distance is counted in received audio bytes, not in elapsed time, so a pause in the
    // audio delays the renewal.
    return m_receivedAudioByteCount - m_lastSpeechOrRenewalByteOffset >= kRenewalDistanceBytes;
}

void ACPRecognitionClient::scheduleReloadIfNeeded()
{
    // One task at a time: a change made while a task exists is not lost, because endReload calls
    // this method again.
    if (m_reloadTask || !needsReload())
        return;
    auto task = std::make_shared<ReloadTask>();
    m_reloadTask = task;
    post([this, task] { runReload(task); });
}

void ACPRecognitionClient::cancelReloadTask()
{
    // Cancelling only marks the task. It stays in m_reloadTask, and so holds back a new one, until
    // runReload passes it to endReload.
    if (m_reloadTask)
        m_reloadTask->cancelled = true;
}

void ACPRecognitionClient::runReload(const std::shared_ptr<ReloadTask> &task)
{
    if (task->cancelled) {
        endReload(task);
        return;
    }
    acquireSend([this, task] {
        // Waiting for the lock may have taken a while, and a finish, a recovery or a new utterance
        // in between makes the restart wrong or needless.
        if (!needsReload()) {
            releaseSend();
            endReload(task);
            return;
        }
        // The bytes received so far belong to the recognition being ended. This count is where the
        // next one starts on the timeline if no audio is waiting.
        m_nextEpochStartByteOffset = m_receivedAudioByteCount;
        m_ready = false;
        m_endAction = EndAction::ReloadConfiguration;
        reportVocabularyState(ACPVocabularyApplicationState::Kind::Applying, m_desiredVocabularyRevision);
        beginTransition();
        if (m_socket) {
            // The lock is held until the end command is sent or has failed, so no other holder can
            // send in between. The task ends here, before the new recognition has started; m_ready
            // and m_endAction keep needsReload false meanwhile.
            sendMessage(m_socket, ACPTransportMessage::makeText(acpEndCommand()),
                        [this, task](const std::optional<ACPFailure> &error) {
                            if (error)
                                fail(*error);
                            releaseSend();
                            endReload(task);
                        });
            return;
        }
        releaseSend();
        if (!m_finishRequested && !m_isClosed && !task->cancelled) {
            // Keeps needsReload false until a new vocabulary or language update clears the block.
            m_reloadBlocked = true;
            reportVocabularyState(ACPVocabularyApplicationState::Kind::Failed, m_desiredVocabularyRevision,
                                  ACPFailure::cancelled().description());
        }
        endReload(task);
    });
}

void ACPRecognitionClient::endReload(const std::shared_ptr<ReloadTask> &task)
{
    if (m_reloadTask == task)
        m_reloadTask.reset();
    // Picks up settings that changed while the task was running.
    scheduleReloadIfNeeded();
}

qint64 ACPRecognitionClient::nextEpochTimelineOffset() const
{
    // Audio still waiting will be the first that the new recognition hears, so its offset wins
    // over the stored count. With an initial offset of 5,000 ms, 32 bytes per millisecond and
    // waiting audio from byte 64,000, the result is 5,000 + 2,000 = 7,000 ms.
    const qint64 startByteOffset =
        m_pendingAudio.empty() ? m_nextEpochStartByteOffset : m_pendingAudio.front().startByteOffset;
    return m_initialTimelineOffsetMilliseconds + startByteOffset / kACPBytesPerMillisecond;
}

void ACPRecognitionClient::recoverConnection(Done done)
{
    acquireSend([this, done] {
        if (m_isClosed || m_finishRequested || !m_recoveryKeyProvider) {
            releaseSend();
            done();
            return;
        }
        const QDateTime now = m_clock.now();
        // A gap of 29,999 ms ends the client, one of 30,000 ms allows another reconnection. A
        // clock set back gives a negative gap and ends it too.
        if (m_lastRecoveryAt && m_lastRecoveryAt->msecsTo(now) < kRecoveryWindowMilliseconds) {
            releaseSend();
            fail(ACPFailure::client(ACPClientError::server(ACPClientError::recoveryRejectedText)));
            done();
            return;
        }
        m_lastRecoveryAt = now;
        m_ready = false;
        m_isStarting = false;
        // An end command sent on the old connection no longer counts, nor does its time-out or an
        // utterance left open there, so all of this is reset before the new transition begins.
        m_endAction.reset();
        cancelTransition();
        cancelReloadTask();
        m_hasPendingUtterance = false;
        reportInterim(QString());
        m_nextEpochStartByteOffset = m_receivedAudioByteCount;
        // Covers the wait for the key as well: no new start command within 15 s ends the recognition.
        beginTransition();
        if (m_socket)
            m_socket->close(); // stays the current socket until the new one replaces it
        const RecoveryKeyProvider provider = m_recoveryKeyProvider;
        // The lock must be free before the provider is asked: continueRecovery acquires it again
        // and would otherwise wait forever.
        releaseSend();

        // The provider may answer from any thread, at most once counts.
        auto answered = std::make_shared<std::atomic_bool>(false);
        QPointer<ACPRecognitionClient> self(this);
        provider([self, answered, done](const RecoveryKeyResult &key) {
            // The first answer wins. If the client is gone, the answer is dropped and done is not
            // called.
            if (answered->exchange(true) || !self)
                return;
            // Queued, so the work continues on the client's thread and not inside the provider's
            // call, even when the provider answers at once.
            QMetaObject::invokeMethod(
                self.data(), [self, key, done] { self->continueRecovery(key, done); }, Qt::QueuedConnection);
        });
    });
}

void ACPRecognitionClient::continueRecovery(const RecoveryKeyResult &key, Done done)
{
    if (!key.ok()) {
        if (!m_isClosed)
            fail(key.error());
        done();
        return;
    }
    const QString apiKey = key.value();
    acquireSend([this, apiKey, done] {
        if (m_isClosed) {
            releaseSend();
            done();
            return;
        }
        // If finishing was requested during the wait and no audio is left, a new connection would
        // have nothing to recognize. With audio waiting, the client still reconnects to send it.
        if (m_finishRequested && m_pendingAudio.empty()) {
            close();
            releaseSend();
            done();
            return;
        }
        m_apiKey = apiKey;
        // Has to be set before the start command goes out, while the waiting audio still shows
        // where the new recognition begins.
        m_epochTimelineOffsetMilliseconds = nextEpochTimelineOffset();
        replaceSocket(m_transportFactory());
        sendStartCommand([this, done](const std::optional<ACPFailure> &error) {
            releaseSend();
            if (error && !m_isClosed)
                fail(*error);
            done();
        });
    });
}

} // namespace voxlane

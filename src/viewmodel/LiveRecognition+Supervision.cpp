// Once a live run is set up and its reservation and key obtained: the reservation bound to the
// run, the vocabulary loaded, the clients of all inputs started together (each with a provider of
// fresh keys for the same reservation), and, when every client has started, the session saved,
// the usage heartbeat and the capture-health watchdog started and the running state published.
// Failures go back to the start task, which reports them and closes the run.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"
#include "model/RecognitionStoppedStatus.h"
#include "UsageAccount.h"
#include "UsageSettlement.h"
#include "WordDictionaries.h"

#include "backend/CreditService.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "recognition/ACPRecognitionClient.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace voxlane {

namespace {

LiveRunSetUpError cancellation() { return {true, {}}; }

LiveRunSetUpError startFailure(const ACPFailure &failure)
{
    return {failure.origin() == ACPFailure::Origin::Cancelled, failure.description()};
}

} // namespace

void LiveRecognition::supervise(const QUuid &sessionID, const QString &apiKey,
                                const std::optional<QString> &reservationID, TaskHandle startTask, LiveRunSetUpDone done)
{
    const auto context = run(sessionID);
    if (!context || context->isStopping) {
        done(cancellation());
        return;
    }
    // From here on the run holds the reservation: whoever ends the run settles it.
    context->reservationID = reservationID;
    for (RecognitionRun &each : context->session.recognitionRuns) {
        if (each.id == context->runID) {
            each.creditReservationID = reservationID;
            break;
        }
    }
    // On disk at once: a run that ends with the program is settled at the next start from it.
    if (reservationID)
        m_workspace.liveSaves().saveNow(context->session, this, {});
    if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession(); shown && shown->id == sessionID)
        m_workspace.showRecognitionStatusText(QStringLiteral("録音中・ACPへ接続中…"));

    QPointer<LiveRecognition> self(this);
    using Loaded = Result<WordDictionaries::LingleProfileWords, QString>;
    m_services.dictionaries.loadLingleProfileWords([self, context, apiKey, reservationID, startTask,
                                                done](const Loaded &loaded) {
        if (!self)
            return;
        if (!loaded)
            return done(LiveRunSetUpError{false, loaded.error()});
        if (!self->isCurrentRun(context) || context->isStopping)
            return done(cancellation());

        const WordDictionaries::LingleProfileWords &lingle = *loaded;
        context->lingleProfileWords = lingle.words;
        // One vocabulary, of one revision, for every input of the run.
        const QString profileWords =
            UserDictionaryStore::profileWordsString(self->m_services.userDictionary.snapshot().words, lingle.words);

        // In the order of the clients; a client without an offset or a configuration is not started.
        QList<ClientStart> entries;
        for (auto it = context->clients.cbegin(); it != context->clients.cend(); ++it) {
            const auto offset = context->sourceOffsets.constFind(it.key());
            if (offset == context->sourceOffsets.cend())
                continue;
            const auto input = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                            [&](const InputConfiguration &candidate) { return candidate.id == it.key(); });
            if (input == context->inputs.cend())
                continue;
            entries.append({it.value(), *offset, input->recognitionLanguage});
        }
        self->startClients(
            entries, apiKey, profileWords, lingle.revision, context->sessionID, context->runID, reservationID,
            [self, context, startTask, done](const std::optional<ACPFailure> &failure) {
                if (!self)
                    return;
                if (failure)
                    return done(startFailure(*failure));
                if ((startTask && startTask->isCancelled()) || !self->isCurrentRun(context) || context->isStopping)
                    return done(cancellation());
                self->publishSupervisedRun(context, done);
            });
    });
}

void LiveRecognition::publishSupervisedRun(const std::shared_ptr<LiveRecognitionContext> &context, LiveRunSetUpDone done)
{
    // On the edit writer's thread, after the saves handed over before it (an older state of this
    // session waiting there is replaced); the run goes on once the session is on disk.
    QPointer<LiveRecognition> self(this);
    m_workspace.liveSaves().saveNow(context->session, this, [self, context, done](const Result<void, QString> &saved) {
        if (!self)
            return;
        if (!saved)
            return done(LiveRunSetUpError{false, saved.error()});
        if (!self->isCurrentRun(context) || context->isStopping)
            return done(cancellation());
        self->showSupervisedRun(context, done);
    });
}

void LiveRecognition::showSupervisedRun(const std::shared_ptr<LiveRecognitionContext> &context, LiveRunSetUpDone done)
{
    const QUuid sessionID = context->sessionID;
    m_services.usage.startLiveHeartbeat(context);
    watchCaptureHealth(context);

    const auto [capturing, failed] = inputStatus(sessionID);
    const std::optional<QString> stoppedText = recognitionStoppedStatusText(capturing, failed);
    if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession(); shown && shown->id == sessionID)
        m_workspace.showRun(context->session, stoppedText.value_or(QStringLiteral("リアルタイム音声認識中")));
    m_workspace.showSavedSession(context->session);
    m_workspace.reloadSessionList();
    if (stoppedText)
        m_workspace.showStatus(*stoppedText, ApplicationStatusKind::action);
    else
        m_workspace.showStatus(QStringLiteral("音声認識中"), ApplicationStatusKind::processing);
    done(std::nullopt);
}

void LiveRecognition::startClients(const QList<ClientStart> &entries, const QString &apiKey,
                                   const QString &profileWords, qint64 vocabularyRevision, const QUuid &sessionID,
                                   const QUuid &runID, const std::optional<QString> &reservationID,
                                   std::function<void(const std::optional<ACPFailure> &)> done)
{
    if (entries.isEmpty()) {
        done(std::nullopt);
        return;
    }
    // Every start runs to its end; the first failure to arrive is the one reported.
    struct Group {
        qsizetype remaining = 0;
        std::optional<ACPFailure> firstFailure;
        std::function<void(const std::optional<ACPFailure> &)> done;
    };
    auto group = std::make_shared<Group>();
    group->remaining = entries.size();
    group->done = std::move(done);

    QPointer<LiveRecognition> self(this);
    for (const ClientStart &entry : entries) {
        const QString words = entry.language == RecognitionLanguage::japanese ? profileWords : QString();
        // The client may ask from any thread; the run is checked on the main thread.
        RecoveryKeyProvider provider = [self, reservationID, sessionID, runID](RecoveryKeyReply reply) {
            if (!reservationID || !self)
                return reply(ACPFailure::cancelled());
            QMetaObject::invokeMethod(
                self.data(),
                [self, reservationID, sessionID, runID, reply] {
                    if (!self)
                        return reply(ACPFailure::cancelled());
                    self->provideRecoveryKey(sessionID, runID, *reservationID, reply);
                },
                Qt::QueuedConnection);
        };
        entry.client->start(apiKey, words, vocabularyRevision, entry.timelineOffsetMilliseconds, entry.language,
                            std::move(provider), [group](const std::optional<ACPFailure> &failure) {
                                if (failure && !group->firstFailure)
                                    group->firstFailure = failure;
                                if (--group->remaining > 0)
                                    return;
                                if (auto finished = std::exchange(group->done, {}))
                                    finished(group->firstFailure);
                            });
    }
}

void LiveRecognition::provideRecoveryKey(const QUuid &sessionID, const QUuid &runID, const QString &reservationID,
                                         RecoveryKeyReply reply)
{
    const auto context = run(sessionID);
    if (!context || context->runID != runID || context->isStopping) {
        reply(ACPFailure::cancelled());
        return;
    }
    QPointer<LiveRecognition> self(this);
    m_services.account.validAccessToken([self, context, reservationID, reply](AccountFlowResult<QString> token) {
        if (!self)
            return reply(ACPFailure::cancelled());
        if (!token.ok())
            return reply(ACPFailure::connection(token.errorDescription()));
        self->m_services.usage.requestInstantAppKey(token.value(), reservationID,
                                   [self, context, reply](CreditResult<InstantAPPKey> key) {
                                       // A key that comes after the run began stopping is not used.
                                       if (!self || !self->isCurrentRun(context) || context->isStopping)
                                           return reply(ACPFailure::cancelled());
                                       if (!key.ok())
                                           return reply(ACPFailure::connection(key.errorDescription()));
                                       reply(key.value().appKey);
                                   });
    });
}

} // namespace voxlane

// The run of one file recognition: the vocabulary, the recognition audio (exported on a worker
// thread, "media-export"), the asynchronous client and key lease, and the job through its stages;
// every stage becomes the status line of the session on screen and the run's provider status in the
// stored session. The run ends by removing its working folder and handing its outcome to the finish.

#include "MediaRecognition.h"

#include "AccountFlowError.h"
#include "UsageAccount.h"
#include "UsageSettlement.h"
#include "WorkerThreadTask.h"

#include "backend/CreditService.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"
#include "recognition/ACPAsyncProtocol.h"
#include "recognition/ACPAsyncRecognitionClient.h"
#include "recognition/MediaFileAsyncRecognitionJob.h"
#include "recognition/RecognitionAudioExportService.h"

#include <QLoggingCategory>

#include <atomic>
#include <cmath>

namespace voxlane {

// Takes one recognition from its stored run to its end as a chain of asynchronous steps: beginRun
// registers the run, runRecognition gathers the words, exportAudio renders on the worker, and
// submitParts sends the parts and waits for their results. The chain advances on the room's
// thread; the worker only posts back to it. Callbacks that continue the chain lock a weak run and
// stop once isEnded is set, so a run that was replaced or has ended cannot move on. Success,
// failure and cancellation all meet in endRun, which settles the run before it leaves m_runs.
Q_LOGGING_CATEGORY(lcViewModelFileRecognition, "jp.fernhill-studios.voxlane.file-recognition")

// One file recognition. Owned by the room's runs alone; everything that calls back into it
// holds it weakly. The export worker is the last member, so releasing the run stops the export and
// waits for its thread before anything else of the run goes.
struct MediaRecognition::Run
{
    // Held by shared_ptr on both threads, so a report still queued when the run is released has
    // valid memory to read.
    struct Progress {
        std::atomic<qint64> latest{0};
        std::atomic<bool> isPosted{false}; // a report is on its way to the main thread
    };

    QUuid sessionID;
    QUuid runID;
    std::optional<QString> reservationID;
    std::optional<QStringList> dictionaryAccountIDs;
    VoxlaneSession session;
    AudioRecording recording;
    InputConfiguration input;
    // What others cancel and wait on. It is finished in endRun's completion, not when the
    // recognition itself stops.
    TaskHandle task = makeTask();
    AsyncRecognitionWorkFolder workFolder;
    std::optional<QString> ffmpegExecutable;
    QString profileWords;
    // The provider status and state last written to the stored run: an unchanged report costs
    // neither a write nor a read of the session file.
    std::optional<std::pair<QString, RecognitionRunState>> writtenStatus;
    // Set just before the export worker is made. A run that ends while its words are loading has
    // no exported files, so endRun then skips the removal.
    bool isExportReached = false;
    // Set once, by endRun or when a newer run of the same session takes over; late callbacks test
    // it before they act.
    bool isEnded = false;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    std::unique_ptr<MediaFileAsyncRecognitionJob> job;
    // The job is handed the client and the key lease by reference, so both must stay here for as
    // long as the job may use them.
    std::unique_ptr<ACPAsyncRecognitionClient> client;
    std::unique_ptr<ACPAsyncAPIKeyLease> keyLease;
    std::unique_ptr<WorkerThreadTask> exportWorker;
};

void MediaRecognition::beginRun(const VoxlaneSession &session, const QUuid &runID,
                                const std::optional<QString> &reservationID,
                                const std::optional<QStringList> &dictionaryAccountIDs)
{
    auto run = std::make_shared<Run>();
    run->sessionID = session.id;
    run->runID = runID;
    run->reservationID = reservationID;
    run->dictionaryAccountIDs = dictionaryAccountIDs;
    run->session = session;
    // Both lists must be non-empty, as first() has no fallback. startRun ensures it by refusing a
    // stored session that lacks an input or a recording.
    run->recording = session.recordings.first();
    run->input = session.inputs.first();
    run->workFolder = m_services.workFolder.isEmpty()
                          ? AsyncRecognitionWorkFolder()
                          : AsyncRecognitionWorkFolder(m_services.workFolder);
    run->ffmpegExecutable = m_services.ffmpegExecutable;
    run->job = std::make_unique<MediaFileAsyncRecognitionJob>();
    // The run owns the task and the task owns this handler; a strong pointer here would close a
    // cycle and the run would never be released.
    const std::weak_ptr<Run> weakRun = run;
    run->task->setCancelHandler([weakRun] {
        const auto run = weakRun.lock();
        if (!run)
            return;
        // There is no worker before exportAudio. A cancel that comes earlier is caught by the
        // isCancelled checks at the start of the steps.
        if (run->exportWorker)
            run->exportWorker->requestStop();
        run->job->cancel();
    });
    if (const auto earlier = m_runs.value(session.id))
        earlier->isEnded = true; // replaced: whatever it still reports is dropped
    // Replaces the map's hold on an earlier run. If that was the last one, the earlier run is
    // destroyed here and its export thread is joined.
    m_runs.insert(session.id, run);
    QPointer<MediaRecognition> self(this);
    // Queued so that beginRun returns first: a start that was cancelled meanwhile calls cancelRun
    // right after this, and the first check in runRecognition then ends the run before any work is
    // done.
    QMetaObject::invokeMethod(this, [self, weakRun] {
        const auto run = weakRun.lock();
        if (self && run)
            self->runRecognition(run);
    }, Qt::QueuedConnection);
}

void MediaRecognition::stop(const QUuid &sessionID)
{
    if (!isRecognizing(sessionID))
        return;
    m_workspace.showRecognitionStatus(QStringLiteral("ファイル認識を停止しています…"));
    m_workspace.showStatus(QStringLiteral("ファイル認識を停止しています"), ApplicationStatusKind::processing);
    // The run ends itself when cancelled and finishes as a cancelled run. A start still reserving
    // is cancelled too (else it would start the run after the stop): it gives the reservation back
    // and removes itself.
    if (const TaskHandle start = m_workspace.startTask(sessionID))
        start->cancel();
    // Does nothing while the start has not yet registered a run; the cancelled start covers that
    // case.
    cancelRun(sessionID);
}

// Only cancels the task and returns. The run reaches endRun later, through the next isCancelled
// check or the outcome of the export or the job. The settlement's refusal of a run also comes in
// here.
void MediaRecognition::cancelRun(const QUuid &sessionID)
{
    if (const auto run = m_runs.value(sessionID))
        run->task->cancel();
}

QList<TaskHandle> MediaRecognition::cancelAll()
{
    QList<TaskHandle> tasks;
    for (const auto &run : m_runs.values()) // a copy: a cancelled run may finish at once
        tasks.append(run->task);
    // A second loop, so that the list already holds every handle before the first cancel can make
    // a run finish and leave m_runs. The caller can wait on the returned tasks.
    for (const TaskHandle &task : std::as_const(tasks))
        task->cancel();
    return tasks;
}

// False also for a session whose start is still reserving, because no run is registered for it
// yet.
bool MediaRecognition::isCancelled(const QUuid &sessionID) const
{
    const auto run = m_runs.value(sessionID);
    return run && run->task->isCancelled();
}

void MediaRecognition::runRecognition(std::shared_ptr<Run> run)
{
    if (run->task->isCancelled())
        return endRun(run, FileRecognitionFailure::cancelled());
    // Taken before the asynchronous load, so an edit of the user dictionary during the load does
    // not change the words of this run.
    const QList<UserDictionaryWord> snapshotWords = m_services.userDictionary.snapshot().words;
    const std::weak_ptr<Run> weakRun = run;
    m_services.lingleDictionaries.loadWords(
        run->dictionaryAccountIDs.value_or(QStringList()), this,
        [this, weakRun, snapshotWords](const LingleDictionaryResult<LingleDictionaryCache::LoadedWords> &loaded) {
            const auto run = weakRun.lock();
            if (!run || run->isEnded)
                return;
            if (run->task->isCancelled())
                return endRun(run, FileRecognitionFailure::cancelled());
            // A failed load ends the run, whatever its language, instead of recognising without
            // the words.
            if (!loaded.ok())
                return endRun(run, FileRecognitionFailure::other(loaded.error().errorDescription()));
            // Profile words go to Japanese recognition only.
            if (run->input.recognitionLanguage == RecognitionLanguage::japanese)
                run->profileWords = UserDictionaryStore::profileWordsString(snapshotWords, loaded->words);
            exportAudio(run, run->profileWords);
        });
}

void MediaRecognition::exportAudio(std::shared_ptr<Run> run, const QString &profileWords)
{
    const VoxlaneSession::TrimRange range = run->session.mediaTrimRange();
    double gain = run->session.playbackGain.value_or(1.0);
    // Clamping alone would let NaN through, since its comparisons are all false, so a non-finite
    // gain falls back to 1.0. Otherwise 6.0 becomes 4.0 and -1.0 becomes 0.0.
    gain = std::isfinite(gain) ? std::clamp(gain, 0.0, 4.0) : 1.0;
    // Set before the worker exists, so an export that fails halfway still has its files removed by
    // endRun.
    run->isExportReached = true;

    MediaRecognition *room = this; // outlives the worker: releasing the run joins its thread
    SessionStore *store = &m_services.store;
    const std::weak_ptr<Run> weakRun = run;
    const QUuid sessionID = run->sessionID, runID = run->runID;
    const AudioRecording recording = run->recording;
    const RecognitionAudioExportService service(run->workFolder, FFmpegFlacTranscoder(run->ffmpegExecutable));
    std::shared_ptr<Run::Progress> progress = run->progress;
    // The worker gets copies and a weak run, and that pointer is locked only in the lambdas posted
    // to the room. If the worker locked it, it could end up releasing the last reference and the
    // run would wait for the very thread it is being destroyed on.
    run->exportWorker = std::make_unique<WorkerThreadTask>(
        QStringLiteral("media-export"),
        [room, weakRun, service, store, sessionID, runID, recording, range, gain, progress,
         profileWords](std::stop_token stop) {
            // Reports are coalesced: the main thread reads the latest position when it gets to it.
            auto report = [room, weakRun, progress, sessionID, runID, recording](qint64 milliseconds) {
                progress->latest.store(milliseconds);
                // The position is stored first, then the flag is taken. With reports of 1000, 2000
                // and 3000 ms before the main thread gets to run, only the first posts an event,
                // and that event shows 3000.
                if (progress->isPosted.exchange(true))
                    return;
                QMetaObject::invokeMethod(room, [room, weakRun, progress, sessionID, runID, recording] {
                    // Cleared before the position is read. In the other order, a position stored
                    // between the read and the clear would find the flag still set, post nothing,
                    // and stay unseen if it was the last one.
                    progress->isPosted.store(false);
                    const auto run = weakRun.lock();
                    if (!run || run->isEnded)
                        return;
                    room->showStage(
                        MediaFileAsyncRecognitionJob::exportStage(progress->latest.load(), recording), sessionID, runID);
                }, Qt::QueuedConnection);
            };
            // Blocks the worker until the export is done or gives up; the cancel handler reaches
            // it through the stop token.
            auto outcome = service.prepareRecognitionAudio(sessionID, *store, runID, recording, range.startMilliseconds,
                                                           range.endMilliseconds, gain, report, stop);
            // Goes to the same receiver as the reports and is posted after them, so progress
            // already queued is shown before the run moves on or ends.
            QMetaObject::invokeMethod(room, [room, weakRun, outcome = std::move(outcome), profileWords] {
                const auto run = weakRun.lock();
                if (!run || run->isEnded)
                    return;
                if (!outcome.ok())
                    return room->endRun(run, outcome.error());
                room->submitParts(run, outcome.value(), profileWords);
            }, Qt::QueuedConnection);
        });
}

// Works in two phases: the job first submits all parts, then awaitJobResults follows the submitted
// parts and passes the recognitions to applyResult. Only the outcome of the second phase can end
// the run as a success.
void MediaRecognition::submitParts(std::shared_ptr<Run> run,
                                                const QList<PreparedRecognitionAudio> &parts, const QString &profileWords)
{
    // The export may have completed just before a cancel reached it, so a good outcome does not
    // mean the run is still wanted.
    if (run->task->isCancelled())
        return endRun(run, FileRecognitionFailure::cancelled());
    QPointer<MediaRecognition> self(this);
    const QString reservationID = run->reservationID.value_or(QString());
    run->client = std::make_unique<ACPAsyncRecognitionClient>(acpAsyncEndpoint(), m_services.network, m_services.clock);
    // The lease fetches its keys through requestAppKey, against this run's reservation. If the
    // room is gone it is answered with a cancellation, so that whoever asked is not left waiting.
    run->keyLease = std::make_unique<ACPAsyncAPIKeyLease>(
        [self, reservationID](std::function<void(ACPAsyncAPIKeyLease::KeyResult)> done) {
            if (!self)
                return done(FileRecognitionFailure::cancelled());
            self->requestAppKey(reservationID, std::move(done));
        },
        m_services.clock);

    const QUuid sessionID = run->sessionID, runID = run->runID;
    // Captures the IDs and not the run: the job is owned by the run, and a strong pointer in its
    // callbacks would keep the run alive.
    const auto onStage = [self, sessionID, runID](const MediaFileRecognitionStage &stage) {
        if (self)
            self->showStage(stage, sessionID, runID);
    };
    const std::weak_ptr<Run> weakRun = run;
    run->job->submitParts(
        parts, *run->client, *run->keyLease, profileWords, run->input.recognitionLanguage, onStage,
        [self, sessionID, runID](const QString &jobID) {
            if (self)
                self->addJob(jobID, sessionID, runID);
        },
        [self, weakRun, onStage](FileRecognitionResult<QList<MediaFileAsyncRecognitionJob::SubmittedPart>> submitted) {
            const auto run = weakRun.lock();
            if (!self || !run || run->isEnded)
                return;
            if (!submitted.ok())
                return self->endRun(run, submitted.error());
            // Copied out because the result callback outlives this scope and must not hold the
            // run.
            const InputConfiguration input = run->input;
            const AudioRecording recording = run->recording;
            const QUuid sessionID = run->sessionID, runID = run->runID;
            run->job->awaitJobResults(
                submitted.value(), *run->client, *run->keyLease,
                onStage,
                [self, sessionID, runID, input, recording](const QList<ACPRecognition> &list,
                                                           std::function<void(MediaFileAsyncRecognitionJob::Outcome)> handed) {
                    if (!self)
                        return handed(FileRecognitionFailure::cancelled());
                    self->applyResult(list, sessionID, runID, input, recording, std::move(handed));
                },
                [self, weakRun](MediaFileAsyncRecognitionJob::Outcome outcome) {
                    const auto run = weakRun.lock();
                    if (self && run && !run->isEnded)
                        self->endRun(run, outcome ? std::nullopt : std::optional(outcome.error()));
                });
        });
}

// Accepts one end per run: the first caller decides the outcome and later calls return at once. No
// failure means success; a cancellation is kept apart from a failure so that it raises no error
// banner.
void MediaRecognition::endRun(std::shared_ptr<Run> run,
                                               const std::optional<FileRecognitionFailure> &failure)
{
    if (run->isEnded)
        return;
    run->isEnded = true;
    if (run->isExportReached)
        MediaFileAsyncRecognitionJob::removeAsyncRecognitionTemporaryFiles(run->workFolder, run->runID);
    const bool cancelled = failure && failure->isCancellation();
    bool failed = failure && !cancelled;
    if (failed) {
        qCInfo(lcViewModelFileRecognition) << "file recognition of" << run->sessionID << "failed:" << failure->description();
        m_workspace.showSessionErrorBanner(failure->description(), run->sessionID);
    }
    // A refusal by the settlement cancels the run, so it arrives here as cancelled. Marking it
    // failed as well lets finish tell it from a user's stop; as this comes after the banner block,
    // no banner is shown here.
    if (m_services.usage.takeMediaRunRefusal(run->sessionID))
        failed = true;
    // The run stays registered until its end is on disk and settled; it is then released from the
    // event loop, as this may be called from within its own job or client.
    QPointer<MediaRecognition> self(this);
    finish(run->sessionID, run->runID, cancelled, failed, [self, run] {
        if (!self)
            return;
        // A newer run may have taken the session's place while the end was being stored, and its
        // entry must stay.
        if (self->m_runs.value(run->sessionID) == run)
            self->m_runs.remove(run->sessionID);
        // The lambda is empty on purpose: its captured copy keeps the run alive until the event
        // loop has handled it, after the current call stack has unwound.
        QMetaObject::invokeMethod(self, [run] {}, Qt::QueuedConnection);
        // Ended only now: whoever waits for the run finds its settlement registered.
        run->task->finish();
    });
}

// Two requests in a row, first the account's access token, then the key for this reservation. Each
// path answers done exactly once, with an error or with the key and its expiry time.
void MediaRecognition::requestAppKey(const QString &reservationID,
                                           std::function<void(FileRecognitionResult<ACPAsyncAPIKey>)> done)
{
    QPointer<MediaRecognition> self(this);
    m_services.account.validAccessToken([self, reservationID, done](AccountFlowResult<QString> token) {
        if (!self)
            return done(FileRecognitionFailure::cancelled());
        if (!token.ok())
            return done(FileRecognitionFailure::other(token.errorDescription()));
        CreditService &service = self->m_services.credit;
        service.send<InstantAPPKey>(service.makeInstantAPPKeyRequest(InstantAPPKeyRequest{reservationID, UsageMode::MediaFile},
                                                                     token.value()),
                                    [done](CreditResult<InstantAPPKey> key) {
                                        if (!key.ok())
                                            return done(FileRecognitionFailure::other(key.errorDescription()));
                                        done(ACPAsyncAPIKey{key.value().appKey, key.value().expiresAt});
                                    });
    });
}

// Turns a stage into two things: a text for the status line, shown only if the session is on
// screen, and a provider status with a state for the stored run, written whether it is on screen
// or not.
void MediaRecognition::showStage(const MediaFileRecognitionStage &stage, const QUuid &sessionID,
                                               const QUuid &runID)
{
    QString text;
    QString providerStatus;
    RecognitionRunState state = RecognitionRunState::queued;
    switch (stage.kind) {
    case MediaFileRecognitionStage::Kind::exporting:
        // Rounded down, so 0.999 shows 99% and 100% appears only when the fraction reaches 1.
        text = QStringLiteral("認識用音声を準備中 %1%").arg(qint64(std::floor(stage.fraction * 100)));
        providerStatus = QStringLiteral("preparing");
        break;
    case MediaFileRecognitionStage::Kind::uploading:
        // The number shown is the part being sent, hence the + 1: with 0 of 3 done it reads 1/3.
        // At 3 of 3 nothing is left to send and the text changes to waiting for the service.
        text = stage.completed < stage.total
                   ? QStringLiteral("音声をACPへ送信中 %1/%2").arg(stage.completed + 1).arg(stage.total)
                   : QStringLiteral("ACPの処理開始を待っています…");
        providerStatus = QStringLiteral("uploading");
        break;
    case MediaFileRecognitionStage::Kind::waiting:
        switch (stage.status) {
        case ACPAsyncJobStatus::queued:
            text = QStringLiteral("ACPの処理待ち");
            break;
        case ACPAsyncJobStatus::started:
            text = QStringLiteral("ACPが認識を準備中");
            break;
        case ACPAsyncJobStatus::processing:
            text = QStringLiteral("ACPでファイルを音声認識中");
            break;
        case ACPAsyncJobStatus::completed:
            text = QStringLiteral("認識結果を受信中");
            break;
        case ACPAsyncJobStatus::error:
            text = QStringLiteral("ACPの認識に失敗");
            break;
        }
        // Here the count is of completed parts, without the + 1, and it is left out when there is
        // a single part.
        if (stage.total >= 2)
            text += QStringLiteral(" %1/%2").arg(stage.completed).arg(stage.total);
        providerStatus = acpAsyncJobStatusRawValue(stage.status);
        // Everything past queued is stored as running, even completed and error: the status is
        // that of the service's job, while the run is not over until endRun.
        state = stage.status == ACPAsyncJobStatus::queued ? RecognitionRunState::queued : RecognitionRunState::running;
        break;
    }
    if (isShown(sessionID))
        m_workspace.showRecognitionStatus(text);
    const auto run = m_runs.value(sessionID);
    if (run && run->runID == runID) {
        // The text above changes with each report but the stored pair seldom does: 41% and 42%
        // both give "preparing" and queued, so the second stops here.
        if (run->writtenStatus == std::pair(providerStatus, state))
            return;
        run->writtenStatus = std::pair(providerStatus, state);
    }
    writeRunStatus(providerStatus, state, sessionID, runID);
}

void MediaRecognition::writeRunStatus(const QString &providerStatus, RecognitionRunState state,
                                                    const QUuid &sessionID, const QUuid &runID)
{
    const QDateTime now = m_services.clock.now();
    writeSession(sessionID, [providerStatus, state, runID, now](VoxlaneSession &session) {
        const auto run = std::find_if(session.recognitionRuns.begin(), session.recognitionRuns.end(),
                                      [&](const RecognitionRun &r) { return r.id == runID; });
        // Catches what writtenStatus cannot know. startRun already stored "preparing" and queued,
        // so the first export report passes showStage but is dropped here. A run no longer in the
        // session is left alone too.
        if (run == session.recognitionRuns.end() || (run->providerStatus == providerStatus && run->state == state))
            return false; // an unchanged status costs no write
        run->providerStatus = providerStatus;
        run->state = state;
        session.updatedAt = now;
        return true;
    }, [this, sessionID](const Write &written) {
        if (written.outcome != WriteOutcome::saved)
            return;
        if (isShown(sessionID))
            m_workspace.showChangedSession(*written.session);
        // The row and the list are refreshed for a session in the background as well; only the
        // open view depends on isShown.
        m_workspace.showSessionRow(*written.session);
        m_workspace.reloadSessionList();
    });
}

// Records a job's ID in the stored run as the job reports it, so the IDs of parts already
// submitted are on record even if a later part fails.
void MediaRecognition::addJob(const QString &jobID, const QUuid &sessionID, const QUuid &runID)
{
    const QDateTime now = m_services.clock.now();
    writeSession(sessionID, [jobID, runID, now](VoxlaneSession &session) {
        const auto run = std::find_if(session.recognitionRuns.begin(), session.recognitionRuns.end(),
                                      [&](const RecognitionRun &r) { return r.id == runID; });
        if (run == session.recognitionRuns.end())
            return false;
        QStringList jobs = run->providerJobIDs.value_or(QStringList());
        // The same ID reported twice is kept once.
        if (!jobs.contains(jobID))
            jobs.append(jobID);
        run->providerJobIDs = jobs;
        run->providerStatus = QStringLiteral("queued");
        session.updatedAt = now;
        return true;
    }, [this, sessionID](const Write &written) {
        if (written.outcome == WriteOutcome::saved && isShown(sessionID))
            m_workspace.showChangedSession(*written.session);
    });
    if (const auto run = m_runs.value(sessionID); run && run->runID == runID)
        run->writtenStatus.reset(); // the stored status is "queued" now, whatever the state
}

} // namespace voxlane

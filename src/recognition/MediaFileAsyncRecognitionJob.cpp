/*
 * Runs the two stages of a recognition: parts are uploaded one by one, then their jobs are awaited
 * together. submitParts() queues submitNext(), which either ends the stage or calls submitPart();
 * that one gets a key, sends the part and leads back to submitNext(). awaitJobResults() starts a
 * wait for each part and counts the results handed over. Each stage keeps its state in a shared
 * struct whose finish() answers once, and m_cancelStage lets cancel() end the current stage. Late
 * callbacks check that struct and a QPointer to the job first.
 */
#include "MediaFileAsyncRecognitionJob.h"

#include <QPointer>

#include <algorithm>

namespace voxlane {

// The state of one upload run, shared by its callbacks. The client and the lease are held as
// QPointers because the run does not own them and they may be destroyed between two parts.
struct MediaFileAsyncRecognitionJob::Submission {
    QList<PreparedRecognitionAudio> parts;
    QPointer<ACPAsyncRecognitionClient> client;
    QPointer<ACPAsyncAPIKeyLease> keyLease;
    QString profileWords;
    RecognitionLanguage language = RecognitionLanguage::japanese;
    StageHandler onStage;
    std::function<void(const QString &)> onJobSubmitted;
    std::function<void(FileRecognitionResult<QList<SubmittedPart>>)> done;
    QList<SubmittedPart> submitted;
    bool isDone = false;

    void finish(FileRecognitionResult<QList<SubmittedPart>> outcome)
    {
        // A cancellation and a late answer can both get here; the first one wins.
        if (isDone)
            return;
        isDone = true;
        // Moves the callback out before calling it, so that what it captured is released
        // afterwards even while m_cancelStage still holds this struct.
        std::exchange(done, {})(std::move(outcome));
    }
};

struct MediaFileAsyncRecognitionJob::Waiting {
    int total = 0;
    int finished = 0;  // parts whose recognitions came back
    int delivered = 0; // parts the handler has taken over
    StageHandler onStage;
    PartResultsHandler onPartResults;
    std::function<void(Outcome)> done;
    QList<ACPAsyncOperationHandle> operations;
    bool isDone = false;

    void finish(Outcome outcome)
    {
        if (isDone)
            return;
        // Set before the operations are cancelled, so that a callback running during the loop
        // finds the stage ended and cannot answer a second time.
        isDone = true;
        // The waits still running end now; what they bring later is dropped.
        for (const ACPAsyncOperationHandle &operation : std::as_const(operations))
            operation->cancel();
        std::exchange(done, {})(std::move(outcome));
    }
};

MediaFileAsyncRecognitionJob::MediaFileAsyncRecognitionJob(QObject *parent) : QObject(parent) {}

MediaFileAsyncRecognitionJob::~MediaFileAsyncRecognitionJob()
{
    // Unlike cancel(), this does not run m_cancelStage.
    for (const ACPAsyncOperationHandle &operation : std::as_const(m_operations))
        operation->cancel();
}

MediaFileRecognitionStage MediaFileAsyncRecognitionJob::exportStage(qint64 processedMilliseconds,
                                                                    const AudioRecording &recording)
{
    if (recording.durationMilliseconds < 1)
        return Stage::exporting(0);
    // 2500 ms of a 10000 ms recording gives 0.25; a position past the end, such as 10400 ms, stays
    // at 1.
    return Stage::exporting(std::min(1.0, double(processedMilliseconds) / double(recording.durationMilliseconds)));
}

ACPAsyncOperationHandle MediaFileAsyncRecognitionJob::newOperation()
{
    auto operation = std::make_shared<ACPAsyncOperation>();
    // An operation requested after cancel() starts out cancelled, since the loop in cancel() has
    // already passed.
    if (m_isCancelled)
        operation->cancel();
    m_operations.append(operation);
    return operation;
}

void MediaFileAsyncRecognitionJob::cancel()
{
    if (m_isCancelled)
        return;
    // Set before the operations are cancelled, so that callbacks running meanwhile start neither a
    // retry nor the next part. Nothing resets it: a stage started later on this job gets cancelled
    // operations.
    m_isCancelled = true;
    for (const ACPAsyncOperationHandle &operation : std::as_const(m_operations))
        operation->cancel();
    // Taken out before the call, because the stage's `done` may run code that sets or clears
    // m_cancelStage.
    if (auto cancelStage = std::exchange(m_cancelStage, {}))
        cancelStage();
}

void MediaFileAsyncRecognitionJob::submitParts(const QList<PreparedRecognitionAudio> &parts,
                                               ACPAsyncRecognitionClient &client, ACPAsyncAPIKeyLease &keyLease,
                                               const QString &profileWords, RecognitionLanguage language,
                                               StageHandler onStage, std::function<void(const QString &)> onJobSubmitted,
                                               std::function<void(FileRecognitionResult<QList<SubmittedPart>>)> done)
{
    auto submission = std::make_shared<Submission>();
    submission->parts = parts;
    submission->client = &client;
    submission->keyLease = &keyLease;
    submission->profileWords = profileWords;
    submission->language = language;
    submission->onStage = std::move(onStage);
    submission->onJobSubmitted = std::move(onJobSubmitted);
    submission->done = std::move(done);
    // Lets cancel() answer at once instead of waiting for the request in flight to come back.
    m_cancelStage = [submission] { submission->finish(FileRecognitionFailure::cancelled()); };
    QPointer<MediaFileAsyncRecognitionJob> self(this);
    // Queued so that no callback runs before submitParts() has returned, not even for an empty
    // list.
    QMetaObject::invokeMethod(this, [self, submission] {
        if (self)
            self->submitNext(submission);
    }, Qt::QueuedConnection);
}

void MediaFileAsyncRecognitionJob::submitNext(std::shared_ptr<Submission> submission)
{
    if (submission->isDone)
        return;
    if (m_isCancelled)
        return submission->finish(FileRecognitionFailure::cancelled());
    const int total = int(submission->parts.size());
    // The number of submitted parts is also the index of the next one. With 3 parts the stage
    // reports 0, 1 and 2 of 3 before the uploads and 3 of 3 at the end.
    const int index = int(submission->submitted.size());
    if (index == total) {
        if (submission->onStage)
            submission->onStage(Stage::uploading(total, total));
        // Cleared before answering, because `done` may start the next stage, which installs its
        // own hook; clearing afterwards would remove that one.
        m_cancelStage = {};
        return submission->finish(submission->submitted);
    }
    if (submission->onStage)
        submission->onStage(Stage::uploading(index, total));
    // Each part starts with forceRefresh false and so has its own single retry.
    submitPart(submission, false);
}

void MediaFileAsyncRecognitionJob::submitPart(std::shared_ptr<Submission> submission, bool forceRefresh)
{
    // A client or lease that has gone away ends the run as a cancellation, not as an error.
    if (!submission->keyLease || !submission->client)
        return submission->finish(FileRecognitionFailure::cancelled());
    QPointer<MediaFileAsyncRecognitionJob> self(this);
    // Used for a failed key request as well as a failed upload. When forceRefresh is already true,
    // this was the second try and the failure is final.
    const auto retryOrFail = [self, submission, forceRefresh](const FileRecognitionFailure &failure) {
        // After a 401 the part is sent once more with a renewed key; nothing else is retried.
        if (!self || !failure.isAuthorization() || forceRefresh)
            return submission->finish(failure);
        if (self->m_isCancelled)
            return submission->finish(FileRecognitionFailure::cancelled());
        self->submitPart(submission, true);
    };
    submission->keyLease->key(forceRefresh, [self, submission, retryOrFail](ACPAsyncAPIKeyLease::Answer key) {
        if (!self || submission->isDone)
            return;
        if (self->m_isCancelled)
            return submission->finish(FileRecognitionFailure::cancelled());
        if (!key.ok())
            return retryOrFail(key.error());
        if (!submission->client)
            return submission->finish(FileRecognitionFailure::cancelled());
        // The index grows only when a submission succeeds, so a retry picks the same part again.
        const PreparedRecognitionAudio part = submission->parts.at(submission->submitted.size());
        submission->client->submit(
            part, key.value(), submission->profileWords, submission->language, self->newOperation(),
            [self, submission, retryOrFail, part](FileRecognitionResult<QString> outcome) {
                if (!self || submission->isDone)
                    return;
                if (!outcome.ok())
                    return retryOrFail(outcome.error());
                const QString jobID = outcome.value();
                submission->submitted.append({jobID, part});
                if (submission->onJobSubmitted)
                    submission->onJobSubmitted(jobID);
                // onJobSubmitted may have cancelled the job; submitNext() checks for that before
                // it sends anything.
                self->submitNext(submission);
            });
    });
}

void MediaFileAsyncRecognitionJob::awaitJobResults(const QList<SubmittedPart> &parts, ACPAsyncRecognitionClient &client,
                                                   ACPAsyncAPIKeyLease &keyLease, StageHandler onStage,
                                                   PartResultsHandler onPartResults,
                                                   std::function<void(Outcome)> done)
{
    auto waiting = std::make_shared<Waiting>();
    waiting->total = int(parts.size());
    waiting->onStage = std::move(onStage);
    waiting->onPartResults = std::move(onPartResults);
    waiting->done = std::move(done);
    m_cancelStage = [waiting] { waiting->finish(FileRecognitionFailure::cancelled()); };
    // Without parts no wait would ever end the stage, so the success is answered here, queued to
    // keep `done` from running inside this call.
    if (parts.isEmpty()) {
        QPointer<MediaFileAsyncRecognitionJob> self(this);
        QMetaObject::invokeMethod(this, [self, waiting] {
            if (!self)
                return;
            self->m_cancelStage = {};
            waiting->finish(self->m_isCancelled ? Outcome(FileRecognitionFailure::cancelled()) : Outcome());
        }, Qt::QueuedConnection);
        return;
    }
    QPointer<MediaFileAsyncRecognitionJob> self(this);
    for (const SubmittedPart &part : parts) {
        // Kept in two lists: the stage's own list lets one failed part stop the other waits, and
        // the job's list serves cancel() and the destructor.
        const ACPAsyncOperationHandle operation = newOperation();
        waiting->operations.append(operation);
        client.waitForCompletion(
            part.jobID, part.audio.timelineOffsetMilliseconds, part.audio.durationMilliseconds, keyLease,
            [waiting](const Stage &stage) {
                if (!waiting->isDone && waiting->onStage)
                    waiting->onStage(stage);
            },
            waiting->total, operation,
            [self, waiting](FileRecognitionResult<QList<ACPRecognition>> outcome) {
                if (!self || waiting->isDone)
                    return;
                if (!outcome.ok())
                    return waiting->finish(outcome.error());
                waiting->finished += 1;
                if (self->m_isCancelled)
                    return waiting->finish(FileRecognitionFailure::cancelled());
                // The handler may answer much later, while other parts fail or the job is
                // cancelled, so the checks are repeated inside the answer.
                waiting->onPartResults(outcome.value(), [self, waiting](Outcome handed) {
                    if (!self || waiting->isDone)
                        return;
                    if (!handed)
                        return waiting->finish(std::move(handed));
                    waiting->delivered += 1;
                    if (waiting->onStage)
                        waiting->onStage(Stage::waiting(ACPAsyncJobStatus::completed, waiting->delivered, waiting->total));
                    // onStage may have cancelled the job, which has then already answered.
                    if (waiting->isDone)
                        return;
                    // Counts parts that were handed over, not parts that came back, so the stage
                    // cannot end while a handler is still working. With 3 parts the third answer
                    // ends it, in whatever order they arrive.
                    if (waiting->delivered == waiting->total) {
                        self->m_cancelStage = {};
                        waiting->finish(Outcome());
                    }
                });
            });
    }
}

void MediaFileAsyncRecognitionJob::removeAsyncRecognitionTemporaryFiles(const AsyncRecognitionWorkFolder &workFolder,
                                                                        const QUuid &jobID)
{
    workFolder.removeJobFolder(jobID);
}

} // namespace voxlane

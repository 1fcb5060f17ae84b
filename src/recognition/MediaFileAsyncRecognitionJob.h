#pragma once

#include "recognition/ACPAsyncAPIKeyLease.h"
#include "recognition/ACPAsyncOperation.h"
#include "recognition/ACPAsyncRecognitionClient.h"
#include "recognition/AsyncRecognitionWorkFolder.h"
#include "recognition/FileRecognitionValues.h"

#include "model/AudioRecording.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace voxlane {

// Takes the prepared audio parts of one media session to the speech service and brings the
// recognitions back: submits the parts one after the other (a key from the lease for each, renewed
// once after a 401), then waits for all jobs at once and hands each part's recognitions over as
// soon as that part is finished (in the order they finish). The first failure ends it: waits still
// running are cancelled, and parts already handed over stay handed over.
//
// Main thread: call it there; callbacks run there, one at a time. cancel() ends the stage in
// progress with the cancellation at once.
class MediaFileAsyncRecognitionJob : public QObject
{
    Q_OBJECT

public:
    using Stage = MediaFileRecognitionStage;
    using StageHandler = std::function<void(const Stage &)>;
    // How waiting for the parts ended: every part handed over, or the failure that ended it.
    using Outcome = Result<void, FileRecognitionFailure>;
    // A part's recognitions. The handler answers through `handed` (at once or later, on the main
    // thread): a failure ends the job (a save that failed). The job ends only once every part has
    // been handed over.
    using PartResultsHandler =
        std::function<void(const QList<ACPRecognition> &, std::function<void(Outcome handed)> handed)>;

    struct SubmittedPart {
        QString jobID;
        PreparedRecognitionAudio audio;
    };

    explicit MediaFileAsyncRecognitionJob(QObject *parent = nullptr);
    ~MediaFileAsyncRecognitionJob() override;

    // The export's progress as a fraction of the recording: 0 for a recording shorter than 1 ms,
    // at most 1.
    static Stage exportStage(qint64 processedMilliseconds, const AudioRecording &recording);

    void submitParts(const QList<PreparedRecognitionAudio> &parts, ACPAsyncRecognitionClient &client,
                     ACPAsyncAPIKeyLease &keyLease, const QString &profileWords, RecognitionLanguage language,
                     StageHandler onStage, std::function<void(const QString &jobID)> onJobSubmitted,
                     std::function<void(FileRecognitionResult<QList<SubmittedPart>>)> done);

    void awaitJobResults(const QList<SubmittedPart> &parts, ACPAsyncRecognitionClient &client,
                         ACPAsyncAPIKeyLease &keyLease, StageHandler onStage, PartResultsHandler onPartResults,
                         std::function<void(Outcome)> done);

    // Ends the running stage with the cancellation (its requests aborted, its sleeps stopped).
    void cancel();
    bool isCancelled() const { return m_isCancelled; }

    // Deletes the job's working folder with everything in it; a failure is ignored.
    static void removeAsyncRecognitionTemporaryFiles(const AsyncRecognitionWorkFolder &workFolder, const QUuid &jobID);

private:
    struct Submission;
    struct Waiting;
    void submitNext(std::shared_ptr<Submission> submission);
    void submitPart(std::shared_ptr<Submission> submission, bool forceRefresh);
    ACPAsyncOperationHandle newOperation();

    bool m_isCancelled = false;
    QList<ACPAsyncOperationHandle> m_operations; // of the running stage
    std::function<void()> m_cancelStage;         // ends the running stage with the cancellation
};

} // namespace voxlane

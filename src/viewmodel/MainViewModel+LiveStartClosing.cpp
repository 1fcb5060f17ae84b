// Closing a live run whose start failed after the run was registered, while nobody asked to stop
// it: the run is rolled back completely (captures and silence stopped, recorders discarded with
// every file of the run, the run's recordings, items and record taken out of the session, senders
// and clients ended), the reservation is cancelled with nothing consumed, and the rolled-back
// session is written, so that the file keeps no run left "running" and nothing that points at a
// deleted file, also for a session that is not on screen.

#include "MainViewModel.h"
#include "UsageSettlement.h"

#include "audio/AudioCaptureSession.h"
#include "audio/AudioTrackRecorder.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcLiveStartClosing, "jp.fernhill-studios.voxlane.live-start-closing", QtWarningMsg)

} // namespace

void MainViewModel::closeLiveRecognition(const QUuid &sessionIDArgument, std::function<void()> done)
{
    // A copy: the argument may be the ID held by the context that goes.
    const QUuid sessionID = sessionIDArgument;
    const auto context = m_liveRecognition->run(sessionID);
    if (!context) {
        done();
        return;
    }
    // A save of the run waiting in the background is dropped: the run goes.
    liveSessionSaveCoordinator().flush(sessionID);
    if (const TaskHandle watchdog = std::exchange(context->captureHealthTask, nullptr))
        watchdog->cancel();

    QPointer<MainViewModel> self(this);
    stopCapturesInTurn(context->captures.values(), [self, context, sessionID, done = std::move(done)]() mutable {
        if (!self)
            return;
        context->captures.clear();
        self->rollBackLiveRun(context);
        self->finishClientsInParallel(takeLiveTransports(*context), [self, context, sessionID,
                                                                     done = std::move(done)]() mutable {
            if (!self)
                return;
            // The shown session's live remaining time is the balance's again.
            if (self->m_activeSession && self->m_activeSession->id == sessionID)
                self->m_usageBalance->takeLiveCreditRemainingFromBalance();
            self->m_usageSettlement->settleLiveRun(*context, UsageSettlement::Settlement::cancelled, 0);
            // Whatever an earlier save wrote of the run is replaced by the rolled-back session.
            const VoxlaneSession session = context->session;
            self->liveSessionSaveCoordinator().saveNow(
                session, self, [self, session, context, sessionID, done = std::move(done)](const Result<void, QString> &saved) {
                    if (!self)
                        return;
                    if (!saved)
                        qCWarning(lcLiveStartClosing) << "the rolled-back session could not be written:" << saved.error();
                    else
                        self->upsertSessionSummary(session);
                    self->m_liveRecognition->forgetRun(context);
                    self->updateRecognitionActivity();
                    ++self->m_captionOutputRevision;
                    emit self->captionOutputRevisionChanged();
                    self->m_liveRecognition->endStarting(sessionID);
                    self->updateRecognitionActivity();
                    self->refreshRecognizingState();
                    done();
                });
        });
    });
}

void MainViewModel::rollBackLiveRun(const std::shared_ptr<LiveRecognitionContext> &context)
{
    const QUuid sessionID = context->sessionID;
    for (const TaskHandle &task : std::as_const(context->silentRecordingTasks))
        task->cancel();
    context->silentRecordingTasks.clear();

    // The recordings go with their files: the recorders delete what they have not handed over,
    // the run's folder goes with the segments they had finished.
    QSet<QUuid> recordingIDs;
    for (const auto &recorder : std::as_const(context->recorders)) {
        recordingIDs.insert(recorder->recordingID());
        recorder->discard();
    }
    context->recorders.clear();
    context->recordingIDsByInput.clear();
    const QString runFolder = m_services.store->rootDirectory() + u'/' + formatStoredUuid(sessionID)
        + QStringLiteral("/audio/") + formatStoredUuid(context->runID);
    if (QDir folder(runFolder); folder.exists() && !folder.removeRecursively())
        qCWarning(lcLiveStartClosing) << "the recordings of a rolled-back run could not all be deleted";

    VoxlaneSession session = context->session;
    session.recordings.removeIf(
        [&](const AudioRecording &recording) { return recordingIDs.contains(recording.id); });
    session.transcripts.removeIf([&](const TranscriptItem &item) {
        return !item.recordingID.isNull() && recordingIDs.contains(item.recordingID);
    });
    session.state = VoxlaneSessionState::ready;
    session.recognitionRuns.removeIf([&](const RecognitionRun &run) { return run.id == context->runID; });
    // The run's time goes with it.
    session.durationMilliseconds = context->durationBeforeRun;
    context->session = session;

    if (m_activeSession && m_activeSession->id == sessionID) {
        setActiveSession(session);
        setTranscripts(session.transcripts);
        m_interimText.clear();
        emit interimTextChanged();
        setWaveforms({});
    }
}

} // namespace voxlane

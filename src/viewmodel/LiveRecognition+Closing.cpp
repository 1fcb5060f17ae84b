// Closing a live run whose start failed after the run was registered, while nobody asked to stop
// it: the run is rolled back completely (captures and silence stopped, recorders discarded with
// every file of the run, the run's recordings, items and record taken out of the session, senders
// and clients ended), the reservation is cancelled with nothing consumed, and the rolled-back
// session is written, so that the file keeps no run left "running" and nothing that points at a
// deleted file, also for a session that is not on screen.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"
#include "UsageBalance.h"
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

void LiveRecognition::close(const QUuid &sessionIDArgument, std::function<void()> done)
{
    // A copy: the argument may be the ID held by the context that goes.
    const QUuid sessionID = sessionIDArgument;
    const auto context = m_runs.value(sessionID);
    if (!context) {
        done();
        return;
    }
    // A save of the run waiting in the background is dropped: the run goes.
    m_workspace.liveSaves().flush(sessionID);
    if (const TaskHandle watchdog = std::exchange(context->captureHealthTask, nullptr))
        watchdog->cancel();

    QPointer<LiveRecognition> self(this);
    stopCapturesInTurn(context->captures.values(), [self, context, sessionID, done = std::move(done)]() mutable {
        if (!self)
            return;
        context->captures.clear();
        self->rollBackRun(context);
        self->finishClientsInParallel(takeTransports(*context), [self, context, sessionID,
                                                                 done = std::move(done)]() mutable {
            if (!self)
                return;
            // The shown session's live remaining time is the balance's again.
            if (const std::optional<VoxlaneSession> &shown = self->m_workspace.shownSession(); shown && shown->id == sessionID)
                self->m_services.balance.takeLiveCreditRemainingFromBalance();
            self->m_services.usage.settleLiveRun(*context, UsageSettlement::Settlement::cancelled, 0);
            // Whatever an earlier save wrote of the run is replaced by the rolled-back session.
            const VoxlaneSession session = context->session;
            self->m_workspace.liveSaves().saveNow(
                session, self, [self, session, context, sessionID, done = std::move(done)](const Result<void, QString> &saved) {
                    if (!self)
                        return;
                    if (!saved)
                        qCWarning(lcLiveStartClosing) << "the rolled-back session could not be written:" << saved.error();
                    else
                        self->m_workspace.showSavedSession(session);
                    self->forgetRun(context);
                    self->m_workspace.captionOutputChanged();
                    self->endStarting(sessionID);
                    done();
                });
        });
    });
}

void LiveRecognition::rollBackRun(const std::shared_ptr<LiveRecognitionContext> &context)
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
    const QString runFolder = m_services.store.rootDirectory() + u'/' + formatStoredUuid(sessionID)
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
    m_workspace.showRolledBackRun(session);
}

} // namespace voxlane

// What happens to a live run's recordings while it goes on: finished segments written into the
// running session, and the silence that keeps the recording of an input without capture in step
// with the run.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"

#include "audio/AudioTrackRecorder.h"
#include "audio/SilentRecordingFiller.h"
#include "model/Clock.h"
#include "model/LiveSessionSaveCoordinator.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

std::function<void(const AudioRecordingSegment &)> LiveRecognition::makeSegmentFinalizedHandler(const QUuid &sessionID,
                                                                                             const QUuid &recordingID)
{
    QPointer<LiveRecognition> self(this);
    return [self, sessionID, recordingID](const AudioRecordingSegment &segment) {
        // On the recorder's thread: only posts.
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, recordingID, segment] {
                if (self)
                    self->recordFinalizedSegment(segment, sessionID, recordingID);
            },
            Qt::QueuedConnection);
    };
}

void LiveRecognition::recordFinalizedSegment(const AudioRecordingSegment &segment, const QUuid &sessionID,
                                           const QUuid &recordingID)
{
    const auto context = run(sessionID);
    if (!context)
        return;
    VoxlaneSession copy = context->session;
    const auto recording = std::find_if(copy.recordings.begin(), copy.recordings.end(),
                                        [&](const AudioRecording &candidate) { return candidate.id == recordingID; });
    if (recording == copy.recordings.end())
        return;
    // Idempotent per segment: a segment reported again replaces the earlier report.
    const auto same = std::find_if(recording->segments.begin(), recording->segments.end(),
                                   [&](const AudioRecordingSegment &candidate) { return candidate.index == segment.index; });
    if (same != recording->segments.end())
        *same = segment;
    else
        recording->segments.append(segment);
    std::stable_sort(recording->segments.begin(), recording->segments.end(),
                     [](const AudioRecordingSegment &a, const AudioRecordingSegment &b) { return a.index < b.index; });
    recording->durationMilliseconds = 0;
    recording->waveformSampleCount = 0;
    for (const AudioRecordingSegment &each : std::as_const(recording->segments)) {
        recording->durationMilliseconds += each.durationMilliseconds;
        recording->waveformSampleCount += each.waveformSampleCount;
    }
    const QDateTime now = m_clock.now();
    copy.inputs = context->inputs;
    copy.updatedAt = now;
    copy.durationMilliseconds = context->durationBeforeRun + std::max<qint64>(0, context->startedAt.msecsTo(now));
    context->session = copy;
    if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession(); shown && shown->id == sessionID)
        m_workspace.showRunSession(copy);
    // At once, on the edit writer's thread: a background save of an older state waiting for this
    // session is dropped first.
    QPointer<LiveRecognition> self(this);
    m_workspace.liveSaves().saveNow(copy, this, [self, copy](const Result<void, QString> &saved) {
        if (!self)
            return;
        if (!saved) {
            self->m_workspace.showErrorBanner(QStringLiteral("分割済みの録音情報を保存できません: ") + saved.error(),
                                              copy.id);
            return;
        }
        self->m_workspace.showSavedSession(copy);
    });
}

TaskHandle LiveRecognition::startSilentRecording(std::shared_ptr<AudioTrackRecorder> recorder, const QByteArray &silentChunk,
                                               const QUuid &sessionID, const QUuid &runID, const InputConfiguration &input)
{
    QPointer<LiveRecognition> self(this);
    auto filler = std::make_shared<SilentRecordingFiller>(
        silentChunk,
        [recorder](QByteArrayView chunk) { recorder->appendPCM16(chunk, 0.0); },
        [self, sessionID, runID, input](const QByteArray &chunk) {
            // The waveform of the input moves with the silence while its run is the current one;
            // the silence is recorded all the same.
            QMetaObject::invokeMethod(
                self.data(),
                [self, sessionID, runID, input, chunk] {
                    if (!self)
                        return;
                    const auto context = self->run(sessionID);
                    if (context && context->runID == runID)
                        self->handleCaptureChunk(chunk, input, sessionID, true);
                },
                Qt::QueuedConnection);
        },
        m_clock);
    TaskHandle task = makeTask();
    // Cancelling ends the filler's thread before the recorder is finished.
    task->setCancelHandler([task = std::weak_ptr<ViewModelTask>(task), filler] {
        filler->stop();
        if (const auto handle = task.lock())
            handle->finish();
    });
    return task;
}

} // namespace voxlane

// The capture start of a live input and what happens to the run's recordings while it goes on:
// the recording locations, the capture start on the capture's control queue with the recorder
// made in the capture format, finished segments written into the running session, and the
// silence that keeps the recording of an input without capture in step with the run.

#include "MainViewModel.h"

#include "LiveCapture.h"

#include "audio/SerialQueue.h"
#include "audio/SilentRecordingFiller.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/FolderDescriptor.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <mutex>

namespace voxlane {

AudioRecordingSegmentationPolicy liveSegmentationPolicy()
{
    // VOXLANE_LIVE_SEGMENT_MILLISECONDS (end-to-end tests only): segments of that length, so that a
    // short run crosses many segment ends.
    bool isSet = false;
    const qint64 testLength = qEnvironmentVariableIntValue("VOXLANE_LIVE_SEGMENT_MILLISECONDS", &isSet);
    if (isSet && testLength > 0)
        return {testLength, testLength, 1'500};
    return {900'000, 1'200'000, 1'500};
}

Result<LiveRecordingLocations, QString> makeLiveRecordingLocations(const SessionStore &store,
                                                                   const VoxlaneSession &session, const QUuid &runID,
                                                                   const QUuid &inputID)
{
    const QString sessionFolder = store.rootDirectory() + u'/' + formatStoredUuid(session.id);
    const QString base = QStringLiteral("audio/") + formatStoredUuid(runID) + u'/' + formatStoredUuid(inputID) + u'.';
    LiveRecordingLocations locations;
    AudioRecordingLocation *targets[] = {&locations.compressed, &locations.fallback, &locations.waveform};
    const QString extensions[] = {QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("waveform")};
    // The access check: the session must still be one of the current account's.
    if (!store.isAccessible(session))
        return SessionStoreError::accountAccessDenied().errorDescription();
    for (int i = 0; i < 3; ++i)
        *targets[i] = AudioRecordingLocation::inFolder(sessionFolder, base + extensions[i]);
    // Made one name at a time below the session folder, never through a link (the recorder holds
    // the folder it finds there for the recording's length).
    const QString runFolder = QStringLiteral("audio/") + formatStoredUuid(runID);
    if (!FolderDescriptor::openBelow(sessionFolder, runFolder, true).folder.isOpen())
        return QStringLiteral("録音フォルダを作成できませんでした: ") + QDir::toNativeSeparators(sessionFolder + u'/' + runFolder);
    return locations;
}

std::shared_ptr<AudioTrackRecorder> sharedRecorder(std::unique_ptr<AudioTrackRecorder> recorder)
{
    return std::shared_ptr<AudioTrackRecorder>(std::move(recorder));
}

Result<std::shared_ptr<AudioTrackRecorder>, QString> startLiveCapture(const LiveCaptureStart &start)
{
    std::shared_ptr<AudioTrackRecorder> recorder;
    // Called once with the capture format, before any audio flows.
    auto makeRecorder = [&](const AudioFormat &captureFormat) -> Result<void, QString> {
        AudioTrackRecorder::Options options;
        options.recordingID = start.recordingID;
        options.compressedBase = start.locations.compressed;
        options.fallbackBase = start.locations.fallback;
        options.waveformBase = start.locations.waveform;
        options.nativeFormat = captureFormat;
        options.segmentationPolicy = liveSegmentationPolicy();
        options.waveformBlockMilliseconds = 100;
        options.segmentFinalizedHandler = start.segmentFinalizedHandler;
        auto created = AudioTrackRecorder::create(std::move(options));
        if (!created)
            return created.error().description();
        recorder = sharedRecorder(std::move(*created));
        start.sink->setRecorder(recorder);
        return {};
    };
    const auto started = start.capture->start(start.source, start.monitorOutputDeviceID, start.echoCanceller,
                                              start.echoReferences, makeRecorder);
    if (!started || !recorder) {
        // The capture has stopped itself; nothing of the input's recording stays on disk.
        start.capture->stop();
        if (recorder) {
            start.sink->setRecorder(nullptr);
            recorder->discard();
        }
        return !started ? started.error().description() : AudioRecordingError::invalidPCMBuffer().description();
    }
    return recorder;
}

std::function<void(const AudioRecordingSegment &)> MainViewModel::makeSegmentFinalizedHandler(const QUuid &sessionID,
                                                                                             const QUuid &recordingID)
{
    QPointer<MainViewModel> self(this);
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

void MainViewModel::recordFinalizedSegment(const AudioRecordingSegment &segment, const QUuid &sessionID,
                                           const QUuid &recordingID)
{
    const auto context = m_liveRecognition->run(sessionID);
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
    const QDateTime now = m_services.clock->now();
    copy.inputs = context->inputs;
    copy.updatedAt = now;
    copy.durationMilliseconds = context->durationBeforeRun + std::max<qint64>(0, context->startedAt.msecsTo(now));
    context->session = copy;
    if (m_activeSession && m_activeSession->id == sessionID)
        setActiveSession(copy);
    // At once, on the edit writer's thread: a background save of an older state waiting for this
    // session is dropped first.
    QPointer<MainViewModel> self(this);
    liveSessionSaveCoordinator().saveNow(copy, this, [self, copy](const Result<void, QString> &saved) {
        if (!self)
            return;
        if (!saved) {
            self->setErrorBanner(QStringLiteral("分割済みの録音情報を保存できません: ") + saved.error(), copy.id);
            return;
        }
        self->upsertSessionSummary(copy);
    });
}

TaskHandle MainViewModel::startSilentRecording(std::shared_ptr<AudioTrackRecorder> recorder, const QByteArray &silentChunk,
                                               const QUuid &sessionID, const QUuid &runID, const InputConfiguration &input)
{
    QPointer<MainViewModel> self(this);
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
                    const auto context = self->m_liveRecognition->run(sessionID);
                    if (context && context->runID == runID)
                        self->m_liveRecognition->handleCaptureChunk(chunk, input, sessionID, true);
                },
                Qt::QueuedConnection);
        },
        *m_services.clock);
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

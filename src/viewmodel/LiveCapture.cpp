// The pieces of a live run's capture start that need no room: the segmentation of live recorders,
// the recording locations and the run's folder, where an input captures from, and the capture
// start on the capture's control queue.

#include "LiveCapture.h"

#include "model/FolderDescriptor.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QDir>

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

Result<LiveRecordingLocations, QString> liveRecordingLocations(const SessionStore &store, const VoxlaneSession &session,
                                                               const QUuid &runID, const QUuid &inputID)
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
    return locations;
}

Result<void, QString> makeLiveRunFolder(const SessionStore &store, const QUuid &sessionID, const QUuid &runID)
{
    const QString sessionFolder = store.rootDirectory() + u'/' + formatStoredUuid(sessionID);
    const QString runFolder = QStringLiteral("audio/") + formatStoredUuid(runID);
    if (!FolderDescriptor::openBelow(sessionFolder, runFolder, true).folder.isOpen())
        return QStringLiteral("録音フォルダを作成できませんでした: ") + QDir::toNativeSeparators(sessionFolder + u'/' + runFolder);
    return {};
}

Result<CaptureSource, ViewModelError> liveCaptureSource(const InputConfiguration &input,
                                                       const QList<AudioDevice> &inputDevices,
                                                       const QList<AudioApplication> &applications)
{
    if (!input.sourceID)
        return ViewModelError::sourceMissing(input.label);
    const QString &source = *input.sourceID;
    if (input.kind == InputKind::application) {
        for (const AudioApplication &application : applications) {
            if (application.bundleID == source)
                return CaptureSource::application(application.processObjectIDs, application.name);
        }
    } else {
        for (const AudioDevice &device : inputDevices) {
            if (device.uid == source)
                return CaptureSource::device(device.id);
        }
    }
    return ViewModelError::sourceUnavailable(input.label);
}

Result<std::optional<std::uint32_t>, ViewModelError> liveMonitorOutputDeviceID(const InputConfiguration &input,
                                                                                const QList<AudioDevice> &outputDevices)
{
    if (input.kind == InputKind::application || !input.outputDeviceUID)
        return std::optional<std::uint32_t>();
    for (const AudioDevice &device : outputDevices) {
        if (device.uid == *input.outputDeviceUID)
            return std::optional<std::uint32_t>(device.id);
    }
    return ViewModelError::outputUnavailable(input.label);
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
        // What waits for the input's worker is kept for a kill with the recorder's own audio.
        if (const QString kept = recorder->keptAudioPath(); !kept.isEmpty())
            start.capture->keepWaitingAudioFor(kept);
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

} // namespace voxlane

#pragma once

// Pieces of a live run's capture start that run off the main thread or need no room: the recording
// locations of an input and the run's folder, where an input captures from and its monitor output,
// the capture start on the capture's control queue, and the segmentation every live recorder uses.

#include "LiveRecognitionContext.h"
#include "ViewModelError.h"

#include "audio/AudioApplication.h"
#include "audio/AudioCaptureSession.h"
#include "audio/AudioDevice.h"
#include "audio/AudioTrackRecorder.h"
#include "model/Result.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace voxlane {

class SessionStore;

// Every live recorder: segments of 15 min, at most 20 min, cut after 1.5 s of silence.
AudioRecordingSegmentationPolicy liveSegmentationPolicy();

// The compressed ("m4a"), fallback ("wav") and waveform ("waveform") locations of an input's
// recording in a run: "audio/<RUN>/<INPUT>.<extension>" in the session's folder (upper-case
// UUIDs), once the session is still one of the account's (the store's account and deletions as
// they stand, no file read: the main thread may ask). The run's folder must have been made
// (makeLiveRunFolder). Fails with the text for the user.
struct LiveRecordingLocations {
    AudioRecordingLocation compressed;
    AudioRecordingLocation fallback;
    AudioRecordingLocation waveform;
};
Result<LiveRecordingLocations, QString> liveRecordingLocations(const SessionStore &store, const VoxlaneSession &session,
                                                               const QUuid &runID, const QUuid &inputID);
// Makes the run's recording folder "audio/<RUN>" below the session's folder, one name at a time,
// never through a link (a recorder holds the folder it finds there for the recording's length).
// Reads and writes the disk: the store's owner, never the main thread. Fails with the text for
// the user.
Result<void, QString> makeLiveRunFolder(const SessionStore &store, const QUuid &sessionID, const QUuid &runID);

// Where an input captures from among the sources as last read; a missing or vanished source gives
// its ViewModelError.
Result<CaptureSource, ViewModelError> liveCaptureSource(const InputConfiguration &input,
                                                       const QList<AudioDevice> &inputDevices,
                                                       const QList<AudioApplication> &applications);
// The output device a device input's monitor plays to (none: no monitor, or an application input);
// a vanished device gives its ViewModelError.
Result<std::optional<std::uint32_t>, ViewModelError> liveMonitorOutputDeviceID(const InputConfiguration &input,
                                                                                const QList<AudioDevice> &outputDevices);

// What one input's capture start needs, taken on the main thread.
struct LiveCaptureStart {
    std::shared_ptr<AudioCaptureSession> capture;
    CaptureSource source;
    std::optional<std::uint32_t> monitorOutputDeviceID;
    AudioCaptureSession::EchoCanceller echoCanceller;
    std::vector<AudioCaptureSession::EchoCanceller> echoReferences;
    QUuid recordingID;
    LiveRecordingLocations locations;
    std::function<void(const AudioRecordingSegment &)> segmentFinalizedHandler;
    std::shared_ptr<NativeRecordingSink> sink;
};

// On the capture's control queue: starts the capture, making the input's recorder in the capture
// format as soon as it is known and handing it to the sink. On failure the capture is stopped and
// a recorder made meanwhile is discarded (its files deleted); the error's text is returned.
Result<std::shared_ptr<AudioTrackRecorder>, QString> startLiveCapture(const LiveCaptureStart &start);

// A recorder shared between the main thread, the capture's thread and the silence filler.
std::shared_ptr<AudioTrackRecorder> sharedRecorder(std::unique_ptr<AudioTrackRecorder> recorder);

} // namespace voxlane

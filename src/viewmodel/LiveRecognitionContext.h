#pragma once

#include "CreditHeartbeatTask.h"
#include "ViewModelTask.h"

#include "audio/LiveWaveform.h"
#include "dictionary/LingleDictionaryWord.h"
#include "model/InputConfiguration.h"
#include "model/VoxlaneSession.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

namespace voxlane {

class ACPRecognitionClient;
class AudioCaptureSession;
class AudioTrackRecorder;
class BoundedACPAudioSender;

// One running live recognition of a session. Registered with LiveRecognition by session ID from
// the run's set-up until the stopped session has been saved or a failed start has been closed; it
// is never registered again after that. Shared by reference: work that waits and then goes on
// with a run looks the session's entry up again and continues only with the very same object
// (pointer identity), while event handlers compare the registered run ID with their own.
// Plain storage without operations. Main thread only: the audio threads reach a run only through
// a NativeRecordingSink and the input's bounded sender.
struct LiveRecognitionContext {
    QUuid sessionID;
    QUuid runID;
    QDateTime startedAt;
    qint64 durationBeforeRun = 0; // the session's duration when the run started, milliseconds
    std::optional<QString> reservationID;
    QStringList lingleDictionaryAccountIDs;              // sorted, each once
    QHash<QString, QString> lingleDictionaryHashes;      // by account ID
    QList<LingleDictionaryWord> lingleProfileWords;
    VoxlaneSession session;                              // the run's working copy, newer than the file
    QList<InputConfiguration> inputs;                    // kept equal to the view model's inputs

    // Per input, by InputConfiguration::id.
    QHash<QUuid, std::shared_ptr<AudioCaptureSession>> captures;
    QHash<QUuid, std::shared_ptr<ACPRecognitionClient>> clients;
    QSet<QUuid> failedRecognitionInputs; // connection interrupted; never removed during the run
    QHash<QUuid, std::shared_ptr<BoundedACPAudioSender>> audioSenders;
    QHash<QUuid, std::shared_ptr<AudioTrackRecorder>> recorders;
    QHash<QUuid, TaskHandle> silentRecordingTasks;
    QHash<QUuid, QUuid> recordingIDsByInput;
    QHash<QUuid, qint64> sourceOffsets;              // milliseconds from startedAt to the client's creation
    QHash<QUuid, qint64> vocabularyRevisionsByInput; // missing counts as -1
    QHash<QUuid, QString> interimText;
    QHash<QUuid, QList<double>> waveforms;           // at most the last 160 levels per input
    QHash<QUuid, LiveWaveformSampler> waveformSamplers;
    QHash<QUuid, QDateTime> lastCaptureChunkAt;      // last chunk of real audio
    QHash<QUuid, CaptureRecoveryAllowance> captureRecoveryAllowances;
    QStringList echoCancellationFallbackMessages;

    TaskHandle captureHealthTask;
    QPointer<CreditHeartbeatTask> creditHeartbeatTask; // the running heartbeat, owned by UsageSettlement
    qint64 creditHeartbeatSequence = 0;
    std::optional<QString> creditAccessToken;
    bool isStopping = false; // never cleared
    TaskHandle finishTask;
};

// The one piece of a run the audio thread touches: the recorder that receives an input's captured
// audio, none until the capture start has made it. The reference is exchanged under the lock; the
// audio is appended after releasing it.
struct NativeRecordingSink {
    std::mutex lock; // guards recorder
    std::shared_ptr<AudioTrackRecorder> recorder;

    std::shared_ptr<AudioTrackRecorder> currentRecorder()
    {
        std::lock_guard guard(lock);
        return recorder;
    }
    void setRecorder(std::shared_ptr<AudioTrackRecorder> newRecorder)
    {
        std::lock_guard guard(lock);
        recorder = std::move(newRecorder);
    }
};

} // namespace voxlane

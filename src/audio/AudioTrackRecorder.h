#pragma once

#include "audio/AudioRecordingError.h"
#include "audio/AudioRecordingLocation.h"
#include "model/AudioRecording.h"
#include "audio/PcmBuffer.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

struct AudioRecordingSegmentationPolicy
{
    std::int64_t targetDurationMilliseconds = 900'000;    // 15 minutes
    std::int64_t maximumDurationMilliseconds = 1'200'000; // 20 minutes
    std::int64_t silenceDurationMilliseconds = 1'500;
};

struct AudioTrackRecordingResult
{
    std::int64_t durationMilliseconds = 0;
    std::int64_t waveformSampleCount = 0;
    QList<AudioRecordingSegment> segments;
};

// Records the audio of one input (or of an imported media file) into a sequence of segment files
// with a waveform file beside each. The codec is MPEG-4 AAC ("aac-lc"); when the AAC file cannot
// be opened, 16-bit linear PCM WAV ("linear-pcm") for a native capture format, or IMA-ADPCM WAV
// ("ima-adpcm") without one. A segment ends at the first block after the target duration that
// ends the policy's trailing silence, and at the latest at the maximum duration. Each file is
// written under its partial name and moved to its final name when its segment is finished; every
// finished segment is handed to segmentFinalizedHandler.
//
// Threads: the recorder writes on a thread of its own ("audio-recording"), which runs the
// handed-in work in order. A segment cut by the policy or on request is finished (its file closed
// and, for AAC, rewritten whole, its waveform file written, both renamed) on a second thread
// ("segment-finish", see RecordingSegmentFinisher) while the next segment is already written, so
// that a roll-over keeps no audio waiting in memory; finished segments are handed over in order,
// from the recorder's thread. The AAC files are made durable (for a power cut) on a third thread
// ("file-sync", see FileSyncWorker): the recorder's thread never waits for the disk to sync. The last segment is finished on the recorder's thread by finish. append and appendPCM16 may be called from any thread, including
// real-time audio threads: they copy the audio into a queue preallocated for five seconds of
// audio, under one short lock, and allocate nothing; they block only under back-pressure, when
// more than five seconds of audio wait (a disk that does not keep up). A live capture's AAC
// recording also copies each block, in the same call, into a ring in the user's runtime folder
// (UnwrittenAudio: its last eight seconds, each block with its place in the recording), so that what
// waits in the queue and in the encoder when the program is killed is not lost: the recovery at the
// next start adds it to the segment being written. The ring goes when the recording is finished or
// discarded.
// splitSegmentIfTargetReached may be called from any thread but the real-time ones (it hands over
// a small task). finish and discard wait for the
// recorder's thread and so must not be called from a real-time thread; called from a handler (on
// the recorder's own thread) they run at once. finishAsync hands the result to a function on the
// recorder's thread instead of waiting. Both handlers run on the recorder's thread. Finishing a
// finished recorder again gives the same outcome at once (the wait is only for the turn of the
// recorder's idle thread).
//
// Write errors: the first one stops the recording. The segments already cut are handed over, the
// segment being written is finished with what it holds (and handed to segmentFinalizedHandler),
// then writeErrorHandler receives the error at once; later audio is dropped, and finish reports
// the error again. A cut segment that cannot be finished is such an error too: it and the segment
// after it are removed, so that the segments handed over never leave a gap.
class AudioTrackRecorder
{
public:
    struct Options
    {
        QUuid recordingID;
        AudioRecordingLocation compressedBase; // "….m4a"
        AudioRecordingLocation fallbackBase;   // "….wav"
        AudioRecordingLocation waveformBase;   // "….waveform"
        // The capture format for recording native buffers (append); none for 16 kHz mono
        // samples (appendPCM16).
        std::optional<AudioFormat> nativeFormat;
        AudioRecordingSegmentationPolicy segmentationPolicy;
        // Waveform block length: live capture passes 100 (one byte per 100 ms of audio, however
        // long its chunks are, measured on that audio); none gives one byte per handed block with
        // the handed level (media import, whose blocks have a fixed length of their own).
        std::optional<int> waveformBlockMilliseconds;
        std::function<void(const AudioRecordingSegment &)> segmentFinalizedHandler;
        std::function<void(const AudioRecordingError &)> writeErrorHandler;
        // Runs before a segment's files are finished, on the thread that finishes them (tests
        // hold a roll-over up with it); none in the program.
        std::function<void(const AudioRecordingLocation &audio)> segmentFinishingHook;
        // Runs before each sync that makes a segment's AAC file durable, on the thread that syncs
        // (tests hold a slow disk's sync up with it); none in the program.
        std::function<void()> fileSyncHook;
    };

    // Opens the first segment. Fails with InvalidPCMBuffer for an unusable format, or with the
    // fallback writer's error when neither the AAC nor the fallback file can be opened.
    static AudioResult<std::unique_ptr<AudioTrackRecorder>> create(Options options);
    // Discards an unfinished recording (waiting for the recorder's thread), then stops the thread.
    ~AudioTrackRecorder();

    QUuid recordingID() const;
    QString relativePath() const;         // the first segment's audio file
    QString waveformRelativePath() const; // the first segment's waveform file
    QString codec() const;                // "aac-lc", "linear-pcm" or "ima-adpcm"
    std::int64_t bitRate() const;
    std::int64_t recordingSampleRate() const;
    AudioFormat pcmFormat() const;
    bool usesNativePCM() const;
    // The path the audio kept for a kill goes by (UnwrittenAudio, KeptCaptureRing); empty when
    // none is kept (an import, or its ring could not be made).
    QString keptAudioPath() const;

    // A buffer of the native format with its level (0...1). Ignored without a native format.
    // The level decides the silence that ends a segment; with a waveform block length, the
    // waveform bytes are measured on the audio itself, block by block, and the level is not used
    // for them.
    // `captureMark`: the capture's mark of the audio handed on through this buffer
    // (KeptCaptureRing), kept with it for the recovery after a kill; 0 for none.
    void append(const PcmBuffer &buffer, double level, std::uint64_t captureMark = 0);
    // Signed 16-bit mono samples with their level (0...1), used as append uses it.
    void appendPCM16(QByteArrayView pcm16, double level);
    // Starts a new segment when the current one has reached the target duration.
    void splitSegmentIfTargetReached();

    AudioResult<AudioTrackRecordingResult> finish();
    void finishAsync(std::function<void(AudioResult<AudioTrackRecordingResult>)> done);
    // Stops the recording and deletes the files of segments not yet handed to
    // segmentFinalizedHandler; segments already handed over stay.
    void discard();

    // Frames handed in and not yet written.
    std::int64_t queuedFrameCount() const;

    struct State;

private:
    explicit AudioTrackRecorder(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace voxlane

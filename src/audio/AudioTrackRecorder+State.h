#pragma once

// What a recorder shares with its thread, and that thread's work: AudioTrackRecorder.cpp makes it
// and answers the recorder's callers; AudioTrackRecorder+Writing.cpp writes the audio handed in;
// AudioTrackRecorder+Segments.cpp opens, rolls over and finishes the segment files, and finishes
// or discards the recording. Only those files include it.

#include "AudioTrackRecorder.h"

#include "audio/AudioRecordingQueue.h"
#include "audio/RecordingFileWriter.h"
#include "audio/RecordingSegmentFinisher.h"
#include "audio/UnwrittenAudio.h"
#include "audio/WaveformFile.h"
#include "model/AtomicFile.h"
#include "model/FolderDescriptor.h"
#include "model/ThreadName.h"
#include "platform/FileSyncWorker.h"
#include "platform/ThreadPriority.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace voxlane {

Q_DECLARE_LOGGING_CATEGORY(lcRecording)

struct AudioTrackRecorder::State
{
    // The folders the recording's files lie in, opened once at creation and held for the
    // recording's length, with the paths they were opened at. Every file is reached through them
    // ("/proc/self/fd/N/<name>"): the writers, the roll-overs' renames and the removals stay in
    // those folders even when the session folder's name is swapped for a link meanwhile. Declared
    // first, so that they close after everything that reaches a file through them.
    std::vector<std::pair<QString, FolderDescriptor>> heldFolders;

    // ---- fixed at creation ----
    QUuid recordingID;
    QString relativePath;
    QString waveformRelativePath;
    QString codec;
    std::int64_t bitRate = 0;
    std::int64_t recordingSampleRate = 0;
    AudioRecordingLocation compressedBase, fallbackBase, waveformBase;
    AudioRecordingSegmentationPolicy policy;
    std::function<void(const AudioRecordingSegment &)> segmentFinalizedHandler;
    std::function<void(const AudioRecordingError &)> writeErrorHandler;
    AudioFormat pcmFormat;
    bool usesNativePCM = false;

    // Makes the AAC files durable off the recorder's thread; made at creation, before everything
    // that holds a file it syncs, so that it ends last.
    std::unique_ptr<FileSyncWorker> syncWorker;
    // A live AAC recording's last seconds of audio, kept where a kill leaves them (see
    // UnwrittenAudio); made before the queue that copies into it, so that it ends after it.
    std::unique_ptr<UnwrittenAudio> unwritten;
    QString keptAudioPath; // what `unwritten` goes by; empty without it
    std::unique_ptr<AudioRecordingQueue> queue; // made at creation
    // Finishes segments beside the recorder's thread; made at creation, after the queue (which it
    // wakes), so that it ends first.
    std::unique_ptr<RecordingSegmentFinisher> finisher;
    RecordingSegmentFinisher::Hook segmentFinishingHook;

    // ---- touched only on the recorder's thread ----
    std::thread thread;
    std::thread::id threadID;
    std::unique_ptr<RecordingFileWriter> file; // the segment being written
    AudioRecordingLocation currentAudioLocation, currentWaveformLocation;
    bool segmentOpen = false;
    std::int64_t totalSampleCount = 0;
    std::int64_t segmentSampleCount = 0;
    std::int64_t segmentStartFrame = 0; // frames handed to the segments before this one
    qint64 fileMadeAt = 0; // the first file's, in steady-clock milliseconds
    bool heardAudio = false;
    bool raisedPriority = false; // the thread runs above ordinary work (see ThreadPriority)
    std::atomic<qint64> firstPushAt = 0; // set by the first append, on the audio thread
    std::int64_t consecutiveSilentSampleCount = 0;
    WaveformAccumulator waveform;
    QList<AudioRecordingSegment> finalizedSegments;
    std::int64_t finalizedFrameCount = 0; // the frames of finalizedSegments
    std::int64_t handedOverCount = 0;     // segments handed to the finisher or finished here
    bool lostSegment = false;             // a segment could not be finished
    QList<std::pair<AudioRecordingLocation, AudioRecordingLocation>> createdLocations;
    std::optional<AudioRecordingError> writeError;
    std::optional<AudioRecordingError> finishError; // the last segment could not be finished
    bool isFinished = false;

    // Holds the folder of `location` and points its paths through it; the reason when the folder
    // cannot be opened (missing, not a folder, a link, not the user's).
    struct FolderRefusal
    {
        QString reason;
        bool link = false; // a name on the way is a symbolic link
    };
    std::optional<FolderRefusal> holdFolderOf(AudioRecordingLocation &location);

    static void removeQuietly(const QString &path)
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    // On the steady clock, which every process on the machine shares.
    static qint64 steadyMilliseconds()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void postTask(std::function<void()> task) { queue->postTask(std::move(task)); }
    // The first audio is timed as the capture hands it in, not when this thread gets to it; reading
    // the steady clock neither blocks nor allocates.
    void noteAppend()
    {
        qint64 none = 0;
        if (firstPushAt.load(std::memory_order_relaxed) == 0)
            firstPushAt.compare_exchange_strong(none, steadyMilliseconds(), std::memory_order_relaxed);
    }

    // ---------------------------------------------------------------- the recorder's thread
    // (AudioTrackRecorder+Writing.cpp: the audio handed in; AudioTrackRecorder+Segments.cpp: the
    // segment files, their roll-overs and the recording's end)

    void run();
    void process(const AudioRecordingQueue::Entry &entry);
    void writeHeldWhenCaughtUp(const AudioRecordingQueue::Entry &entry);
    void writeNative(const AudioRecordingQueue::Entry &entry, const std::uint8_t *data);
    void writePcm16(const AudioRecordingQueue::Entry &entry, const std::uint8_t *data);
    void recordLevel(std::int64_t frames, double level);

    std::int64_t milliseconds(std::int64_t frames) const
    {
        return std::int64_t(std::floor(double(frames) * 1000.0 / pcmFormat.sampleRate));
    }

    AudioStatus evaluateSegmentation();
    void splitIfTargetReached();
    AudioStatus rotateSegment();
    UnfinishedRecordingSegment takeOpenSegment(bool salvage);
    void takeFinishedSegments();
    void lose(const AudioRecordingError &error);
    void handOverFinished(const FinishedRecordingSegment &outcome);
    void drainFinisher();
    AudioStatus finishOpenSegment(bool salvage);
    void reportSegment(const AudioRecordingSegment &segment);
    AudioStatus openWriter(const QString &path);
    AudioStatus startSegment();
    void removeCurrentSegmentFiles();
    void abandonWriters();
    void forgetUnwritten();
    void dropOpenSegment();
    void failWith(const AudioRecordingError &error);
    AudioResult<AudioTrackRecordingResult> finishOnQueue();
    void discardOnQueue();

    bool onRecorderThread() const { return std::this_thread::get_id() == threadID; }

    // Runs `work` on the recorder's thread and waits for it (or runs it at once there).
    template<class T> T runAndWait(std::function<T()> work)
    {
        if (onRecorderThread())
            return work();
        std::promise<T> promise;
        std::future<T> future = promise.get_future();
        postTask([&promise, &work] { promise.set_value(work()); });
        return future.get();
    }
};

} // namespace voxlane

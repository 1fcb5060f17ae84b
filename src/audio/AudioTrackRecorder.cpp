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

Q_LOGGING_CATEGORY(lcRecording, "jp.fernhill-studios.voxlane.audio-recording")

// AudioRecordingLocation

AudioRecordingLocation AudioRecordingLocation::inFolder(const QString &sessionFolder, const QString &relativePath)
{
    AudioRecordingLocation location;
    location.relativePath = relativePath;
    location.finalPath = QDir(sessionFolder).filePath(relativePath);
    const QFileInfo info(location.finalPath);
    location.partialPath = info.dir().filePath(info.completeBaseName() + QStringLiteral(".partial.") + info.suffix());
    return location;
}

AudioRecordingLocation AudioRecordingLocation::segment(std::int64_t k) const
{
    if (k < 2)
        return *this;
    const QString suffix = QStringLiteral("-%1").arg(k, 4, 10, QLatin1Char('0'));
    const QFileInfo finalInfo(finalPath);
    const QString stem = finalInfo.completeBaseName();
    const QString ext = finalInfo.suffix();
    const QString name = stem + suffix + QLatin1Char('.') + ext;
    AudioRecordingLocation location;
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    location.relativePath = slash >= 0 ? relativePath.left(slash + 1) + name : name;
    location.finalPath = finalInfo.dir().filePath(name);
    location.partialPath = finalInfo.dir().filePath(stem + suffix + QStringLiteral(".partial.") + ext);
    return location;
}

namespace {

void removeQuietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

// The audio kept for the recovery after a kill: more than the queue lets wait (five seconds) and
// what the encoder holds.
constexpr double kUnwrittenSeconds = 8.0;

// On the steady clock, which every process on the machine shares.
qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


// Opens the folder a location's files lie in: below its session folder one name at a time, none
// of them followed, a missing one made the user's alone; a location not made by inFolder at its
// folder's path.
FolderDescriptor::Opened openFolderOf(const AudioRecordingLocation &location)
{
    const QString suffix = u'/' + location.relativePath;
    if (!location.relativePath.isEmpty() && location.finalPath.endsWith(suffix)) {
        const QString sessionFolder = location.finalPath.chopped(suffix.size());
        return FolderDescriptor::openBelow(sessionFolder.isEmpty() ? QStringLiteral("/") : sessionFolder,
                                           QFileInfo(location.relativePath).path(), true);
    }
    return FolderDescriptor::open(QFileInfo(location.finalPath).path());
}

} // namespace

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
    std::optional<FolderRefusal> holdFolderOf(AudioRecordingLocation &location)
    {
        const QString folder = QFileInfo(location.finalPath).path();
        auto held = std::find_if(heldFolders.begin(), heldFolders.end(), [&](const auto &entry) { return entry.first == folder; });
        if (held == heldFolders.end()) {
            FolderDescriptor::Opened opened = openFolderOf(location);
            if (!opened.folder.isOpen()) {
                const bool link = opened.refusal == FolderDescriptor::Refusal::Link;
                return FolderRefusal{folder + QStringLiteral(": ") + (link ? QStringLiteral("a symbolic link") : opened.errorText), link};
            }
            heldFolders.emplace_back(folder, std::move(opened.folder));
            held = heldFolders.end() - 1;
        }
        const QString through = QStringLiteral("/proc/self/fd/%1/").arg(held->second.fd());
        location.finalPath = through + QFileInfo(location.finalPath).fileName();
        location.partialPath = through + QFileInfo(location.partialPath).fileName();
        return std::nullopt;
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

    void run()
    {
        setCurrentThreadName("audio-recording");
        // A capture's audio comes at its own pace and waits in the queue for this thread: the thread
        // keeps up when it is run as soon as the audio comes. An import's audio waits for it instead,
        // and would keep a raised thread busy for as long as the import takes.
        if (usesNativePCM)
            raisedPriority = raiseCurrentThreadPriority();
        queue->run([this](const AudioRecordingQueue::Entry &entry) { process(entry); });
    }

    void process(const AudioRecordingQueue::Entry &entry)
    {
        switch (entry.kind) {
        case AudioRecordingQueue::Kind::Task: entry.task(); break;
        case AudioRecordingQueue::Kind::Native: writeNative(entry, entry.data); break;
        case AudioRecordingQueue::Kind::Pcm16: writePcm16(entry, entry.data); break;
        }
        if (entry.kind != AudioRecordingQueue::Kind::Task)
            writeHeldWhenCaughtUp(entry);
        if (finisher->hasOutcome())
            takeFinishedSegments();
    }

    // Once no more audio waits in the queue (the entry being run is still counted there), the
    // packets the encoder has given are put into the file at once: a kill then loses only what
    // the encoder holds, not up to a tenth of a second more. Under load, when audio piles up
    // while this thread waits to run, the backlog is written in tenths of a second as before.
    void writeHeldWhenCaughtUp(const AudioRecordingQueue::Entry &entry)
    {
        if (!file || isFinished || writeError || queue->queuedFrameCount() > entry.frames)
            return;
        if (AudioStatus status = file->writeHeld(); !status.ok())
            failWith(status.error());
    }

    void writeNative(const AudioRecordingQueue::Entry &entry, const std::uint8_t *data)
    {
        if (isFinished || writeError)
            return;
        if (entry.formatMismatch) {
            failWith(AudioRecordingError::invalidPCMBuffer());
            return;
        }
        const std::uint8_t *planes[64] = {};
        const std::size_t planeBytes = std::size_t(entry.frames) * std::size_t(pcmFormat.bytesPerChannelBufferFrame());
        for (int i = 0; i < pcmFormat.channelBufferCount() && i < 64; ++i)
            planes[i] = data + std::size_t(i) * planeBytes;
        if (AudioStatus status = file ? file->writeNative(planes, entry.frames) : AudioStatus(); !status.ok()) {
            failWith(status.error());
            return;
        }
        waveform.addAudio(planes, pcmFormat, entry.frames);
        recordLevel(entry.frames, entry.level);
        if (AudioStatus status = evaluateSegmentation(); !status.ok())
            failWith(status.error());
    }

    void writePcm16(const AudioRecordingQueue::Entry &entry, const std::uint8_t *data)
    {
        if (isFinished || writeError)
            return;
        const auto *samples = reinterpret_cast<const std::int16_t *>(data);
        if (AudioStatus status = file ? file->writePcm16(samples, entry.frames) : AudioStatus(); !status.ok()) {
            failWith(status.error());
            return;
        }
        waveform.addPCM16(samples, entry.frames);
        recordLevel(entry.frames, entry.level);
        if (AudioStatus status = evaluateSegmentation(); !status.ok())
            failWith(status.error());
    }

    void recordLevel(std::int64_t frames, double level)
    {
        if (!heardAudio) {
            // One line per recording: how long its capture took to deliver audio after its file was made.
            heardAudio = true;
            const qint64 at = firstPushAt.load(std::memory_order_relaxed);
            qCInfo(lcRecording).noquote() << "recording" << relativePath << "first audio at steady" << at << "ms,"
                                          << at - fileMadeAt << "ms after its file was made;"
                                          << (raisedPriority ? "written at a raised priority" : "written at the ordinary priority");
        }
        totalSampleCount += frames;
        segmentSampleCount += frames;
        const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
        if (!waveform.hasFixedBlocks())
            waveform.add(frames, clamped);
        if (clamped < 0.025)
            consecutiveSilentSampleCount += frames;
        else
            consecutiveSilentSampleCount = 0;
    }

    std::int64_t milliseconds(std::int64_t frames) const
    {
        return std::int64_t(std::floor(double(frames) * 1000.0 / pcmFormat.sampleRate));
    }

    AudioStatus evaluateSegmentation()
    {
        const std::int64_t segmentTime = milliseconds(segmentSampleCount);
        const std::int64_t silentTime = milliseconds(consecutiveSilentSampleCount);
        if (segmentTime >= policy.maximumDurationMilliseconds
            || (segmentTime >= policy.targetDurationMilliseconds && silentTime >= policy.silenceDurationMilliseconds))
            return rotateSegment();
        return {};
    }

    void splitIfTargetReached()
    {
        if (isFinished || writeError)
            return;
        if (milliseconds(segmentSampleCount) >= policy.targetDurationMilliseconds) {
            if (AudioStatus status = rotateSegment(); !status.ok())
                failWith(status.error());
        }
    }

    // A roll-over: the segment is handed to the finisher and the next one opened at once, so that
    // the audio after the cut goes on reaching the disk while the segment before it is finished.
    AudioStatus rotateSegment()
    {
        if (segmentSampleCount < 1)
            return {};
        // The stream is closed here, so that the segment's last fragment is in its file before the
        // next audio comes; only completing the file waits for the finisher.
        const std::int64_t cut = segmentSampleCount;
        UnfinishedRecordingSegment segment = takeOpenSegment(false);
        segment.closeStream();
        finisher->hand(std::move(segment));
        // The segment's file now holds all its audio: the ring serves the next one once it is marked.
        if (unwritten)
            unwritten->markSegment(0, 0);
        segmentStartFrame += cut;
        return startSegment();
    }

    UnfinishedRecordingSegment takeOpenSegment(bool salvage)
    {
        UnfinishedRecordingSegment segment;
        segment.file = std::move(file);
        segment.audio = currentAudioLocation;
        segment.waveform = currentWaveformLocation;
        segment.waveformBytes = waveform.takeSegmentBytes();
        segment.frames = segmentSampleCount;
        segment.salvage = salvage;
        segmentOpen = false;
        ++handedOverCount;
        return segment;
    }

    // The outcomes of the finisher, in order: each finished segment is handed over; a segment that
    // could not be finished stops the recording, and the segments after it are dropped, so that the
    // segments handed over are always the recording's first ones without a gap.
    void takeFinishedSegments()
    {
        while (std::optional<AudioResult<FinishedRecordingSegment>> outcome = finisher->take()) {
            if (*outcome)
                handOverFinished(outcome->value());
            else
                lose(outcome->error());
        }
    }

    // A segment that could not be finished: the first one stops the recording.
    void lose(const AudioRecordingError &error)
    {
        const bool first = !lostSegment;
        lostSegment = true;
        if (first && !writeError)
            failWith(error);
        else
            qCWarning(lcRecording) << "could not finish the segment:" << error.description();
    }

    void handOverFinished(const FinishedRecordingSegment &outcome)
    {
        if (lostSegment) {
            for (const QString &path : {outcome.audio.finalPath, outcome.waveform.finalPath})
                removeQuietly(path);
            return;
        }
        totalSampleCount -= outcome.handedFrames - outcome.frames;
        finalizedFrameCount += outcome.frames;
        AudioRecordingSegment segment;
        segment.index = finalizedSegments.size();
        segment.relativePath = outcome.audio.relativePath;
        segment.waveformRelativePath = outcome.waveform.relativePath;
        segment.durationMilliseconds = milliseconds(outcome.frames);
        segment.startMilliseconds = milliseconds(finalizedFrameCount) - segment.durationMilliseconds;
        segment.waveformSampleCount = outcome.waveformSampleCount;
        segment.codec = codec;
        segment.bitRate = bitRate;
        reportSegment(segment);
    }

    // Waits for the segments handed to the finisher and hands them over.
    void drainFinisher()
    {
        finisher->waitUntilIdle();
        takeFinishedSegments();
    }

    // Finishes the open segment here, after those handed to the finisher.
    AudioStatus finishOpenSegment(bool salvage)
    {
        UnfinishedRecordingSegment open = takeOpenSegment(salvage);
        const AudioResult<FinishedRecordingSegment> outcome = RecordingSegmentFinisher::finish(open, segmentFinishingHook);
        if (!outcome)
            return outcome.error();
        handOverFinished(outcome.value());
        return {};
    }

    void reportSegment(const AudioRecordingSegment &segment)
    {
        finalizedSegments.append(segment);
        if (segmentFinalizedHandler)
            segmentFinalizedHandler(segment);
    }

    AudioStatus openWriter(const QString &path)
    {
        auto writer = RecordingFileWriter::open(codec, path, pcmFormat, bitRate, syncWorker.get());
        if (!writer)
            return writer.error();
        file = std::move(*writer);
        return {};
    }

    AudioStatus startSegment()
    {
        const std::int64_t k = handedOverCount + 1;
        const AudioRecordingLocation &audioBase = codec == aacLcCodec ? compressedBase : fallbackBase;
        const AudioRecordingLocation audio = audioBase.segment(k);
        const AudioRecordingLocation wave = waveformBase.segment(k);
        removeQuietly(audio.partialPath);
        removeQuietly(wave.partialPath);
        // Marked before the file is made: opening the writer takes a while under load (the file is
        // there, its header not yet), and the audio handed in meanwhile is this segment's. A kill in
        // that time leaves a file the recovery makes of the ring's audio alone.
        if (unwritten)
            unwritten->markSegment(k, segmentStartFrame);
        if (AudioStatus status = openWriter(audio.partialPath); !status.ok())
            return status;
        currentAudioLocation = audio;
        currentWaveformLocation = wave;
        createdLocations.append({audio, wave});
        segmentOpen = true;
        segmentSampleCount = 0;
        consecutiveSilentSampleCount = 0;
        waveform.takeSegmentBytes();
        return {};
    }

    void removeCurrentSegmentFiles()
    {
        removeQuietly(currentAudioLocation.partialPath);
        removeQuietly(currentWaveformLocation.partialPath);
    }

    void abandonWriters()
    {
        if (file)
            file->abandon();
        file.reset();
    }

    // The recording's files are finished or gone: nothing is left for a recovery to add.
    void forgetUnwritten()
    {
        if (!unwritten)
            return;
        queue->keepHandedAudioIn(nullptr);
        unwritten->remove();
    }

    void dropOpenSegment()
    {
        segmentOpen = false;
        abandonWriters();
        removeCurrentSegmentFiles();
    }

    // The first write error: the segments handed to the finisher are handed over, then the segment
    // being written is finished with what it holds and handed over, then the error is reported.
    // Later audio is dropped.
    void failWith(const AudioRecordingError &error)
    {
        if (writeError)
            return;
        writeError = error;
        qCWarning(lcRecording) << "recording" << recordingID << "stopped:" << error.description();
        drainFinisher();
        if (segmentOpen) {
            if (segmentSampleCount >= 1 && !lostSegment) {
                if (const AudioStatus finished = finishOpenSegment(true); !finished)
                    qCWarning(lcRecording) << "could not finish the segment:" << finished.error().description();
            } else {
                // Nothing recorded, or a segment before it was lost: it cannot be listed in order.
                dropOpenSegment();
            }
        }
        if (writeErrorHandler)
            writeErrorHandler(error);
    }

    AudioResult<AudioTrackRecordingResult> finishOnQueue()
    {
        if (!isFinished)
            drainFinisher(); // a handler may finish the recording meanwhile
        if (!isFinished) {
            isFinished = true;
            if (writeError) {
                forgetUnwritten(); // the error finished what the segment held
                return AudioRecordingError::writeFailed(writeError->description());
            }
            if (segmentOpen) {
                if (segmentSampleCount < 1) {
                    dropOpenSegment();
                } else if (const AudioStatus finished = finishOpenSegment(false); !finished) {
                    finishError = finished.error();
                    return finished.error();
                }
            }
            forgetUnwritten();
        } else if (writeError) {
            return AudioRecordingError::writeFailed(writeError->description());
        } else if (finishError) {
            return *finishError; // a later finish reports it again
        }
        AudioTrackRecordingResult result;
        result.durationMilliseconds = milliseconds(totalSampleCount);
        for (const AudioRecordingSegment &segment : finalizedSegments)
            result.waveformSampleCount += segment.waveformSampleCount;
        result.segments = finalizedSegments;
        return result;
    }

    void discardOnQueue()
    {
        // Segments cut before the discard are handed over as they would have been.
        if (!isFinished)
            drainFinisher();
        isFinished = true;
        segmentOpen = false;
        abandonWriters();
        forgetUnwritten();
        // Files of segments already handed over belong to the session now and stay.
        for (qsizetype i = finalizedSegments.size(); i < createdLocations.size(); ++i) {
            const auto &[audio, wave] = createdLocations.at(i);
            removeQuietly(audio.partialPath);
            removeQuietly(audio.finalPath);
            removeQuietly(wave.partialPath);
            removeQuietly(wave.finalPath);
        }
    }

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

AudioTrackRecorder::AudioTrackRecorder(std::shared_ptr<State> state) : m_state(std::move(state)) {}

AudioResult<std::unique_ptr<AudioTrackRecorder>> AudioTrackRecorder::create(Options options)
{
    auto state = std::make_shared<State>();
    State &s = *state;
    s.recordingID = options.recordingID;
    s.compressedBase = options.compressedBase;
    s.fallbackBase = options.fallbackBase;
    s.waveformBase = options.waveformBase;
    s.policy = options.segmentationPolicy;
    s.segmentFinalizedHandler = std::move(options.segmentFinalizedHandler);
    s.writeErrorHandler = std::move(options.writeErrorHandler);
    s.usesNativePCM = options.nativeFormat.has_value();
    s.pcmFormat = options.nativeFormat.value_or(AudioFormat::float32(16000, 1));
    if (!s.pcmFormat.isValid() || s.pcmFormat.channelCount > 64 || s.pcmFormat.sampleRate > 1e6)
        return AudioRecordingError::invalidPCMBuffer();
    s.recordingSampleRate = std::llround(s.pcmFormat.sampleRate);
    // The queue: five seconds of audio twice over, so that wrapping never blocks the backlog.
    const std::int64_t backlogLimitFrames = std::max<std::int64_t>(1, std::int64_t(s.pcmFormat.sampleRate * 5));
    const std::size_t frameBytes = std::size_t(std::max(s.pcmFormat.bytesPerSample() * s.pcmFormat.channelCount, 2));
    s.queue = std::make_unique<AudioRecordingQueue>(std::size_t(backlogLimitFrames) * frameBytes * 2 + 65536, backlogLimitFrames);
    // The finisher's outcomes are taken after each entry the recorder's thread runs; an empty task
    // gives it a turn when no audio comes.
    s.segmentFinishingHook = std::move(options.segmentFinishingHook);
    s.syncWorker = std::make_unique<FileSyncWorker>(std::move(options.fileSyncHook));
    s.finisher = std::make_unique<RecordingSegmentFinisher>([queue = s.queue.get()] { queue->postTask([] {}); },
                                                            s.segmentFinishingHook);

    const std::int64_t blockMs = options.waveformBlockMilliseconds.value_or(0);
    s.waveform = blockMs > 0 ? WaveformAccumulator(s.recordingSampleRate, blockMs,
                                                   s.policy.maximumDurationMilliseconds / blockMs + 64)
                             : WaveformAccumulator();

    // Every file of the recording is reached through its folder as opened now. A folder that is
    // (or lies behind) a link is refused outright: nothing of the recording goes there, nor to the
    // fallback beside it.
    const QString compressedRecordingPath = s.compressedBase.finalPath; // before it is reached through its folder
    const std::optional<State::FolderRefusal> compressedFolder = s.holdFolderOf(s.compressedBase);
    if (compressedFolder && compressedFolder->link)
        return AudioRecordingError::fileSystem(compressedFolder->reason);
    const std::optional<QString> compressedFolderError =
        compressedFolder ? std::optional(compressedFolder->reason) : std::nullopt;
    const std::optional<State::FolderRefusal> fallbackFolder = s.holdFolderOf(s.fallbackBase);
    if (fallbackFolder && fallbackFolder->link)
        return AudioRecordingError::fileSystem(fallbackFolder->reason);
    if (const std::optional<State::FolderRefusal> waveformFolder = s.holdFolderOf(s.waveformBase))
        return AudioRecordingError::fileSystem(waveformFolder->reason);

    // The codec: AAC when its file can be opened, else the fallback of the format.
    if (!compressedFolderError)
        removeQuietly(s.compressedBase.partialPath);
    s.fileMadeAt = steadyMilliseconds();
    s.codec = QString(aacLcCodec);
    s.bitRate = s.usesNativePCM ? (s.pcmFormat.channelCount >= 2 ? 192000 : 128000) : 32000;
    if (AudioStatus aacError = compressedFolderError ? AudioStatus(AudioRecordingError::fileSystem(*compressedFolderError))
                                                     : s.openWriter(s.compressedBase.partialPath);
        !aacError.ok()) {
        qCInfo(lcRecording) << "AAC file could not be opened; recording" << s.recordingID << "falls back:"
                            << aacError.error().description();
        if (fallbackFolder)
            return AudioRecordingError::fileSystem(fallbackFolder->reason);
        if (!compressedFolderError)
            removeQuietly(s.compressedBase.partialPath);
        removeQuietly(s.fallbackBase.partialPath);
        if (s.usesNativePCM) {
            s.codec = QString(linearPcmCodec);
            s.bitRate = s.recordingSampleRate * s.pcmFormat.channelCount * 16;
        } else {
            s.codec = QString(imaAdpcmCodec);
            s.bitRate = 65000;
        }
        if (AudioStatus status = s.openWriter(s.fallbackBase.partialPath); !status.ok())
            return status.error();
        s.currentAudioLocation = s.fallbackBase;
    } else {
        s.currentAudioLocation = s.compressedBase;
    }
    // A live capture's audio waits in the queue and the encoder before it reaches the file: its
    // last seconds are kept beside, for the recovery after a kill. (An import is read again.)
    if (s.usesNativePCM && s.codec == aacLcCodec) {
        s.unwritten = UnwrittenAudio::create(compressedRecordingPath, s.pcmFormat, kUnwrittenSeconds);
        if (s.unwritten)
            s.queue->keepHandedAudioIn(s.unwritten.get());
    }
    s.relativePath = s.currentAudioLocation.relativePath;
    s.currentWaveformLocation = s.waveformBase;
    s.waveformRelativePath = s.waveformBase.relativePath;
    s.createdLocations.append({s.currentAudioLocation, s.waveformBase});
    s.segmentOpen = true;

    // The thread holds the state too, so that a recorder released on its own thread can let the
    // thread finish by itself.
    std::promise<void> started;
    std::future<void> isStarted = started.get_future();
    s.thread = std::thread([state, &started] {
        state->threadID = std::this_thread::get_id();
        started.set_value();
        state->run();
    });
    isStarted.wait();
    return std::unique_ptr<AudioTrackRecorder>(new AudioTrackRecorder(std::move(state)));
}

AudioTrackRecorder::~AudioTrackRecorder()
{
    State &s = *m_state;
    if (s.onRecorderThread()) {
        // Released from a handler: the queue cannot be waited for from here. Discard now; the
        // thread ends by itself once the queue is empty (it holds the state).
        if (!s.isFinished)
            s.discardOnQueue();
        s.queue->stop();
        s.thread.detach();
        return;
    }
    std::shared_ptr<State> state = m_state;
    state->postTask([state] {
        if (!state->isFinished)
            state->discardOnQueue();
    });
    s.queue->stop();
    s.thread.join();
}

QUuid AudioTrackRecorder::recordingID() const { return m_state->recordingID; }
QString AudioTrackRecorder::relativePath() const { return m_state->relativePath; }
QString AudioTrackRecorder::waveformRelativePath() const { return m_state->waveformRelativePath; }
QString AudioTrackRecorder::codec() const { return m_state->codec; }
std::int64_t AudioTrackRecorder::bitRate() const { return m_state->bitRate; }
std::int64_t AudioTrackRecorder::recordingSampleRate() const { return m_state->recordingSampleRate; }
AudioFormat AudioTrackRecorder::pcmFormat() const { return m_state->pcmFormat; }
bool AudioTrackRecorder::usesNativePCM() const { return m_state->usesNativePCM; }

void AudioTrackRecorder::append(const PcmBuffer &buffer, double level)
{
    State &s = *m_state;
    if (!s.usesNativePCM || buffer.isNull() || buffer.frameLength() == 0)
        return;
    const bool mismatch = buffer.format() != s.pcmFormat;
    const std::size_t planeBytes = buffer.channelByteSize();
    std::array<const std::uint8_t *, 64> planes{};
    for (int i = 0; i < buffer.channelBufferCount() && i < 64; ++i)
        planes[std::size_t(i)] = buffer.channelBytes(i);
    s.noteAppend();
    s.queue->push(AudioRecordingQueue::Kind::Native, buffer.frameLength(), level, mismatch, planes.data(),
                  mismatch ? 0 : buffer.channelBufferCount(), planeBytes);
}

void AudioTrackRecorder::appendPCM16(QByteArrayView pcm16, double level)
{
    if (pcm16.size() < 2)
        return;
    const std::size_t frames = std::size_t(pcm16.size()) / 2;
    const std::uint8_t *samples = reinterpret_cast<const std::uint8_t *>(pcm16.data());
    m_state->noteAppend();
    m_state->queue->push(AudioRecordingQueue::Kind::Pcm16, std::int64_t(frames), level, false, &samples, 1, frames * 2);
}

void AudioTrackRecorder::splitSegmentIfTargetReached()
{
    std::shared_ptr<State> state = m_state;
    state->postTask([state] { state->splitIfTargetReached(); });
}

AudioResult<AudioTrackRecordingResult> AudioTrackRecorder::finish()
{
    State *s = m_state.get();
    return s->runAndWait<AudioResult<AudioTrackRecordingResult>>([s] { return s->finishOnQueue(); });
}

void AudioTrackRecorder::finishAsync(std::function<void(AudioResult<AudioTrackRecordingResult>)> done)
{
    std::shared_ptr<State> state = m_state;
    state->postTask([state, done = std::move(done)] {
        AudioResult<AudioTrackRecordingResult> result = state->finishOnQueue();
        if (done)
            done(std::move(result));
    });
}

void AudioTrackRecorder::discard()
{
    State *s = m_state.get();
    s->runAndWait<int>([s] {
        s->discardOnQueue();
        return 0;
    });
}

std::int64_t AudioTrackRecorder::queuedFrameCount() const
{
    return m_state->queue->queuedFrameCount();
}

} // namespace voxlane

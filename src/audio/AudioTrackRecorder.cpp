#include "AudioTrackRecorder.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/LinearPcmWavWriter.h"
#include "audio/WaveformFile.h"
#include "model/AtomicFile.h"
#include "platform/AacFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <pthread.h>

#include <algorithm>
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

constexpr std::size_t kEntryCapacity = 8192;
constexpr std::size_t kAlignment = 16;

ConverterStreamFormat converterFormat(const AudioFormat &format)
{
    ConverterStreamFormat::Sample sample = ConverterStreamFormat::Sample::Float32;
    switch (format.sampleFormat) {
    case SampleFormat::Float32: sample = ConverterStreamFormat::Sample::Float32; break;
    case SampleFormat::Float64: sample = ConverterStreamFormat::Sample::Float64; break;
    case SampleFormat::Int16: sample = ConverterStreamFormat::Sample::Int16; break;
    case SampleFormat::Int32: sample = ConverterStreamFormat::Sample::Int32; break;
    }
    return {sample, int(std::lround(format.sampleRate)), format.channelCount, !format.interleaved && format.channelCount > 1};
}

void removeQuietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

struct AudioTrackRecorder::State
{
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
    std::int64_t backlogLimitFrames = 1;

    // ---- the queue: guarded by queueMutex ----
    struct Entry
    {
        enum class Kind { Native, Pcm16, Task } kind = Kind::Task;
        std::int64_t frames = 0;
        double level = 0;
        bool formatMismatch = false;
        std::size_t offset = 0;   // of the data in `ring`
        std::size_t length = 0;   // data bytes
        std::size_t consumed = 0; // ring bytes freed with this entry (data and padding before it)
        std::unique_ptr<std::uint8_t[]> heapData; // a block too large for the ring
        std::function<void()> task;
    };
    mutable std::mutex queueMutex; // guards everything in this group
    std::condition_variable workAvailable;
    std::condition_variable workDone;
    std::vector<Entry> entries; // circular, kEntryCapacity
    std::size_t entryHead = 0;  // next to process
    std::size_t entryCount = 0;
    std::unique_ptr<std::uint8_t[]> ring;
    std::size_t ringCapacity = 0;
    std::size_t ringWrite = 0;
    std::size_t ringRead = 0;
    std::size_t ringUsed = 0;
    std::int64_t queuedFrameCount = 0; // the backlog (frames handed in, not yet processed)
    bool stopping = false;

    // ---- touched only on the recorder's thread ----
    std::thread thread;
    std::thread::id threadID;
    std::unique_ptr<AacFileWriter> aacFile;
    std::unique_ptr<LinearPcmWavWriter> linearFile;
    std::unique_ptr<IMAADPCMWaveWriter> fallbackWriter;
    AudioRecordingLocation currentAudioLocation, currentWaveformLocation;
    bool segmentOpen = false;
    std::int64_t totalSampleCount = 0;
    std::int64_t segmentSampleCount = 0;
    std::int64_t consecutiveSilentSampleCount = 0;
    WaveformAccumulator waveform;
    QList<AudioRecordingSegment> finalizedSegments;
    QList<std::pair<AudioRecordingLocation, AudioRecordingLocation>> createdLocations;
    std::optional<AudioRecordingError> writeError;
    bool isFinished = false;
    PcmBuffer floatScratch; // appendPCM16 into a float file

    // ---------------------------------------------------------------- producer side

    // Reserves `bytes` of contiguous ring space (aligned). Caller holds queueMutex.
    bool reserve(std::size_t bytes, std::size_t &offset, std::size_t &consumed)
    {
        const std::size_t size = (bytes + kAlignment - 1) / kAlignment * kAlignment;
        if (ringUsed == 0)
            ringWrite = ringRead = 0;
        if (size > ringCapacity)
            return false;
        const bool wrapped = ringUsed > 0 && ringWrite <= ringRead;
        if (!wrapped) {
            if (ringCapacity - ringWrite >= size) {
                offset = ringWrite;
                consumed = size;
            } else if (ringRead >= size) {
                offset = 0;
                consumed = (ringCapacity - ringWrite) + size;
            } else {
                return false;
            }
        } else {
            if (ringRead - ringWrite < size)
                return false;
            offset = ringWrite;
            consumed = size;
        }
        ringWrite = offset + size;
        ringUsed += consumed;
        return true;
    }

    // Hands one piece of work to the queue; `fill` copies the data into the given memory.
    template<class Fill>
    void push(Entry::Kind kind, std::int64_t frames, double level, bool mismatch, std::size_t bytes, Fill &&fill,
              std::function<void()> task = {})
    {
        std::unique_lock lock(queueMutex);
        for (;;) {
            const bool backlogAllows = frames == 0 || queuedFrameCount == 0 || queuedFrameCount + frames <= backlogLimitFrames;
            if (backlogAllows && entryCount < kEntryCapacity) {
                Entry &entry = entries[(entryHead + entryCount) % kEntryCapacity];
                std::size_t offset = 0, consumed = 0;
                bool placed = bytes == 0 || reserve(bytes, offset, consumed);
                if (!placed && entryCount == 0) {
                    // A single block is always accepted into an empty backlog, whatever its size.
                    entry.heapData.reset(new std::uint8_t[bytes]);
                    placed = true;
                }
                if (placed) {
                    entry.kind = kind;
                    entry.frames = frames;
                    entry.level = level;
                    entry.formatMismatch = mismatch;
                    entry.offset = offset;
                    entry.length = bytes;
                    entry.consumed = consumed;
                    entry.task = std::move(task);
                    if (bytes > 0)
                        fill(entry.heapData ? entry.heapData.get() : ring.get() + offset);
                    ++entryCount;
                    queuedFrameCount += frames;
                    workAvailable.notify_one();
                    return;
                }
            }
            // Back-pressure: wait until the recorder has run everything handed to it.
            workDone.wait(lock, [this] { return entryCount == 0; });
        }
    }

    void postTask(std::function<void()> task)
    {
        push(Entry::Kind::Task, 0, 0, false, 0, [](std::uint8_t *) {}, std::move(task));
    }

    // ---------------------------------------------------------------- the recorder's thread

    void run()
    {
        pthread_setname_np(pthread_self(), "audio-recording");
        for (;;) {
            Entry *entry = nullptr;
            {
                std::unique_lock lock(queueMutex);
                workAvailable.wait(lock, [this] { return entryCount > 0 || stopping; });
                if (entryCount == 0)
                    return; // stopping, and nothing left
                entry = &entries[entryHead];
            }
            // The entry and its data stay put until it is released below.
            process(*entry);
            {
                std::lock_guard lock(queueMutex);
                if (entry->heapData)
                    entry->heapData.reset();
                else if (entry->length > 0) {
                    ringRead = entry->offset + (entry->length + kAlignment - 1) / kAlignment * kAlignment;
                    ringUsed -= entry->consumed;
                }
                entry->task = nullptr;
                queuedFrameCount = std::max<std::int64_t>(0, queuedFrameCount - entry->frames);
                entryHead = (entryHead + 1) % kEntryCapacity;
                --entryCount;
            }
            workDone.notify_all();
        }
    }

    void process(Entry &entry)
    {
        const std::uint8_t *data = entry.heapData ? entry.heapData.get() : ring.get() + entry.offset;
        switch (entry.kind) {
        case Entry::Kind::Task: entry.task(); break;
        case Entry::Kind::Native: writeNative(entry, data); break;
        case Entry::Kind::Pcm16: writePcm16(entry, data); break;
        }
    }

    void writeNative(const Entry &entry, const std::uint8_t *data)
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
        if (AudioStatus error = writeAudioFile(planes, entry.frames)) {
            failWith(*error);
            return;
        }
        waveform.addAudio(planes, pcmFormat, entry.frames);
        recordLevel(entry.frames, entry.level);
        if (AudioStatus error = evaluateSegmentation())
            failWith(*error);
    }

    void writePcm16(const Entry &entry, const std::uint8_t *data)
    {
        if (isFinished || writeError)
            return;
        const auto *samples = reinterpret_cast<const std::int16_t *>(data);
        if (aacFile || linearFile) {
            if (pcmFormat.sampleFormat != SampleFormat::Float32 || entry.frames > 0xFFFFFFFF) {
                failWith(AudioRecordingError::invalidPCMBuffer());
                return;
            }
            if (floatScratch.isNull() || floatScratch.frameCapacity() < entry.frames)
                floatScratch = PcmBuffer::make(pcmFormat, std::uint32_t(std::max<std::int64_t>(entry.frames, 4096)));
            if (floatScratch.isNull()) {
                failWith(AudioRecordingError::invalidPCMBuffer());
                return;
            }
            floatScratch.setFrameLength(std::uint32_t(entry.frames));
            for (int c = 0; c < floatScratch.channelBufferCount(); ++c)
                std::memset(floatScratch.channelBytes(c), 0, floatScratch.channelByteSize());
            auto *first = floatScratch.channel<float>(0);
            const int stride = pcmFormat.interleaved ? pcmFormat.channelCount : 1;
            for (std::int64_t i = 0; i < entry.frames; ++i)
                first[i * stride] = float(samples[i]) * (1.0f / 32768.0f);
            const std::uint8_t *planes[64] = {};
            for (int i = 0; i < floatScratch.channelBufferCount() && i < 64; ++i)
                planes[i] = floatScratch.channelBytes(i);
            if (AudioStatus error = writeAudioFile(planes, entry.frames)) {
                failWith(*error);
                return;
            }
        } else if (fallbackWriter) {
            if (AudioStatus error = fallbackWriter->append(samples, std::size_t(entry.frames))) {
                failWith(*error);
                return;
            }
        }
        waveform.addPCM16(samples, entry.frames);
        recordLevel(entry.frames, entry.level);
        if (AudioStatus error = evaluateSegmentation())
            failWith(*error);
    }

    AudioStatus writeAudioFile(const std::uint8_t *const *planes, std::int64_t frames)
    {
        if (aacFile) {
            QString message;
            if (!aacFile->write(planes, int(frames), &message))
                return AudioRecordingError::fileSystem(message);
        } else if (linearFile) {
            return linearFile->write(planes, std::uint32_t(frames));
        }
        return std::nullopt;
    }

    void recordLevel(std::int64_t frames, double level)
    {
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
        return std::nullopt;
    }

    void splitIfTargetReached()
    {
        if (isFinished || writeError)
            return;
        if (milliseconds(segmentSampleCount) >= policy.targetDurationMilliseconds) {
            if (AudioStatus error = rotateSegment())
                failWith(*error);
        }
    }

    AudioStatus rotateSegment()
    {
        if (segmentSampleCount < 1)
            return std::nullopt;
        AudioResult<AudioRecordingSegment> segment = finalizeSegment();
        if (!segment)
            return segment.error();
        reportSegment(*segment);
        if (isFinished) // the handler finished or discarded the recording
            return std::nullopt;
        return startSegment();
    }

    void reportSegment(const AudioRecordingSegment &segment)
    {
        finalizedSegments.append(segment);
        if (segmentFinalizedHandler)
            segmentFinalizedHandler(segment);
    }

    AudioStatus openWriter(const QString &path)
    {
        if (codec == aacLcCodec) {
            QString message;
            // Room for the index of the longest segment (and then some), so that a full disk still
            // leaves a finished file.
            const std::int64_t indexRoomFrames =
                std::max<std::int64_t>(policy.maximumDurationMilliseconds, 0) * recordingSampleRate / 1000
                + 10 * recordingSampleRate;
            aacFile = AacFileWriter::open(path, converterFormat(pcmFormat), int(bitRate), &message, indexRoomFrames);
            if (!aacFile)
                return AudioRecordingError::fileSystem(message);
        } else if (codec == linearPcmCodec) {
            auto writer = LinearPcmWavWriter::create(path, pcmFormat);
            if (!writer)
                return writer.error();
            linearFile = std::move(*writer);
        } else {
            auto writer = IMAADPCMWaveWriter::create(path);
            if (!writer)
                return writer.error();
            fallbackWriter = std::move(*writer);
        }
        return std::nullopt;
    }

    AudioStatus startSegment()
    {
        const std::int64_t k = finalizedSegments.size() + 1;
        const AudioRecordingLocation &audioBase = codec == aacLcCodec ? compressedBase : fallbackBase;
        const AudioRecordingLocation audio = audioBase.segment(k);
        const AudioRecordingLocation wave = waveformBase.segment(k);
        removeQuietly(audio.partialPath);
        removeQuietly(wave.partialPath);
        if (AudioStatus error = openWriter(audio.partialPath))
            return error;
        currentAudioLocation = audio;
        currentWaveformLocation = wave;
        createdLocations.append({audio, wave});
        segmentOpen = true;
        segmentSampleCount = 0;
        consecutiveSilentSampleCount = 0;
        waveform.takeSegmentBytes();
        return std::nullopt;
    }

    void removeCurrentSegmentFiles(bool finals)
    {
        removeQuietly(currentAudioLocation.partialPath);
        removeQuietly(currentWaveformLocation.partialPath);
        if (finals) {
            removeQuietly(currentAudioLocation.finalPath);
            removeQuietly(currentWaveformLocation.finalPath);
        }
    }

    void abandonWriters()
    {
        if (aacFile)
            aacFile->abandon();
        if (linearFile)
            linearFile->abandon();
        if (fallbackWriter)
            fallbackWriter->abandon();
        aacFile.reset();
        linearFile.reset();
        fallbackWriter.reset();
    }

    // Finishes the segment being written. `salvage` (after a write error): an IMA-ADPCM file that
    // cannot take its last block keeps the blocks it has, an AAC file the packets it has, and the
    // segment is as long as they are.
    AudioResult<AudioRecordingSegment> finalizeSegment(bool salvage = false)
    {
        segmentOpen = false;
        std::int64_t frames = segmentSampleCount;
        // Finish and close the audio file.
        AudioStatus closeError;
        if (aacFile) {
            QString message;
            if (!aacFile->finish(&message)) {
                closeError = AudioRecordingError::fileSystem(message);
            } else if (aacFile->hadWriteError()) {
                // Finished with the packets that reached the file.
                if (!salvage)
                    qCWarning(lcRecording) << "recording" << recordingID << "lost its last audio:" << message;
                frames = std::min<std::int64_t>(frames, aacFile->writtenFrameCount());
            }
        } else if (linearFile) {
            closeError = linearFile->finish();
        } else if (fallbackWriter) {
            closeError = fallbackWriter->close();
            if (closeError && salvage && !fallbackWriter->closeWithWrittenBlocks()) {
                closeError.reset();
                frames = std::min<std::int64_t>(frames, fallbackWriter->totalSampleCount());
            }
        }
        if (closeError) {
            abandonWriters();
            removeCurrentSegmentFiles(false);
            waveform.takeSegmentBytes();
            return AudioRecordingError::writeFailed(closeError->description());
        }
        aacFile.reset();
        linearFile.reset();
        fallbackWriter.reset();

        QByteArray waveformBytes = waveform.takeSegmentBytes();
        if (frames < segmentSampleCount) {
            // Only part of the segment reached the file: keep the waveform of that part.
            if (frames < 1) {
                removeCurrentSegmentFiles(false);
                return AudioRecordingError::writeFailed(QStringLiteral("no audio was written"));
            }
            const std::int64_t kept = (std::int64_t(waveformBytes.size()) * frames + segmentSampleCount - 1) / segmentSampleCount;
            waveformBytes.truncate(qsizetype(kept));
            totalSampleCount -= segmentSampleCount - frames;
            segmentSampleCount = frames;
        }
        QString failure = writeFileAtomically(currentWaveformLocation.partialPath, waveformBytes);
        if (failure.isEmpty()) {
            removeQuietly(currentAudioLocation.finalPath);
            removeQuietly(currentWaveformLocation.finalPath);
            if (!QFile::rename(currentAudioLocation.partialPath, currentAudioLocation.finalPath))
                failure = QStringLiteral("%1 → %2").arg(currentAudioLocation.partialPath, currentAudioLocation.finalPath);
            else if (!QFile::rename(currentWaveformLocation.partialPath, currentWaveformLocation.finalPath))
                failure = QStringLiteral("%1 → %2").arg(currentWaveformLocation.partialPath, currentWaveformLocation.finalPath);
        }
        if (!failure.isEmpty()) {
            removeCurrentSegmentFiles(true);
            return AudioRecordingError::writeFailed(failure);
        }

        AudioRecordingSegment segment;
        segment.index = finalizedSegments.size();
        segment.relativePath = currentAudioLocation.relativePath;
        segment.waveformRelativePath = currentWaveformLocation.relativePath;
        segment.durationMilliseconds = milliseconds(segmentSampleCount);
        segment.startMilliseconds = milliseconds(totalSampleCount) - segment.durationMilliseconds;
        segment.waveformSampleCount = waveformBytes.size();
        segment.codec = codec;
        segment.bitRate = bitRate;
        return segment;
    }

    // The first write error: the segment being written is finished with what it holds and handed
    // over, then the error is reported. Later audio is dropped.
    void failWith(const AudioRecordingError &error)
    {
        if (writeError)
            return;
        writeError = error;
        qCWarning(lcRecording) << "recording" << recordingID << "stopped:" << error.description();
        if (segmentOpen) {
            if (segmentSampleCount >= 1) {
                AudioResult<AudioRecordingSegment> segment = finalizeSegment(true);
                if (segment)
                    reportSegment(*segment);
                else
                    qCWarning(lcRecording) << "could not finish the segment:" << segment.error().description();
            } else {
                segmentOpen = false;
                abandonWriters();
                removeCurrentSegmentFiles(false);
            }
        }
        if (writeErrorHandler)
            writeErrorHandler(error);
    }

    AudioResult<AudioTrackRecordingResult> finishOnQueue()
    {
        if (!isFinished) {
            isFinished = true;
            if (writeError)
                return AudioRecordingError::writeFailed(writeError->description());
            if (segmentOpen) {
                if (segmentSampleCount < 1) {
                    segmentOpen = false;
                    abandonWriters();
                    removeCurrentSegmentFiles(false);
                } else {
                    AudioResult<AudioRecordingSegment> segment = finalizeSegment();
                    if (!segment)
                        return segment.error();
                    reportSegment(*segment);
                }
            }
        } else if (writeError) {
            return AudioRecordingError::writeFailed(writeError->description());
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
        isFinished = true;
        segmentOpen = false;
        abandonWriters();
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
    s.backlogLimitFrames = std::max<std::int64_t>(1, std::int64_t(s.pcmFormat.sampleRate * 5));

    // The queue: five seconds of audio twice over, so that wrapping never blocks the backlog.
    const std::size_t frameBytes = std::size_t(std::max(s.pcmFormat.bytesPerSample() * s.pcmFormat.channelCount, 2));
    s.ringCapacity = std::size_t(s.backlogLimitFrames) * frameBytes * 2 + 65536;
    s.ring.reset(new std::uint8_t[s.ringCapacity]);
    s.entries.resize(kEntryCapacity);

    const std::int64_t blockMs = options.waveformBlockMilliseconds.value_or(0);
    s.waveform = blockMs > 0 ? WaveformAccumulator(s.recordingSampleRate, blockMs,
                                                   s.policy.maximumDurationMilliseconds / blockMs + 64)
                             : WaveformAccumulator();

    // The codec: AAC when its file can be opened, else the fallback of the format.
    removeQuietly(s.compressedBase.partialPath);
    s.codec = QString(aacLcCodec);
    s.bitRate = s.usesNativePCM ? (s.pcmFormat.channelCount >= 2 ? 192000 : 128000) : 32000;
    if (AudioStatus aacError = s.openWriter(s.compressedBase.partialPath)) {
        qCInfo(lcRecording) << "AAC file could not be opened; recording" << s.recordingID << "falls back:"
                            << aacError->description();
        removeQuietly(s.compressedBase.partialPath);
        removeQuietly(s.fallbackBase.partialPath);
        if (s.usesNativePCM) {
            s.codec = QString(linearPcmCodec);
            s.bitRate = s.recordingSampleRate * s.pcmFormat.channelCount * 16;
        } else {
            s.codec = QString(imaAdpcmCodec);
            s.bitRate = 65000;
        }
        if (AudioStatus error = s.openWriter(s.fallbackBase.partialPath))
            return *error;
        s.currentAudioLocation = s.fallbackBase;
    } else {
        s.currentAudioLocation = s.compressedBase;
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
        {
            std::lock_guard lock(s.queueMutex);
            s.stopping = true;
        }
        s.workAvailable.notify_all();
        s.thread.detach();
        return;
    }
    std::shared_ptr<State> state = m_state;
    state->postTask([state] {
        if (!state->isFinished)
            state->discardOnQueue();
    });
    {
        std::lock_guard lock(s.queueMutex);
        s.stopping = true;
    }
    s.workAvailable.notify_all();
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
    const std::size_t bytes = mismatch ? 0 : planeBytes * std::size_t(buffer.channelBufferCount());
    s.push(State::Entry::Kind::Native, buffer.frameLength(), level, mismatch, bytes, [&](std::uint8_t *destination) {
        for (int i = 0; i < buffer.channelBufferCount(); ++i)
            std::memcpy(destination + std::size_t(i) * planeBytes, buffer.channelBytes(i), planeBytes);
    });
}

void AudioTrackRecorder::appendPCM16(QByteArrayView pcm16, double level)
{
    if (pcm16.size() < 2)
        return;
    const std::size_t frames = std::size_t(pcm16.size()) / 2;
    m_state->push(State::Entry::Kind::Pcm16, std::int64_t(frames), level, false, frames * 2,
                  [&](std::uint8_t *destination) { std::memcpy(destination, pcm16.data(), frames * 2); });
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
    std::lock_guard lock(m_state->queueMutex);
    return m_state->queuedFrameCount;
}

} // namespace voxlane

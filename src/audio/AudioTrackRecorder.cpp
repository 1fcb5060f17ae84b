#include "AudioTrackRecorder+State.h"

#include <QFileInfo>

namespace voxlane {

Q_LOGGING_CATEGORY(lcRecording, "jp.fernhill-studios.voxlane.audio-recording")

namespace {

// The audio kept for the recovery after a kill: more than the queue lets wait (five seconds) and
// what the encoder holds.
constexpr double kUnwrittenSeconds = 8.0;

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

std::optional<AudioTrackRecorder::State::FolderRefusal>
AudioTrackRecorder::State::holdFolderOf(AudioRecordingLocation &location)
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
    // Before they are reached through their folders.
    const QString compressedRecordingPath = s.compressedBase.finalPath;
    const QString fallbackRecordingPath = s.fallbackBase.finalPath;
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
        State::removeQuietly(s.compressedBase.partialPath);
    s.fileMadeAt = State::steadyMilliseconds();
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
            State::removeQuietly(s.compressedBase.partialPath);
        State::removeQuietly(s.fallbackBase.partialPath);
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
    // A live capture's audio waits in the queue and the encoder (or the WAV writer's file buffer)
    // before it reaches the file: its last seconds are kept beside, for the recovery after a kill.
    // (An import is read again.)
    if (s.usesNativePCM) {
        const QString keptPath = s.codec == aacLcCodec ? compressedRecordingPath : fallbackRecordingPath;
        s.unwritten = UnwrittenAudio::create(keptPath, s.pcmFormat, kUnwrittenSeconds);
        if (s.unwritten) {
            s.queue->keepHandedAudioIn(s.unwritten.get());
            s.keptAudioPath = keptPath;
        }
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
QString AudioTrackRecorder::keptAudioPath() const { return m_state->keptAudioPath; }

void AudioTrackRecorder::append(const PcmBuffer &buffer, double level, std::uint64_t captureMark)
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
                  mismatch ? 0 : buffer.channelBufferCount(), planeBytes, captureMark);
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

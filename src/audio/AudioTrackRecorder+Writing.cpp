#include "AudioTrackRecorder+State.h"

namespace voxlane {

// The recorder's thread: the audio handed in, written to the open segment and measured.

void AudioTrackRecorder::State::run()
{
    setCurrentThreadName("audio-recording");
    // A capture's audio comes at its own pace and waits in the queue for this thread: the thread
    // keeps up when it is run as soon as the audio comes. An import's audio waits for it instead,
    // and would keep a raised thread busy for as long as the import takes.
    if (usesNativePCM)
        raisedPriority = raiseCurrentThreadPriority();
    queue->run([this](const AudioRecordingQueue::Entry &entry) { process(entry); });
}

void AudioTrackRecorder::State::process(const AudioRecordingQueue::Entry &entry)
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
void AudioTrackRecorder::State::writeHeldWhenCaughtUp(const AudioRecordingQueue::Entry &entry)
{
    if (!file || isFinished || writeError || queue->queuedFrameCount() > entry.frames)
        return;
    if (AudioStatus status = file->writeHeld(); !status.ok())
        failWith(status.error());
}

void AudioTrackRecorder::State::writeNative(const AudioRecordingQueue::Entry &entry, const std::uint8_t *data)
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

void AudioTrackRecorder::State::writePcm16(const AudioRecordingQueue::Entry &entry, const std::uint8_t *data)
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

void AudioTrackRecorder::State::recordLevel(std::int64_t frames, double level)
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

AudioStatus AudioTrackRecorder::State::evaluateSegmentation()
{
    const std::int64_t segmentTime = milliseconds(segmentSampleCount);
    const std::int64_t silentTime = milliseconds(consecutiveSilentSampleCount);
    if (segmentTime >= policy.maximumDurationMilliseconds
        || (segmentTime >= policy.targetDurationMilliseconds && silentTime >= policy.silenceDurationMilliseconds))
        return rotateSegment();
    return {};
}

void AudioTrackRecorder::State::splitIfTargetReached()
{
    if (isFinished || writeError)
        return;
    if (milliseconds(segmentSampleCount) >= policy.targetDurationMilliseconds) {
        if (AudioStatus status = rotateSegment(); !status.ok())
            failWith(status.error());
    }
}

} // namespace voxlane

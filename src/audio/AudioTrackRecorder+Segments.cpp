#include "AudioTrackRecorder+State.h"

namespace voxlane {

// The recorder's thread: the segment files, their roll-overs, and the recording's end.

// A roll-over: the segment is handed to the finisher and the next one opened at once, so that
// the audio after the cut goes on reaching the disk while the segment before it is finished.
AudioStatus AudioTrackRecorder::State::rotateSegment()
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

UnfinishedRecordingSegment AudioTrackRecorder::State::takeOpenSegment(bool salvage)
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
void AudioTrackRecorder::State::takeFinishedSegments()
{
    while (std::optional<AudioResult<FinishedRecordingSegment>> outcome = finisher->take()) {
        if (*outcome)
            handOverFinished(outcome->value());
        else
            lose(outcome->error());
    }
}

// A segment that could not be finished: the first one stops the recording.
void AudioTrackRecorder::State::lose(const AudioRecordingError &error)
{
    const bool first = !lostSegment;
    lostSegment = true;
    if (first && !writeError)
        failWith(error);
    else
        qCWarning(lcRecording) << "could not finish the segment:" << error.description();
}

void AudioTrackRecorder::State::handOverFinished(const FinishedRecordingSegment &outcome)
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
void AudioTrackRecorder::State::drainFinisher()
{
    finisher->waitUntilIdle();
    takeFinishedSegments();
}

// Finishes the open segment here, after those handed to the finisher.
AudioStatus AudioTrackRecorder::State::finishOpenSegment(bool salvage)
{
    UnfinishedRecordingSegment open = takeOpenSegment(salvage);
    const AudioResult<FinishedRecordingSegment> outcome = RecordingSegmentFinisher::finish(open, segmentFinishingHook);
    if (!outcome)
        return outcome.error();
    handOverFinished(outcome.value());
    return {};
}

void AudioTrackRecorder::State::reportSegment(const AudioRecordingSegment &segment)
{
    finalizedSegments.append(segment);
    if (segmentFinalizedHandler)
        segmentFinalizedHandler(segment);
}

AudioStatus AudioTrackRecorder::State::openWriter(const QString &path)
{
    auto writer = RecordingFileWriter::open(codec, path, pcmFormat, bitRate, syncWorker.get());
    if (!writer)
        return writer.error();
    file = std::move(*writer);
    return {};
}

AudioStatus AudioTrackRecorder::State::startSegment()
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

void AudioTrackRecorder::State::removeCurrentSegmentFiles()
{
    removeQuietly(currentAudioLocation.partialPath);
    removeQuietly(currentWaveformLocation.partialPath);
}

void AudioTrackRecorder::State::abandonWriters()
{
    if (file)
        file->abandon();
    file.reset();
}

// The recording's files are finished or gone: nothing is left for a recovery to add.
void AudioTrackRecorder::State::forgetUnwritten()
{
    if (!unwritten)
        return;
    queue->keepHandedAudioIn(nullptr);
    unwritten->remove();
}

void AudioTrackRecorder::State::dropOpenSegment()
{
    segmentOpen = false;
    abandonWriters();
    removeCurrentSegmentFiles();
}

// The first write error: the segments handed to the finisher are handed over, then the segment
// being written is finished with what it holds and handed over, then the error is reported.
// Later audio is dropped.
void AudioTrackRecorder::State::failWith(const AudioRecordingError &error)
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

AudioResult<AudioTrackRecordingResult> AudioTrackRecorder::State::finishOnQueue()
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

void AudioTrackRecorder::State::discardOnQueue()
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

} // namespace voxlane

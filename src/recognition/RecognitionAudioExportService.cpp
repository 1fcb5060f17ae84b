/*
 * Turns the requested range of a recording into upload files, one for each segment that overlaps
 * the range. prepareRecognitionAudio() creates the job folder and removes it if exportParts()
 * fails. For each segment the source is streamed as PCM pieces, cut and scaled by trimAndScale(),
 * collected in a WAV file and replaced by a FLAC file when the transcoder delivers one. Three time
 * bases meet here: the range is on the session timeline, segment starts count from the recording's
 * start, and piece positions count from the segment's start.
 */
#include "RecognitionAudioExportService.h"

#include "audio/MediaPCMStreamingService.h"
#include "model/SessionStore.h"

#include <QFileInfo>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {

// 16000 samples a second make 16 per millisecond, and at 2 bytes each 32 bytes; the 5000 ms piece
// below is thus 160000 bytes of PCM.
constexpr qint64 kSamplesPerMillisecond = 16;
constexpr qint64 kBytesPerMillisecond = 32;
constexpr std::int64_t kPieceMilliseconds = 5000;

// Pads to four digits: 7 gives "0007.wav". Longer numbers are not cut.
QString segmentFileName(qint64 number, const QString &extension)
{
    return QStringLiteral("%1.%2").arg(number, 4, 10, QLatin1Char('0')).arg(extension);
}

} // namespace

Result<RecognitionAudioSegmentWriter, FileRecognitionFailure> RecognitionAudioSegmentWriter::create(const QString &path)
{
    auto created = LinearPcmWavWriter::create(path, AudioFormat::pcm16kMono(), LinearPcmWavWriter::Unfinished::Removed);
    if (!created)
        return FileRecognitionFailure::other(created.error().description());
    return RecognitionAudioSegmentWriter(std::move(created).value());
}

// Returns the length of all audio appended so far, in whole milliseconds rounded down: 48000 bytes
// give 1500.
Result<qint64, FileRecognitionFailure> RecognitionAudioSegmentWriter::append(QByteArrayView pcm16)
{
    // An odd count would split a 16-bit sample and put everything appended later one byte out of
    // step.
    if (pcm16.size() % 2 != 0)
        return ACPAsyncRecognitionError::invalidResponse(ACPAsyncRecognitionError::oddSampleBoundaryText);
    // Checked ahead of write() so that the caller gets audioTooLarge with the size the data would
    // have reached, not just a description. A closed writer is left to write() to answer.
    const std::uint64_t total = m_writer->dataByteCount() + std::uint64_t(pcm16.size());
    if (!m_writer->isClosed() && total > LinearPcmWavWriter::maximumDataByteCount)
        return ACPAsyncRecognitionError::audioTooLarge(qint64(total));
    if (auto written = m_writer->write(pcm16); !written)
        return FileRecognitionFailure::other(written.error().description());
    m_byteCount += pcm16.size();
    return m_byteCount / kBytesPerMillisecond;
}

Result<void, FileRecognitionFailure> RecognitionAudioSegmentWriter::finish()
{
    if (auto finished = m_writer->finish(); !finished)
        return FileRecognitionFailure::other(finished.error().description());
    return {};
}

QByteArray RecognitionAudioExportService::trimAndScale(QByteArrayView piece, qint64 pieceStart, qint64 rangeStart,
                                                       qint64 rangeEnd, double gain)
{
    const qint64 sampleCount = piece.size() / 2;
    if (rangeEnd < pieceStart)
        return {};
    // For a piece of 80000 samples starting at 10000 ms and a range from 12000 to 13000 ms, first
    // is 32000 and end is 48000, so 16000 samples remain.
    const qint64 first = std::clamp<qint64>((rangeStart - pieceStart) * kSamplesPerMillisecond, 0, sampleCount);
    const qint64 end = std::min<qint64>((rangeEnd - pieceStart) * kSamplesPerMillisecond, sampleCount);
    // Also catches an empty piece and one that lies wholly before the range, where both bounds
    // equal sampleCount.
    if (first >= end)
        return {};
    // A NaN or infinite gain leaves the sound as it is, a negative one mutes it, and anything
    // above 4 counts as 4.
    double factor = gain;
    if (!std::isfinite(factor))
        factor = 1;
    else if (factor < 0)
        factor = 0;
    else
        factor = std::min(factor, 4.0);

    // A copy of its own, because the loop writes into it while the piece is only a view of another
    // buffer.
    QByteArray out(piece.data() + first * 2, (end - first) * 2);
    if (factor == 1)
        return out;
    char *bytes = out.data();
    for (qint64 index = 0; index < end - first; ++index) {
        const auto sample = qFromLittleEndian<qint16>(bytes + index * 2);
        // Without the clamp a loud sample would leave the 16-bit range: 20000 at gain 2 is 40000
        // and becomes 32767.
        const double scaled = std::clamp(std::round(double(sample) * factor), -32768.0, 32767.0);
        qToLittleEndian<qint16>(qint16(scaled), bytes + index * 2);
    }
    return out;
}

FileRecognitionResult<QList<PreparedRecognitionAudio>> RecognitionAudioExportService::prepareRecognitionAudio(
    const QUuid &sessionID, SessionStore &store, const QUuid &jobID, const AudioRecording &recording,
    qint64 rangeStartMilliseconds, qint64 rangeEndMilliseconds, double gain, const ProgressHandler &progress,
    std::stop_token stop) const
{
    const auto folder = m_workFolder.createJobFolder(jobID);
    if (!folder.ok())
        return folder.error();
    auto result = exportParts(folder.value(), sessionID, store, jobID, recording, rangeStartMilliseconds,
                              rangeEndMilliseconds, gain, progress, stop);
    // Parts already made go with the folder: a failed export leaves nothing behind.
    if (!result.ok())
        m_workFolder.removeJobFolder(jobID);
    return result;
}

FileRecognitionResult<QList<PreparedRecognitionAudio>> RecognitionAudioExportService::exportParts(
    const QString &folder, const QUuid &sessionID, SessionStore &store, const QUuid &jobID,
    const AudioRecording &recording, qint64 rangeStart, qint64 rangeEnd, double gain, const ProgressHandler &progress,
    std::stop_token stop) const
{
    // Sorted as a copy, since the recording is const. The order decides the part numbers and the
    // order of the returned list.
    QList<AudioRecordingSegment> segments = recording.segments;
    std::stable_sort(segments.begin(), segments.end(),
                     [](const AudioRecordingSegment &a, const AudioRecordingSegment &b) { return a.index < b.index; });
    // A recording without segments is treated as one segment spanning all of it, so the loop below
    // needs no special case.
    if (segments.isEmpty()) {
        AudioRecordingSegment whole;
        whole.index = 0;
        whole.relativePath = recording.relativePath;
        whole.waveformRelativePath = recording.waveformRelativePath.value_or(QString());
        whole.startMilliseconds = 0;
        whole.durationMilliseconds = recording.durationMilliseconds;
        whole.waveformSampleCount = recording.waveformSampleCount;
        whole.codec = recording.codec;
        whole.bitRate = recording.bitRate;
        segments.append(whole);
    }
    const QString jobText = jobID.toString(QUuid::WithoutBraces).toUpper();
    const auto report = [&](qint64 milliseconds) {
        if (progress)
            progress(milliseconds);
    };

    QList<PreparedRecognitionAudio> parts;
    qint64 number = 0;
    for (const AudioRecordingSegment &segment : std::as_const(segments)) {
        // Counted before the overlap check, so a skipped segment uses up its number: if only the
        // third one overlaps, its file is 0003 and its contentID ends in "-3".
        ++number;
        if (stop.stop_requested())
            return FileRecognitionFailure::cancelled();
        // Moves the segment onto the session timeline: a start of 60000 ms in a recording placed
        // at 5000 ms becomes 65000.
        const qint64 segmentStart = segment.startMilliseconds + recording.timelineOffsetMilliseconds;
        const qint64 segmentEnd = segmentStart + segment.durationMilliseconds;
        const qint64 partStart = std::max(segmentStart, rangeStart);
        const qint64 partEnd = std::min(segmentEnd, rangeEnd);
        // A segment that merely touches the range, ending exactly where it starts, adds no part.
        if (partStart >= partEnd)
            continue;

        const QString source = store.audioFileURL(sessionID, segment.relativePath);
        auto created = RecognitionAudioSegmentWriter::create(folder + QLatin1Char('/') + segmentFileName(number, QStringLiteral("wav")));
        if (!created)
            return created.error();
        RecognitionAudioSegmentWriter &writer = created.value();

        // Keeps the reason why the callback stopped the stream, since returning false carries
        // none. It is therefore looked at before the stream's own status.
        std::optional<FileRecognitionFailure> pieceFailure;
        const MediaImportStatus streamed = MediaPCMStreamingService().streamPCM(
            source, kPieceMilliseconds,
            [&](QByteArrayView pcm, std::int64_t position) {
                if (stop.stop_requested()) {
                    pieceFailure = FileRecognitionFailure::cancelled();
                    return false;
                }
                const QByteArray trimmed = trimAndScale(pcm, segmentStart + position, rangeStart, rangeEnd, gain);
                // An empty result does not end the stream, because a later piece may still reach
                // into the range.
                if (trimmed.isEmpty())
                    return true;
                const auto written = writer.append(trimmed);
                if (!written) {
                    pieceFailure = written.error();
                    return false;
                }
                // Progress is in recording time, without the timeline offset, and never passes the
                // recording's length.
                report(std::min(segment.startMilliseconds + written.value(), recording.durationMilliseconds));
                return true;
            },
            stop);
        if (pieceFailure)
            return *pieceFailure;
        if (!streamed.ok()) {
            if (streamed.error().isCancellation())
                return FileRecognitionFailure::cancelled();
            return FileRecognitionFailure::other(streamed.error().description());
        }
        if (stop.stop_requested())
            return FileRecognitionFailure::cancelled();
        // The range is matched against the segment's stated duration, so the source may still hold
        // no samples there.
        if (writer.byteCount() == 0)
            return ACPAsyncRecognitionError::invalidResponse(ACPAsyncRecognitionError::emptyAudioText);
        // The WAV has to be complete before the transcoder reads it.
        if (auto finished = writer.finish(); !finished)
            return finished.error();

        const QString wavPath = writer.path();
        const QString flacPath = folder + QLatin1Char('/') + segmentFileName(number, QStringLiteral("flac"));
        const FFmpegFlacTranscoder::Outcome transcoded = m_transcoder.transcodeIfAvailable(wavPath, flacPath, stop);
        if (transcoded.cancelled)
            return FileRecognitionFailure::cancelled();
        PreparedRecognitionAudio part;
        // Without a FLAC file the WAV itself becomes the part; with one, the WAV is deleted and no
        // longer takes up space in the job folder.
        if (transcoded.flacPath) {
            part.url = *transcoded.flacPath;
            part.mimeType = QStringLiteral("audio/flac");
            QFile::remove(wavPath);
        } else {
            part.url = wavPath;
            part.mimeType = QString::fromLatin1(RecognitionAudioSegmentWriter::mimeType);
        }
        if (stop.stop_requested())
            return FileRecognitionFailure::cancelled();
        const QFileInfo info(part.url);
        if (!info.exists())
            return FileRecognitionFailure::other(part.url + QStringLiteral(": ファイルがありません。"));
        // Measured on the file that will be uploaded, so a WAV above the limit can still pass once
        // it is compressed.
        if (info.size() > maximumPartByteCount)
            return ACPAsyncRecognitionError::audioTooLarge(info.size());
        part.timelineOffsetMilliseconds = partStart;
        // Taken from the overlap, not from the bytes written, so it stays the same when the source
        // ends early.
        part.durationMilliseconds = partEnd - partStart;
        part.contentID = jobText + QLatin1Char('-') + QString::number(number);
        parts.append(part);
        report(std::min(segment.startMilliseconds + segment.durationMilliseconds, recording.durationMilliseconds));
    }
    // Reports the full length even if the last segments were skipped. When no segment overlaps the
    // range, the result is an empty list, not a failure.
    report(recording.durationMilliseconds);
    // A stop requested during the last report still counts as a cancellation, and the caller then
    // removes the folder.
    if (stop.stop_requested())
        return FileRecognitionFailure::cancelled();
    return parts;
}

} // namespace voxlane

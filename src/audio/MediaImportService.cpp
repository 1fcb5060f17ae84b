/*
 * Imports a media file by pulling converted PCM chunks from the reader, cutting them into 50 ms
 * blocks and passing each block with its level to a recorder that writes on its own thread. The
 * file is opened first, then the run folder is made, then the recorder; from there on an error
 * goes through one cleanup lambda. The recorder reports finished segments into a mutex-guarded
 * list that the import thread reads only to delete files. After the recorder has finished, its
 * results and the file's details are copied into the returned description.
 */
#include "MediaImportService.h"

#include "audio/AudioTrackRecorder.h"
#include "audio/PCMAssetReader.h"
#include "model/FolderDescriptor.h"
#include "model/PrivateFiles.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace voxlane {

Q_LOGGING_CATEGORY(lcMediaImport, "jp.fernhill-studios.voxlane.media-import")

namespace {

constexpr QLatin1StringView kImportedMediaColor{"8B5CF6"};
constexpr qsizetype kSamplesPerMillisecond = 16; // of the 16 kHz audio the recorder takes

// The nominal duration in whole milliseconds, when it is a usable number.
std::optional<std::int64_t> nominalMilliseconds(const std::optional<double> &seconds)
{
    // A missing, infinite, NaN or negative duration counts as unknown; the import then runs
    // without progress fractions and without reserving space for the waveform.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return std::nullopt;
    const double milliseconds = std::trunc(*seconds * 1000.0);
    // Checked while still a double, because casting a value outside the 64-bit range is undefined.
    // Half the maximum also leaves room for later additions.
    if (milliseconds >= double(std::numeric_limits<std::int64_t>::max() / 2))
        return std::nullopt;
    return std::int64_t(milliseconds);
}

// The files the recorder finished and handed over (on its own thread), so that a failed import
// can remove them too.
struct FinishedSegments
{
    std::mutex mutex; // guards paths
    QStringList paths;
};

void removeRecordingFiles(AudioTrackRecorder &recorder, FinishedSegments &finished, const QString &sessionFolder,
                          const QString &runFolder)
{
    // Called before the mutex is taken, so that a segment handler running on the recorder's thread
    // in the meantime can still add its paths to the list.
    recorder.discard();
    std::lock_guard lock(finished.mutex);
    for (const QString &relativePath : std::as_const(finished.paths))
        QFile::remove(QDir(sessionFolder).filePath(relativePath));
    // The run's folder is new to this import: gone once it is empty again.
    QDir(sessionFolder).rmdir(runFolder);
}

} // namespace

double MediaImportService::waveformLevel(QByteArrayView pcm16)
{
    const qsizetype count = pcm16.size() / 2;
    if (count < 1)
        return 0;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(pcm16.data());
    double sumOfSquares = 0;
    double peak = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // The low byte comes first whatever the machine's byte order: bytes 00 80 give 0x8000,
        // which is -32768 and scales to -1.0.
        const auto sample = std::int16_t(std::uint16_t(bytes[2 * i]) | std::uint16_t(bytes[2 * i + 1]) << 8);
        const double x = double(sample) / 32768.0;
        sumOfSquares += x * x;
        peak = std::max(peak, std::abs(x));
    }
    const double rms = std::sqrt(sumOfSquares / double(count));
    // Loudness normally decides, while the peak keeps short clicks visible. A steady 0.25 gives
    // max(0.8, 0.1125) = 0.8; one full-scale sample among 800 zeros or so has an RMS near 0.035,
    // so the peak term wins with 0.45.
    return std::min(1.0, std::max(rms * 3.2, peak * 0.45));
}

Result<MediaImportResult, MediaImportError>
MediaImportService::importMedia(const QString &filePath, SessionStore &store, const QUuid &sessionID,
                                const QUuid &inputID, const QDateTime &recognitionStartedAt,
                                const ProgressHandler &progress, std::stop_token stop) const
{
    // The file and its audio. Opening it before anything is written means that a file without
    // audio, or no media at all, leaves nothing behind.
    auto opened = PCMAssetReader::open(filePath);
    if (!opened.ok())
        return opened.error();
    PCMAssetReader &reader = opened.value();
    const bool isVideo = reader.hasVideo();
    const std::optional<std::int64_t> nominal = nominalMilliseconds(reader.durationSeconds());

    const QUuid recordingID = QUuid::createUuid();
    const QUuid runID = QUuid::createUuid();
    const QString runFolder = QStringLiteral("audio/") + formatStoredUuid(runID);
    const QString inputName = formatStoredUuid(inputID);
    const QString sessionFolder = store.rootDirectory() + u'/' + formatStoredUuid(sessionID);

    // The three locations: compressed audio, fallback audio, waveform.
    QList<AudioRecordingLocation> locations;
    for (const QLatin1StringView extension : {QLatin1StringView("m4a"), QLatin1StringView("wav"), QLatin1StringView("waveform")}) {
        // The session is loaded only to see whether that succeeds; if it does not, the import ends
        // before this round touches the folders.
        if (store.requiresAccount()) {
            const auto session = store.loadSession(sessionID);
            if (!session)
                return MediaImportError::other(session.error().errorDescription());
        }
        const AudioRecordingLocation location =
            AudioRecordingLocation::inFolder(sessionFolder, runFolder + u'/' + inputName + u'.' + extension);
        // The store's folder by its path; the session's and those below it one name at a time,
        // never through a link.
        if (!makePrivateFolderPath(store.rootDirectory())
            || !FolderDescriptor::openBelow(sessionFolder, runFolder, true).folder.isOpen())
            return MediaImportError::other(QStringLiteral("フォルダを作成できません: ") + sessionFolder + u'/' + runFolder);
        locations.append(location);
    }

    // Shared with the handler, which holds its own reference, so the list stays valid for as long
    // as either side needs it.
    auto finished = std::make_shared<FinishedSegments>();
    AudioTrackRecorder::Options options;
    options.recordingID = recordingID;
    options.compressedBase = locations[0];
    options.fallbackBase = locations[1];
    options.waveformBase = locations[2];
    options.segmentationPolicy = {900'000, 1'200'000, 1'500};
    options.segmentFinalizedHandler = [finished](const AudioRecordingSegment &segment) {
        std::lock_guard lock(finished->mutex);
        finished->paths << segment.relativePath << segment.waveformRelativePath;
    };
    auto created = AudioTrackRecorder::create(std::move(options));
    if (!created) {
        // There is no recorder to discard at this point, so the fail lambda below does not apply.
        // rmdir removes the folder only if it is empty.
        QDir(sessionFolder).rmdir(runFolder);
        return MediaImportError::other(created.error().description());
    }
    AudioTrackRecorder &recorder = **created;
    // Error returns from here on must go through this lambda; a plain return would leave the
    // recorder's files in the session folder.
    auto fail = [&](const MediaImportError &error) -> Result<MediaImportResult, MediaImportError> {
        qCInfo(lcMediaImport) << "import of" << filePath << "ended:" << error.description();
        removeRecordingFiles(recorder, *finished, sessionFolder, runFolder);
        return error;
    };

    QList<double> waveform;
    // One level per 50 ms plus two spare for a short last block and rounding: 10,000 ms reserves
    // 202. The cap of 4,194,304 entries keeps a wildly wrong duration in the file from reserving
    // huge amounts of memory.
    if (nominal)
        waveform.reserve(qsizetype(std::min<std::int64_t>(*nominal / 50 + 2, 1 << 22)));
    QByteArray pending;
    // Less than one block is left over between chunks, so this holds the remainder plus a full
    // chunk of 16-bit mono samples.
    pending.reserve(kBlockBytes + PCMAssetReader::kChunkFrames * 2);
    std::int64_t processedBytes = 0;
    // The duration is a divisor below, so it must be at least 1 ms.
    const bool reportsProgress = nominal && *nominal >= 1;

    for (;;) {
        auto chunk = reader.convertChunk();
        if (!chunk.ok())
            return fail(chunk.error());
        const std::optional<QByteArray> &bytes = chunk.value();
        // An empty optional is the regular end of the audio, distinct from the error handled
        // above.
        if (!bytes)
            break;
        if (stop.stop_requested())
            return fail(MediaImportError::cancelled());
        pending.append(*bytes);
        qsizetype offset = 0;
        // The offset moves through the buffer and the used bytes are removed once afterwards:
        // 4,000 pending bytes give two blocks and leave 800 for the next chunk.
        while (pending.size() - offset >= kBlockBytes) {
            const QByteArrayView block = QByteArrayView(pending).sliced(offset, kBlockBytes);
            const double level = waveformLevel(block);
            recorder.appendPCM16(block, level); // waits while more than 5 s are queued
            waveform.append(level);
            processedBytes += kBlockBytes;
            if (reportsProgress && progress)
                progress(std::min(double(processedBytes) / 32.0 / double(*nominal), 0.99));
            offset += kBlockBytes;
        }
        if (offset > 0)
            pending.remove(0, offset);
    }
    // An odd last byte is half a sample and cannot be recorded.
    if (pending.size() % 2 != 0)
        pending.chop(1);
    // Not a millisecond of audio came out of the file (a header without data, a few samples): no
    // recording, as for a file without an audio track.
    if (processedBytes + pending.size() < 2 * kSamplesPerMillisecond)
        return fail(MediaImportError::noAudioTrack());
    // The remainder is shorter than a block but still gets its own level, computed over the
    // samples it has.
    if (!pending.isEmpty()) {
        const double level = waveformLevel(pending);
        recorder.appendPCM16(pending, level);
        waveform.append(level);
    }

    // Finishing comes before the recorder's paths, codec and bit rate are read below, since those
    // depend on which kind of file it ended up writing.
    auto recorded = recorder.finish();
    if (!recorded)
        return fail(MediaImportError::other(recorded.error().description()));
    if (progress)
        progress(1.0);

    const QFileInfo file(filePath);
    MediaImportResult result;
    result.source.id = QUuid::createUuid();
    result.source.kind = isVideo ? ExternalMediaKind::video : ExternalMediaKind::audio;
    result.source.displayName = file.fileName();
    result.source.originalAbsolutePath = file.absoluteFilePath();
    // No security-scoped bookmarks here: the absolute path is how the file is found again.
    result.source.durationMilliseconds = recorded->durationMilliseconds;
    // The file may have vanished during the import; its size and modification time are then left
    // at their defaults.
    if (file.exists()) {
        result.source.fileSize = file.size();
        const QDateTime modified = file.lastModified().toUTC();
        if (modified.isValid())
            result.source.modifiedAt = modified;
    }
    result.source.isAvailable = true;

    AudioRecording &recording = result.recording;
    recording.id = recordingID;
    recording.recognitionRunID = runID;
    recording.inputID = inputID;
    recording.recognitionStartedAt = recognitionStartedAt;
    recording.relativePath = recorder.relativePath();
    recording.waveformRelativePath = recorder.waveformRelativePath();
    recording.waveformSampleCount = recorded->waveformSampleCount;
    recording.segments = recorded->segments;
    recording.timelineOffsetMilliseconds = 0;
    // The length actually recorded, not the nominal one from the container, which served only for
    // progress and reserving.
    recording.durationMilliseconds = recorded->durationMilliseconds;
    recording.codec = recorder.codec();
    recording.sampleRate = 16000;
    recording.bitRate = recorder.bitRate();
    recording.role = importedMediaAudioRecordingRole;
    recording.label = file.completeBaseName();
    recording.colorHex = QString(kImportedMediaColor);

    result.waveform = std::move(waveform);
    return result;
}

} // namespace voxlane

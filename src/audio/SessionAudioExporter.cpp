/*
 * Lays recordings along a timeline and encodes the result as M4A, one block at a time.
 * exportSessionAudio composes the timeline once for all inputs or once per input, and hands each
 * composition to exportM4A. That method goes over the pieces twice: first to find the readable
 * ones and settle the output format, then to decode them in that format as the timeline reaches
 * them. Positions are milliseconds until the sample rate is known and frames afterwards. The stop
 * token is checked before each piece of the first pass and before each block of the second.
 */
#include "SessionAudioExporter.h"

#include "model/SessionStore.h"
#include "model/SortOrders.h"
#include "platform/AacFileWriter.h"
#include "platform/MediaFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace voxlane {

Q_LOGGING_CATEGORY(lcAudioExport, "jp.fernhill-studios.voxlane.audio-export")

QString rawValue(LiveAudioExportMode mode)
{
    return mode == LiveAudioExportMode::mixed ? QStringLiteral("mixed") : QStringLiteral("separateChannels");
}

// The inverse of rawValue. The match is exact, including case, and other text gives no value
// rather than a default.
std::optional<LiveAudioExportMode> liveAudioExportModeFromRawValue(const QString &raw)
{
    if (raw == QLatin1StringView("mixed"))
        return LiveAudioExportMode::mixed;
    if (raw == QLatin1StringView("separateChannels"))
        return LiveAudioExportMode::separateChannels;
    return std::nullopt;
}

QString LiveAudioExportError::description() const
{
    switch (kind) {
    case Kind::ExportFailed: return QStringLiteral("音声を書き出せませんでした: ") + message;
    case Kind::NoRecording: return QStringLiteral("書き出せるリアルタイム録音がありません。");
    case Kind::CannotCreateTrack: return QStringLiteral("音声を書き出すためのトラックを作成できませんでした。");
    case Kind::CannotCreateExporter: return QStringLiteral("M4A書き出しを開始できませんでした。");
    case Kind::Cancelled: return QStringLiteral("音声の書き出しを中止しました。");
    }
    return {};
}

// Finding no recording of the chosen inputs is not an error here: the composition then has its
// duration and no pieces, and exportM4A answers NoRecording for it.
Result<TimelineAudioComposition, LiveAudioExportError>
composeTimelineAudio(const QList<TimelineAudioRun> &runs, const QSet<QUuid> &inputIDs,
                     const std::function<QString(const QString &relativePath)> &resolvePath)
{
    if (runs.isEmpty())
        return LiveAudioExportError::noRecording();
    TimelineAudioComposition composition;
    std::int64_t runStart = 0;
    for (const TimelineAudioRun &run : runs) {
        for (const AudioRecording &recording : run.recordings) {
            if (!inputIDs.contains(recording.inputID))
                continue;
            QList<std::pair<QString, std::int64_t>> pieces;
            if (!recording.segments.isEmpty()) {
                QList<AudioRecordingSegment> segments = recording.segments;
                // Positions come from a running sum, so the order of the segments decides where
                // each one lands. A copy is sorted because the runs are const.
                std::stable_sort(segments.begin(), segments.end(), recordingSegmentOrder);
                for (const AudioRecordingSegment &segment : std::as_const(segments))
                    pieces.append({segment.relativePath, segment.durationMilliseconds});
            } else {
                pieces.append({recording.relativePath, recording.durationMilliseconds});
            }
            // Each recording starts again at the run's start, which is how different inputs come
            // to overlap. After a first run of 5000 ms, a recording with segments of 1000 and 1500
            // ms gets its pieces at 5000 and 6000.
            std::int64_t cursor = runStart;
            for (const auto &[relativePath, nominal] : std::as_const(pieces)) {
                if (nominal < 1)
                    continue;
                composition.pieces.append({resolvePath(relativePath), cursor, nominal});
                cursor += nominal;
            }
        }
        // The next run starts after this run's own duration, not where its recordings ended, so
        // shorter recordings leave silence behind them. A negative duration counts as 0 and cannot
        // pull later runs back.
        runStart += std::max<std::int64_t>(run.durationMilliseconds, 0);
    }
    composition.durationMilliseconds = runStart;
    return composition;
}

// Separators are replaced before trimming, so a trailing line feed stays as a dash: "A/B: x"
// becomes "A-B- x", and "Title" with a line feed after it becomes "Title-".
QString sanitizedExportFileName(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[/:\\n\\r]"));
    QString name = text;
    name.replace(separators, QStringLiteral("-"));
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("チャンネル") : name;
}

QString uniqueExportPath(const QString &folder, const QString &fileName)
{
    const QDir directory(folder);
    const QString candidate = directory.filePath(fileName);
    if (!QFileInfo::exists(candidate))
        return candidate;
    const QFileInfo info(candidate);
    const QString extension = info.suffix();
    // Only the last suffix counts as the extension, so a taken "a.b.m4a" is followed by
    // "a.b-2.m4a".
    const QString base = info.completeBaseName();
    for (int n = 2;; ++n) {
        const QString numbered = directory.filePath(base + u'-' + QString::number(n)
                                                    + (extension.isEmpty() ? QString() : u'.' + extension));
        if (!QFileInfo::exists(numbered))
            return numbered;
    }
}

namespace {

// A readable piece with its place in output frames, endFrame excluded. It holds no open file yet.
struct PlannedPiece
{
    QString path;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
};

// A piece that has been opened and is being mixed. It lives from the block its start falls in
// until nextFrame reaches endFrame; erasing it destroys the reader.
struct PlayingPiece
{
    std::unique_ptr<MediaFileReader> reader;
    std::int64_t nextFrame = 0; // the next timeline frame it fills
    std::int64_t endFrame = 0;
};

// Multiplies before dividing, so that just the final result is rounded down: 1001 ms at 44100 Hz
// is 44144100 / 1000 = 44144 frames.
std::int64_t framesOf(std::int64_t milliseconds, int sampleRate)
{
    return milliseconds * sampleRate / 1000;
}

// The temporary file beside the target: hidden, and unique to this export.
QString temporaryPathBeside(const QString &target)
{
    // The same folder as the target keeps the closing rename within one file system. For "a.m4a"
    // the name is ".a.m4a.", twelve hexadecimal digits and ".partial".
    const QFileInfo info(target);
    const QString token = QUuid::createUuid().toString(QUuid::Id128).left(12);
    return info.dir().filePath(u'.' + info.fileName() + u'.' + token + QStringLiteral(".partial"));
}

} // namespace

LiveAudioExportStatus SessionAudioExporter::exportM4A(const TimelineAudioComposition &composition,
                                                      const QString &outputPath, const ProgressHandler &progress,
                                                      std::stop_token stop) const
{
    // Which pieces can be read, and the output format: the largest rate and channel count found.
    struct Readable
    {
        QString path;
        std::int64_t positionMilliseconds;
        std::int64_t nominalMilliseconds;
    };
    QList<Readable> readable;
    int sampleRate = 0;
    int channels = 0;
    // The first pass decodes nothing: it asks each reader for its duration, source rate and source
    // channels, so this format does not affect the output.
    const ConverterStreamFormat probeFormat{ConverterStreamFormat::Sample::Float32, 16000, 1, false};
    for (const TimelineAudioPiece &piece : composition.pieces) {
        if (stop.stop_requested())
            return LiveAudioExportError::cancelled();
        if (piece.nominalDurationMilliseconds < 1 || !QFileInfo(piece.filePath).isFile())
            continue; // a missing piece stays silent
        auto opened = MediaFileReader::open(piece.filePath, probeFormat);
        if (!opened) {
            // A file without an audio stream is passed over like a missing one. Any other failure
            // to open ends the export, at a point where no output file exists yet.
            const MediaFileReader::OpenError &error = opened.error();
            if (error.failure == MediaFileReader::OpenFailure::NoAudioStream)
                continue;
            qCWarning(lcAudioExport) << "cannot read" << error.message;
            return LiveAudioExportError::exportFailed(error.message);
        }
        const std::unique_ptr<MediaFileReader> &reader = *opened;
        const std::optional<double> seconds = reader->durationSeconds();
        // Drops a file known to last under 1 ms: 0.0009 s becomes 0.9 and truncates to 0. A file
        // whose duration is unknown or not finite is kept.
        if (seconds && std::isfinite(*seconds) && std::trunc(*seconds * 1000.0) < 1)
            continue;
        sampleRate = std::max(sampleRate, reader->sourceSampleRate());
        // A source with six channels counts as 2, and one reporting none counts as 1.
        channels = std::max(channels, std::clamp(reader->sourceChannelCount(), 1, 2));
        readable.append({piece.filePath, piece.positionMilliseconds, piece.nominalDurationMilliseconds});
    }
    if (readable.isEmpty())
        return LiveAudioExportError::noRecording();
    // Used when no reader reported a positive rate, since the frame arithmetic below needs one.
    sampleRate = sampleRate > 0 ? sampleRate : 16000;
    channels = std::max(channels, 1);

    std::vector<PlannedPiece> planned;
    planned.reserve(std::size_t(readable.size()));
    std::int64_t totalFrames = framesOf(composition.durationMilliseconds, sampleRate);
    for (const Readable &piece : std::as_const(readable)) {
        const std::int64_t start = framesOf(piece.positionMilliseconds, sampleRate);
        // The end is converted from the summed milliseconds, not added as a length in frames, so a
        // piece and the one following it round to the same boundary without a gap or an overlap.
        const std::int64_t end = framesOf(piece.positionMilliseconds + piece.nominalMilliseconds, sampleRate);
        planned.push_back({piece.path, start, end});
        // A piece that reaches past the runs' total lengthens the output instead of being cut off.
        totalFrames = std::max(totalFrames, end);
    }
    // The mixing loop walks this list with a single index that only moves forward, which requires
    // ascending start frames.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const PlannedPiece &a, const PlannedPiece &b) { return a.startFrame < b.startFrame; });

    const QString temporaryPath = temporaryPathBeside(outputPath);
    const ConverterStreamFormat mixFormat{ConverterStreamFormat::Sample::Float32, sampleRate, channels, false};
    const int bitRate = 64000 * channels;
    auto opened = AacFileWriter::open(temporaryPath, mixFormat, bitRate);
    if (!opened) {
        qCWarning(lcAudioExport) << "cannot start the M4A file" << temporaryPath << opened.error();
        QFile::remove(temporaryPath);
        return LiveAudioExportError::cannotCreateExporter();
    }
    std::unique_ptr<AacFileWriter> writer = std::move(opened).value();
    // Every failure from here until the file is finished leaves through this: the writer is
    // abandoned first, then its temporary file is removed.
    auto abandon = [&](const LiveAudioExportError &error) -> LiveAudioExportStatus {
        writer->abandon();
        QFile::remove(temporaryPath);
        return error;
    };

    constexpr int kBlockFrames = 8192;
    std::vector<float> mix(std::size_t(kBlockFrames) * std::size_t(channels));
    // As large as one whole block, which is the most that a single read below asks for.
    std::vector<float> scratch(mix.size());
    std::vector<PlayingPiece> playing;
    std::size_t next = 0;
    double reportedFraction = 0;
    for (std::int64_t blockStart = 0; blockStart < totalFrames; blockStart += kBlockFrames) {
        if (stop.stop_requested())
            return abandon(LiveAudioExportError::cancelled());
        // The last block is shorter: 20000 frames are written as 8192, 8192 and 3616.
        const int frames = int(std::min<std::int64_t>(kBlockFrames, totalFrames - blockStart));
        const std::int64_t blockEnd = blockStart + frames;
        // Starting from zeros is what makes silence wherever no piece plays, and lets the pieces
        // simply be added.
        std::fill(mix.begin(), mix.begin() + std::ptrdiff_t(frames) * channels, 0.0f);

        // Files are opened only when the timeline reaches them, so the number open at once follows
        // the overlap and not the length of the session. The index also moves past pieces that are
        // skipped.
        while (next < planned.size() && planned[next].startFrame < blockEnd) {
            const PlannedPiece &piece = planned[next++];
            // A very short piece can round to no frames at all.
            if (piece.endFrame <= piece.startFrame)
                continue;
            auto reader = MediaFileReader::open(piece.path, mixFormat);
            if (!reader)
                continue; // gone since it was looked at: silence
            playing.push_back({std::move(reader).value(), piece.startFrame, piece.endFrame});
        }
        for (PlayingPiece &piece : playing) {
            // A piece may begin inside a block. For the block from 8192 and a piece starting at
            // 10000, from is 10000 and mixing starts 1808 frames into the buffer.
            std::int64_t from = std::max(blockStart, piece.nextFrame);
            const std::int64_t to = std::min(blockEnd, piece.endFrame);
            while (from < to) {
                // A read may return fewer frames than asked, so the loop goes on until the block
                // or the slot is full. Audio beyond the piece's slot is not asked for.
                const auto read = piece.reader->read(reinterpret_cast<std::uint8_t *>(scratch.data()), int(to - from));
                if (!read)
                    return abandon(LiveAudioExportError::exportFailed(read.error()));
                const int got = *read;
                if (got == 0) {
                    // nextFrame takes this same value after the loop, so the piece counts as
                    // finished and is erased below.
                    piece.endFrame = from; // shorter than its slot: the rest stays silent
                    break;
                }
                float *target = mix.data() + std::ptrdiff_t(from - blockStart) * channels;
                const std::size_t samples = std::size_t(got) * std::size_t(channels);
                for (std::size_t i = 0; i < samples; ++i)
                    target[i] += scratch[i];
                from += got;
            }
            piece.nextFrame = from;
        }
        std::erase_if(playing, [](const PlayingPiece &piece) { return piece.nextFrame >= piece.endFrame; });

        // Limited once, after all pieces are added: 0.7 and 0.6 sum to 1.3 and are written as 1.0.
        // Limiting earlier would change sums that later pieces bring back into range.
        for (std::size_t i = 0, n = std::size_t(frames) * std::size_t(channels); i < n; ++i)
            mix[i] = std::clamp(mix[i], -1.0f, 1.0f);
        // The channels are interleaved in mix, so a single plane carries them all.
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(mix.data())};
        if (auto written = writer->write(planes, frames); !written)
            return abandon(LiveAudioExportError::exportFailed(written.error()));
        // Reported in steps of a percent (and at the end), not per block.
        const double fraction = double(blockEnd) / double(totalFrames);
        // The second condition makes the last block report 1 even when less than a percent has
        // passed since the previous report.
        if (progress && (fraction >= reportedFraction + 0.01 || blockEnd == totalFrames)) {
            reportedFraction = fraction;
            progress(fraction);
        }
    }
    if (auto finished = writer->finish(); !finished)
        return abandon(LiveAudioExportError::exportFailed(finished.error()));
    writer.reset();

    // Only a complete file takes the target's place.
    if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(outputPath).constData()) != 0) {
        // The reason is read before the temporary file is removed, because that call may change
        // errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporaryPath);
        return LiveAudioExportError::exportFailed(QStringLiteral("%1: %2").arg(outputPath, reason));
    }
    return {};
}

Result<QStringList, LiveAudioExportError>
SessionAudioExporter::exportSessionAudio(const SessionAudioExportRequest &request, SessionStore &store,
                                         const ProgressHandler &progress, std::stop_token stop) const
{
    const QUuid owner = request.audioOwnerSessionID;
    // Captures the store by reference; the composing calls below use it before this method
    // returns.
    auto resolve = [&store, owner](const QString &relativePath) { return store.audioFileURL(owner, relativePath); };

    if (request.mode == LiveAudioExportMode::mixed) {
        QSet<QUuid> inputIDs;
        for (const InputConfiguration &input : request.inputs)
            inputIDs.insert(input.id);
        auto composed = composeTimelineAudio(request.runs, inputIDs, resolve);
        if (!composed.ok())
            return composed.error();
        // All inputs share one composition here, so the handler's fractions already describe the
        // whole export and are passed on unchanged.
        if (LiveAudioExportStatus exported = exportM4A(composed.value(), request.destination, progress, stop);
            !exported.ok())
            return exported.error();
        return QStringList{request.destination};
    }

    QStringList written;
    const qsizetype count = request.inputs.size();
    for (qsizetype i = 0; i < count; ++i) {
        const InputConfiguration &input = request.inputs.at(i);
        auto composed = composeTimelineAudio(request.runs, {input.id}, resolve);
        if (!composed.ok()) {
            // With no runs every input ends here, and the check after the loop turns the empty
            // list into NoRecording.
            if (composed.error().kind == LiveAudioExportError::Kind::NoRecording)
                continue;
            return composed.error();
        }
        // The number is the input's place in the request, not a count of files, so skipped inputs
        // leave gaps. The third input "Mic" of the session "Standup" gives "Standup-03-Mic.m4a".
        const QString fileName = QStringLiteral("%1-%2-%3.m4a")
                                     .arg(sanitizedExportFileName(request.sessionTitle))
                                     .arg(i + 1, 2, 10, QLatin1Char('0'))
                                     .arg(sanitizedExportFileName(input.label));
        const QString path = uniqueExportPath(request.destination, fileName);
        auto inputProgress = [&](double fraction) {
            // Gives each input an equal share: halfway through the second of four inputs is (1 +
            // 0.5) / 4 = 0.375. A skipped input reports nothing, so the next one starts from a
            // higher value.
            if (progress)
                progress((double(i) + fraction) / double(count));
        };
        LiveAudioExportStatus exported = exportM4A(composed.value(), path, inputProgress, stop);
        if (!exported.ok() && exported.error().kind == LiveAudioExportError::Kind::NoRecording)
            continue; // this input never recorded anything readable
        if (!exported.ok())
            return exported.error();
        // Listed only after its export succeeded, so the result names finished files alone.
        written.append(path);
    }
    if (written.isEmpty())
        return LiveAudioExportError::noRecording();
    return written;
}

} // namespace voxlane

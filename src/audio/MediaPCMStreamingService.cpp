/*
 * Streams a file's audio to a handler in pieces of equal length, by one of two paths. A file that
 * opens as an IMA-ADPCM recording is read by time range, one range per piece; anything else is
 * decoded chunk by chunk and cut to piece size in a buffer. Both paths count the position in whole
 * milliseconds and end early when the handler returns false or a stop is requested.
 */
#include "MediaPCMStreamingService.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/PCMAssetReader.h"

#include <QByteArray>

namespace voxlane {

namespace {

MediaImportStatus streamRecording(const IMAADPCMWaveReader &recording, std::int64_t pieceMilliseconds,
                                  const MediaPCMStreamingService::PieceHandler &handler, const std::stop_token &stop)
{
    // Positions are whole multiples of the piece length: kept in milliseconds so that they never
    // drift, and turned into seconds for the reader only.
    const std::int64_t totalSamples = recording.totalSampleCount();
    // An empty recording succeeds without the handler being called.
    if (totalSamples == 0)
        return {};
    const double total = double(totalSamples) / ImaAdpcm::kSampleRate;
    std::int64_t position = 0;
    for (;;) {
        if (stop.stop_requested())
            return MediaImportError::cancelled();
        const double start = double(position) / 1000.0;
        // The last piece is cut at the recording's end: 1,000 ms pieces of a 2.5 s recording end
        // with 2.0 to 2.5 s.
        const double end = std::min(double(position + pieceMilliseconds) / 1000.0, total);
        auto samples = recording.readSamples(start, end);
        if (!samples)
            return MediaImportError::decodeFailed(QStringLiteral("audio read: ") + samples.error().description());
        const QByteArrayView bytes(reinterpret_cast<const char *>(samples->data()), qsizetype(samples->size() * 2));
        if (!handler(bytes, position))
            return MediaImportError::stopped();
        // Ends when the next piece would start at or after the end, so a recording of exactly 2 s
        // gives two 1,000 ms pieces and no empty third.
        if (!(total > double(position + pieceMilliseconds) / 1000.0))
            return {};
        position += pieceMilliseconds;
    }
}

} // namespace

MediaImportStatus MediaPCMStreamingService::streamPCM(const QString &path, std::int64_t pieceMilliseconds,
                                                      const PieceHandler &handler, std::stop_token stop) const
{
    if (pieceMilliseconds <= 0)
        return MediaImportError::other(QStringLiteral("piece length must be positive"));

    // Our own recordings are read directly; anything else (an AAC recording included) is media.
    if (auto recording = IMAADPCMWaveReader::open(path))
        return streamRecording(*recording, pieceMilliseconds, handler, stop);

    auto opened = PCMAssetReader::open(path);
    if (!opened.ok())
        return opened.error();
    PCMAssetReader &reader = opened.value();

    // Samples per piece times two bytes: 250 ms is 4,000 samples, or 8,000 bytes.
    const qsizetype pieceBytes = qsizetype(pieceMilliseconds * 16000 / 1000) * 2;
    QByteArray pending;
    pending.reserve(pieceBytes + PCMAssetReader::kChunkFrames * 2);
    std::int64_t position = 0;
    for (;;) {
        auto chunk = reader.convertChunk();
        if (!chunk.ok())
            return chunk.error();
        const std::optional<QByteArray> &bytes = chunk.value();
        if (!bytes)
            break;
        if (stop.stop_requested())
            return MediaImportError::cancelled();
        pending.append(*bytes);
        qsizetype offset = 0;
        while (pending.size() - offset >= pieceBytes) {
            // The view points into the pending buffer, so the bytes handed over are removed only
            // after this loop.
            if (!handler(QByteArrayView(pending).sliced(offset, pieceBytes), position))
                return MediaImportError::stopped();
            offset += pieceBytes;
            position += pieceMilliseconds;
        }
        if (offset > 0)
            pending.remove(0, offset);
    }
    if (pending.size() % 2 != 0)
        pending.chop(1);
    // Reached only at the regular end of the audio; a length that is a whole number of pieces
    // leaves nothing to hand over here.
    if (!pending.isEmpty() && !handler(QByteArrayView(pending), position))
        return MediaImportError::stopped();
    return {};
}

} // namespace voxlane

#pragma once

#include "audio/MediaImportError.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace voxlane {

// Walks a whole audio file and hands it to a caller in pieces of a fixed length of 16 kHz mono
// signed 16-bit PCM (32 bytes per millisecond), each with its start in milliseconds. The file is
// either one of our own IMA-ADPCM recordings (read block-wise, without FFmpeg) or any other media
// file (decoded through PCMAssetReader). Keeps nothing between calls.
//
// Threads: streamPCM blocks; run it on a worker. The handler runs synchronously on that thread,
// so a slow handler holds the stream back (one piece in flight, never more).
class MediaPCMStreamingService
{
public:
    // Receives a piece and its start in milliseconds; returns false to end the stream (the caller
    // keeps its own reason), which then fails with Stopped and reads nothing further. The bytes are
    // valid only during the call.
    using PieceHandler = std::function<bool(QByteArrayView pcm16, std::int64_t positionMilliseconds)>;

    // Hands every piece of pieceMilliseconds (positive) to the handler, the last one shorter. Stops
    // with Cancelled when a stop is requested (checked before each recording piece is read and
    // before each converted chunk is taken in; the final short piece is handed over without a
    // further check). NoAudioTrack for a media file without audio, before the handler is called.
    MediaImportStatus streamPCM(const QString &path, std::int64_t pieceMilliseconds, const PieceHandler &handler,
                                std::stop_token stop = {}) const;
};

} // namespace voxlane

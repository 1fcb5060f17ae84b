#pragma once

#include "audio/MediaImportError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace voxlane {

class MediaFileReader;

// Decodes the audio of a media file (anything FFmpeg opens: audio or video) and converts it,
// chunk by chunk, to 16 kHz mono signed 16-bit little-endian PCM. Nothing is read ahead of the
// caller but the packet being converted. One decoding run; one thread at a time (the worker of an
// import or a stream).
class PCMAssetReader
{
public:
    static constexpr int kChunkFrames = 4096; // at most 8,192 bytes per chunk

    ~PCMAssetReader();
    PCMAssetReader(PCMAssetReader &&) noexcept;
    PCMAssetReader &operator=(PCMAssetReader &&) noexcept;

    // Opens the file. CannotRead for a file that cannot be opened as media or whose audio cannot
    // be decoded, NoAudioTrack for media without audio.
    static Result<PCMAssetReader, MediaImportError> open(const QString &path);

    bool hasVideo() const;
    // The nominal duration the file states, in seconds; none when it states none.
    std::optional<double> durationSeconds() const;

    // The next chunk of PCM (1 to 4,096 frames), nothing at the end of the stream, or
    // DecodeFailed ("audio read: " and the reason) when reading or converting fails.
    Result<std::optional<QByteArray>, MediaImportError> convertChunk();

private:
    explicit PCMAssetReader(std::unique_ptr<MediaFileReader> file);

    std::unique_ptr<MediaFileReader> m_file;
    bool m_conversionFinished = false;
};

} // namespace voxlane

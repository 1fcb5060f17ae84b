/*
 * Serves a media file's audio as PCM chunks through a MediaFileReader, which decodes and converts.
 * open() sets the output format and maps the file's errors to MediaImportError; convertChunk() is
 * then called until it gives an empty optional or an error. Either outcome sets
 * m_conversionFinished, after which the file is not read again.
 */
#include "PCMAssetReader.h"

#include "platform/MediaFileReader.h"

#include <QLoggingCategory>

namespace voxlane {

Q_LOGGING_CATEGORY(lcMediaReading, "jp.fernhill-studios.voxlane.media-reading")

PCMAssetReader::PCMAssetReader(std::unique_ptr<MediaFileReader> file) : m_file(std::move(file)) {}
PCMAssetReader::~PCMAssetReader() = default;
// A moved-from reader holds no file, so it may only be destroyed or assigned to.
PCMAssetReader::PCMAssetReader(PCMAssetReader &&) noexcept = default;
PCMAssetReader &PCMAssetReader::operator=(PCMAssetReader &&) noexcept = default;

Result<PCMAssetReader, MediaImportError> PCMAssetReader::open(const QString &path)
{
    const ConverterStreamFormat pcm16k{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
    auto file = MediaFileReader::open(path, pcm16k);
    if (!file) {
        const MediaFileReader::OpenError &error = file.error();
        qCInfo(lcMediaReading) << "cannot read media:" << error.message;
        if (error.failure == MediaFileReader::OpenFailure::NoAudioStream)
            return MediaImportError::noAudioTrack();
        return MediaImportError::cannotRead();
    }
    return PCMAssetReader(std::move(file).value());
}

bool PCMAssetReader::hasVideo() const
{
    return m_file->hasVideo();
}

std::optional<double> PCMAssetReader::durationSeconds() const
{
    return m_file->durationSeconds();
}

Result<std::optional<QByteArray>, MediaImportError> PCMAssetReader::convertChunk()
{
    if (m_conversionFinished)
        return std::optional<QByteArray>();
    // One mono 16-bit frame is 2 bytes. The uninitialised tail does not get out, because the chunk
    // is cut to what was read: 1000 frames leave 2000 of the 8192 bytes.
    QByteArray chunk(kChunkFrames * 2, Qt::Uninitialized);
    const auto read = m_file->read(reinterpret_cast<std::uint8_t *>(chunk.data()), kChunkFrames);
    if (!read) {
        // The error is reported once; a further call answers with the end of the stream.
        m_conversionFinished = true;
        return MediaImportError::decodeFailed(QStringLiteral("audio read: ") + read.error());
    }
    const int frames = *read;
    if (frames == 0) {
        m_conversionFinished = true;
        return std::optional<QByteArray>();
    }
    chunk.truncate(qsizetype(frames) * 2);
    return std::optional<QByteArray>(std::move(chunk));
}

} // namespace voxlane

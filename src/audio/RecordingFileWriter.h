#pragma once

#include "audio/AudioRecordingError.h"
#include "audio/PcmBuffer.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace voxlane {

class AacFileWriter;
class FileSyncWorker;
class IMAADPCMWaveWriter;
class LinearPcmWavWriter;

// The audio file of one recorded segment in the recorder's codec: MPEG-4 AAC ("aac-lc"), 16-bit
// linear PCM WAV ("linear-pcm") or IMA-ADPCM WAV ("ima-adpcm"). It takes buffers of the recording
// format, or 16 kHz mono 16-bit samples (widened to float for the AAC and linear PCM files).
// Not synchronised: the recorder's thread.
class RecordingFileWriter
{
public:
    // An AAC file is written fragmented, so that it is playable up to its last second at every
    // moment, and rewritten as a whole file when it is finished (see FragmentedMp4).
    // `syncWorker` (it outlives the writer) makes an AAC file durable off the writing thread.
    static AudioResult<std::unique_ptr<RecordingFileWriter>> open(const QString &codec, const QString &path,
                                                                  const AudioFormat &format, std::int64_t bitRate,
                                                                  FileSyncWorker *syncWorker = nullptr);
    ~RecordingFileWriter(); // abandons an unfinished file

    // One pointer per channel buffer of the recording format.
    AudioStatus writeNative(const std::uint8_t *const *planes, std::int64_t frames);
    AudioStatus writePcm16(const std::int16_t *samples, std::int64_t frames);
    // Puts what the AAC file's muxer holds into the file now (see AacFileWriter::writeHeldFragment).
    AudioStatus writeHeld();
    // Finishes and closes the file: closeStream, then complete.
    AudioStatus finish(bool salvage, std::int64_t &frames);
    // Writes what the encoder holds and the file's closing index or header, and closes the stream,
    // so that every frame handed in is in the file. `frames` (the frames handed in) becomes the
    // frames the file holds: fewer when writes failed and the file was finished with what reached
    // it. `salvage` (after a write error): an IMA-ADPCM file that cannot take its last block keeps
    // the blocks it has. On failure the file is abandoned.
    AudioStatus closeStream(bool salvage, std::int64_t &frames);
    // After closeStream: rewrites an AAC file whole (see FragmentedMp4); the long part of
    // finishing a file, which a recorder leaves to another thread.
    void complete();
    // Closes the file as it is.
    void abandon();

private:
    RecordingFileWriter() = default;

    AudioFormat m_format;
    QString m_path;
    std::unique_ptr<AacFileWriter> m_aac;
    std::unique_ptr<LinearPcmWavWriter> m_linear;
    std::unique_ptr<IMAADPCMWaveWriter> m_adpcm;
    PcmBuffer m_floatScratch; // 16-bit samples into a float file
    bool m_rewriteWhole = false; // an AAC file closed, waiting for complete
};

} // namespace voxlane

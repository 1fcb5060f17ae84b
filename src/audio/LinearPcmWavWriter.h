#pragma once

#include "audio/AudioRecordingError.h"
#include "audio/PcmBuffer.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace voxlane {

// Writes a 16-bit signed little-endian interleaved linear PCM WAV file (44-byte header, sizes
// patched when finished) from buffers of one AudioFormat at that format's rate and channel count.
// Float samples are scaled by 32768 and clipped, 32-bit integers keep their top 16 bits.
// Not synchronised: one thread at a time (a recorder's queue, or a player's caller).
class LinearPcmWavWriter
{
public:
    ~LinearPcmWavWriter(); // abandons an unfinished file

    // Creates (or empties) the file and writes the header with sizes 0.
    static AudioResult<std::unique_ptr<LinearPcmWavWriter>> create(const QString &path, const AudioFormat &format);

    const AudioFormat &format() const { return m_format; }
    // Frames laid out as `format` (one pointer per channel buffer).
    AudioStatus write(const std::uint8_t *const *channelBuffers, std::uint32_t frames);
    AudioStatus write(const PcmBuffer &buffer);
    AudioStatus finish();
    void abandon();

    // The 44 header bytes for a file of the given data size.
    static QByteArray makeHeader(int sampleRate, int channelCount, std::uint32_t dataBytes);

private:
    LinearPcmWavWriter() = default;

    QFile m_file;
    AudioFormat m_format;
    std::vector<std::int16_t> m_scratch;
    std::uint64_t m_dataBytes = 0;
    bool m_done = false;
};

} // namespace voxlane

#pragma once

#include "audio/AudioRecordingError.h"
#include "audio/PcmBuffer.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace voxlane {

// Writes a 16-bit signed little-endian interleaved linear PCM WAV file (44-byte header, sizes
// filled in when finished) from buffers of one AudioFormat at that format's rate and channel count,
// or from 16-bit PCM bytes as they are. Float samples are scaled by 32768 and clipped, 32-bit
// integers keep their top 16 bits. The data stops at maximumDataByteCount: a write past it is
// refused whole ("WAV: file size limit reached").
// Not synchronised: one thread at a time (a recorder's queue, a player's caller, an export worker).
class LinearPcmWavWriter
{
public:
    // The largest data size whose RIFF size (data size + 36) still fits 32 bits.
    static constexpr std::uint64_t maximumDataByteCount = 0xFFFFFFFFULL - 36;

    // What is left of a file that is not finished.
    enum class Unfinished {
        // A recording: the header states the format with sizes 0 from the start, so that a file
        // cut short by a crash can be recovered; abandon() closes the file and keeps it.
        KeptRecoverable,
        // A scratch file made for another program: readable and writable by its owner only, a
        // header of zeros until finish(), deleted by abandon() (and so when released unfinished).
        Removed,
    };

    ~LinearPcmWavWriter(); // abandons an unfinished file

    // Creates (or empties) the file and writes the placeholder header.
    static AudioResult<std::unique_ptr<LinearPcmWavWriter>> create(const QString &path, const AudioFormat &format,
                                                                   Unfinished unfinished = Unfinished::KeptRecoverable);

    const AudioFormat &format() const { return m_format; }
    QString path() const { return m_file.fileName(); }
    std::uint64_t dataByteCount() const { return m_dataBytes; }
    // Finished or abandoned: writes are ignored.
    bool isClosed() const { return m_done; }

    // Frames laid out as `format` (one pointer per channel buffer).
    AudioStatus write(const std::uint8_t *const *channelBuffers, std::uint32_t frames);
    AudioStatus write(const PcmBuffer &buffer);
    // 16-bit little-endian samples as they are (an interleaved Int16 format only).
    AudioStatus write(QByteArrayView pcm16);
    // Writes the header with the final sizes and closes. The writer is closed afterwards even when
    // this fails; the file then stays as it is.
    AudioStatus finish();
    void abandon();

    // The 44 header bytes for a file of the given data size.
    static QByteArray makeHeader(int sampleRate, int channelCount, std::uint32_t dataBytes);
    // One sample of `format` at `at`, as the file stores it.
    static std::int16_t toPcm16(const std::uint8_t *at, SampleFormat format)
    {
        switch (format) {
        case SampleFormat::Float32: {
            float value;
            std::memcpy(&value, at, sizeof value);
            return pcm16FromFloat(value);
        }
        case SampleFormat::Float64: {
            double value;
            std::memcpy(&value, at, sizeof value);
            return pcm16FromFloat(value);
        }
        case SampleFormat::Int16: {
            std::int16_t value;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        case SampleFormat::Int32: {
            std::int32_t value;
            std::memcpy(&value, at, sizeof value);
            return std::int16_t(value >> 16);
        }
        }
        return 0;
    }

private:
    LinearPcmWavWriter() = default;

    static std::int16_t pcm16FromFloat(double x)
    {
        return std::int16_t(std::clamp<long>(std::lround(x * 32768.0), -32768, 32767));
    }

    AudioStatus writeBytes(const char *bytes, std::uint64_t byteCount);

    QFile m_file;
    AudioFormat m_format;
    Unfinished m_unfinished = Unfinished::KeptRecoverable;
    std::vector<std::int16_t> m_scratch;
    std::uint64_t m_dataBytes = 0;
    bool m_done = false;
};

} // namespace voxlane

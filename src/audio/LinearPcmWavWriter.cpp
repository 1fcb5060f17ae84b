/*
 * Writes audio as a 16-bit linear PCM WAV file, turning other sample formats and planar channels
 * into interleaved samples on the way. create() puts down a 44-byte provisional header, the write
 * calls append samples and count their bytes, and finish() overwrites the header with the final
 * sizes. finish() and abandon() both set m_done, after which no more samples reach the file.
 */
#include "LinearPcmWavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxlane {

namespace {

// Has to be called before the file is closed or used again, as that can change the error it
// reports.
AudioRecordingError wavFileError(const QFile &file)
{
    return AudioRecordingError::fileSystem(file.fileName() + QStringLiteral(": ") + file.errorString());
}

// Writes the low byte first whatever the host's byte order, as RIFF requires: 0xAC44 becomes 44
// AC.
void putU16(char *p, std::uint16_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

void putU32(char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

// The RIFF size leaves out its own 8 leading bytes, hence 36 plus the data. One second of 48 kHz
// stereo has 192000 data bytes, a RIFF size of 192036, a byte rate of 192000 and 4 bytes per
// frame.
QByteArray LinearPcmWavWriter::makeHeader(int sampleRate, int channelCount, std::uint32_t dataBytes)
{
    QByteArray header(44, '\0');
    char *p = header.data();
    std::memcpy(p, "RIFF", 4);
    putU32(p + 4, 36 + dataBytes);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    putU32(p + 16, 16);
    putU16(p + 20, 1); // linear PCM
    putU16(p + 22, std::uint16_t(channelCount));
    putU32(p + 24, std::uint32_t(sampleRate));
    putU32(p + 28, std::uint32_t(sampleRate * channelCount * 2));
    putU16(p + 32, std::uint16_t(channelCount * 2));
    putU16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    putU32(p + 40, dataBytes);
    return header;
}

LinearPcmWavWriter::~LinearPcmWavWriter()
{
    // Does nothing after finish(), so only a writer that was never finished loses its file.
    abandon();
}

AudioResult<std::unique_ptr<LinearPcmWavWriter>> LinearPcmWavWriter::create(const QString &path, const AudioFormat &format,
                                                                          Unfinished unfinished)
{
    // The rate limit keeps sampleRate * channelCount * 2 in makeHeader() within an int, and the
    // channel limit fits the header's 16-bit field.
    if (!format.isValid() || format.channelCount > 0xFFFF || format.sampleRate > 0x7FFFFFFF / 2 / format.channelCount)
        return AudioRecordingError::invalidPCMBuffer();
    std::unique_ptr<LinearPcmWavWriter> writer(new LinearPcmWavWriter);
    writer->m_format = format;
    writer->m_unfinished = unfinished;
    writer->m_file.setFileName(path);
    // The user's alone from its creation (and a file it replaces, before a byte is written).
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!writer->m_file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)
        || !writer->m_file.setPermissions(ownerOnly)) {
        writer->m_done = true; // nothing of ours to remove
        return wavFileError(writer->m_file);
    }
    // Both forms are 44 bytes long, so samples start at the same offset and finish() can replace
    // the header in place. The zeroed one is not recognisable as WAV until then; the other is a
    // valid file with no data.
    const QByteArray header = unfinished == Unfinished::Removed
                                  ? QByteArray(44, '\0')
                                  : makeHeader(int(std::lround(format.sampleRate)), format.channelCount, 0);
    if (writer->m_file.write(header) != header.size()) {
        // Read before abandon() closes the file.
        const AudioRecordingError error = wavFileError(writer->m_file);
        writer->abandon();
        return error;
    }
    // Room for 8192 converted samples, so that writes up to that size allocate nothing; a larger
    // one grows it.
    writer->m_scratch.reserve(8192);
    return writer;
}

// The format must match exactly, because the conversion reads the planes according to m_format.
AudioStatus LinearPcmWavWriter::write(const PcmBuffer &buffer)
{
    if (buffer.isNull() || buffer.format() != m_format)
        return AudioRecordingError::invalidPCMBuffer();
    const std::uint8_t *planes[64] = {};
    for (int i = 0; i < buffer.channelBufferCount() && i < 64; ++i)
        planes[i] = buffer.channelBytes(i);
    return write(planes, buffer.frameLength());
}

// These bytes go to the file unconverted, so they must be Int16, interleaved or mono, and whole
// frames: for stereo, 8 bytes pass and 6 are refused.
AudioStatus LinearPcmWavWriter::write(QByteArrayView pcm16)
{
    if (m_format.sampleFormat != SampleFormat::Int16 || (!m_format.interleaved && m_format.channelCount > 1)
        || pcm16.size() % (2 * m_format.channelCount) != 0)
        return AudioRecordingError::invalidPCMBuffer();
    return writeBytes(pcm16.data(), std::uint64_t(pcm16.size()));
}

AudioStatus LinearPcmWavWriter::write(const std::uint8_t *const *channelBuffers, std::uint32_t frames)
{
    if (m_done)
        return {};
    const int channels = m_format.channelCount;
    const std::size_t samples = std::size_t(frames) * std::size_t(channels);
    // Checked before the conversion, so a call over the limit costs no work and leaves the file as
    // it was.
    if (m_dataBytes + samples * 2 > maximumDataByteCount)
        return AudioRecordingError::fileSystem(QStringLiteral("WAV: file size limit reached"));
    m_scratch.resize(samples);
    const std::size_t sampleBytes = std::size_t(m_format.bytesPerSample());
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // For frame 3 of channel 1 in stereo, interleaved input is read at index 7 of plane 0
            // and planar input at index 3 of plane 1; both land in m_scratch[7].
            const int plane = m_format.interleaved ? 0 : c;
            const std::size_t index = m_format.interleaved ? std::size_t(f) * std::size_t(channels) + std::size_t(c) : f;
            m_scratch[std::size_t(f) * std::size_t(channels) + std::size_t(c)] =
                toPcm16(channelBuffers[plane] + index * sampleBytes, m_format.sampleFormat);
        }
    }
    return writeBytes(reinterpret_cast<const char *>(m_scratch.data()), samples * 2);
}

AudioStatus LinearPcmWavWriter::writeBytes(const char *bytes, std::uint64_t byteCount)
{
    if (m_done || byteCount == 0)
        return {};
    if (m_dataBytes + byteCount > maximumDataByteCount)
        return AudioRecordingError::fileSystem(QStringLiteral("WAV: file size limit reached"));
    if (m_file.write(bytes, qint64(byteCount)) != qint64(byteCount))
        return wavFileError(m_file);
    // Counts only writes that succeeded whole; finish() puts this number in the header.
    m_dataBytes += byteCount;
    return {};
}

AudioStatus LinearPcmWavWriter::finish()
{
    if (m_done)
        return {};
    // Set before the header is written, so a failure below still ends the writer and the
    // destructor leaves the file in place.
    m_done = true;
    const QByteArray header = makeHeader(int(std::lround(m_format.sampleRate)), m_format.channelCount, std::uint32_t(m_dataBytes));
    // Flushing here brings out errors of samples that QFile had only buffered.
    if (!m_file.seek(0) || m_file.write(header) != header.size() || !m_file.flush()) {
        const AudioRecordingError error = wavFileError(m_file);
        m_file.close();
        return error;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return wavFileError(m_file);
    return {};
}

// The file is closed before it is removed. Unless Removed was chosen it stays, with the data size
// in its header still 0.
void LinearPcmWavWriter::abandon()
{
    if (m_done)
        return;
    m_done = true;
    m_file.close();
    if (m_unfinished == Unfinished::Removed)
        QFile::remove(m_file.fileName());
}

} // namespace voxlane

#pragma once

#include "audio/AudioRecordingError.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace voxlane {

// IMA-ADPCM WAV at 16 kHz mono: a 60-byte RIFF header (format tag 0x0011, block align 256,
// 505 samples per block, a fact chunk with the true sample count) followed by 256-byte blocks,
// each starting with its first sample verbatim and the step index, then 504 four-bit codes.
namespace ImaAdpcm {
constexpr int kHeaderBytes = 60;
constexpr int kBlockBytes = 256;
constexpr int kSamplesPerBlock = 505;
constexpr int kSampleRate = 16000;

// The 60 header bytes of a file being written: the three size fields are 0.
QByteArray makeHeader();
// The header of a closed file: RIFF size 52 + data bytes, the sample count and the data size.
QByteArray makeClosedHeader(std::uint32_t sampleCount, std::uint32_t dataBytes);
// Encodes 505 samples into one 256-byte block, starting from and updating stepIndex (0...88).
void encodeBlock(const std::int16_t *samples, std::uint8_t &stepIndex, std::uint8_t *block);
// Decodes one 256-byte block into 505 samples.
void decodeBlock(const std::uint8_t *block, std::int16_t *samples);
} // namespace ImaAdpcm

// Streams 16 kHz mono samples into an IMA-ADPCM WAV file: keeps fewer than 505 samples in
// memory, writes each block the moment it is complete (one write call), and patches the sizes in
// place when closed. Not synchronised: one thread at a time (its recorder's queue, or the thread
// of a media import). Appending allocates nothing.
class IMAADPCMWaveWriter
{
public:
    ~IMAADPCMWaveWriter(); // abandons an open writer

    // Creates (or empties) the file and writes the header with sizes 0.
    static AudioResult<std::unique_ptr<IMAADPCMWaveWriter>> create(const QString &path);

    // Nothing happens for no samples or a closed writer. A write error ends the call.
    AudioStatus append(const std::int16_t *samples, std::size_t count);
    AudioStatus append(const std::vector<std::int16_t> &samples) { return append(samples.data(), samples.size()); }
    // Pads and writes the last block, patches the sizes and closes the file. On error (also after
    // an earlier failed write) the writer stays open, to be salvaged or abandoned.
    AudioStatus close();
    // Closes the file without writing pending samples or patching the sizes.
    void abandon();
    // After a failed write or close: drops the pending samples and patches the sizes for the
    // whole blocks already in the file (505 samples each), which stay playable.
    AudioStatus closeWithWrittenBlocks();

    bool isClosed() const { return m_isClosed; }
    std::uint32_t totalSampleCount() const { return m_totalSampleCount; }
    std::uint32_t encodedByteCount() const { return m_encodedByteCount; }
    std::uint8_t stepIndex() const { return m_stepIndex; }

private:
    IMAADPCMWaveWriter() = default;
    AudioStatus writeBlock(const std::int16_t *samples);

    QFile m_handle;
    std::array<std::int16_t, ImaAdpcm::kSamplesPerBlock> m_pendingSamples{};
    int m_pendingCount = 0;
    std::uint32_t m_totalSampleCount = 0;
    std::uint32_t m_encodedByteCount = 0;
    std::uint8_t m_stepIndex = 0;
    bool m_isClosed = false;
    // A block write failed: the file no longer matches the counters, so close() refuses and only
    // closeWithWrittenBlocks() or abandon() end the writer.
    bool m_writeFailed = false;
};

// Reads an IMA-ADPCM WAV file written by IMAADPCMWaveWriter. Keeps no file open between calls,
// so separate reads, also of one file, may run on different threads at once.
class IMAADPCMWaveReader
{
public:
    // Checks the fixed header fields; InvalidRecording when they do not match.
    static AudioResult<IMAADPCMWaveReader> open(const QString &path);

    const QString &path() const { return m_path; }
    std::uint32_t totalSampleCount() const { return m_totalSampleCount; }
    double durationSeconds() const { return double(m_totalSampleCount) / ImaAdpcm::kSampleRate; }

    // The samples of [start, end) seconds, reading only the blocks that cover them, a bounded
    // number at a time. A start at or past the end of the recording is InvalidRecording; an end
    // not after the start yields one sample. A span of more than kMaximumSpanSamples is
    // InvalidRecording: a long recording is read in pieces.
    static constexpr std::uint64_t kMaximumSpanSamples = std::uint64_t(ImaAdpcm::kSampleRate) * 3600; // an hour
    AudioResult<std::vector<std::int16_t>> readSamples(double startSeconds, double endSeconds) const;

private:
    QString m_path;
    std::uint32_t m_totalSampleCount = 0;
};

} // namespace voxlane

/*
 * Stores 16-bit mono audio as IMA-ADPCM, 4 bits per sample, in a WAV file with a fixed header
 * layout, and reads spans of it back by time. The writer collects samples into blocks, encodes and
 * appends each one, and fills in the header's sizes and sample count only in close(), so create(),
 * append() and close() must run in that order. The reader checks the header once, keeps just the
 * path and sample count, and reopens the file for each span. Both sides share the two tables and
 * the same predictor and step arithmetic, which must stay identical or decoded audio drifts from
 * what was encoded.
 */
#include "ImaAdpcmWav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace voxlane {

namespace {

// Quantiser step sizes, selected by a running index that both coders clamp to 0..88, the bounds of
// this table.
constexpr std::int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index change for each 4-bit code. Bit 3 is the sign, so both halves are equal: magnitudes 0
// to 3 shrink the step by one place, 4 to 7 grow it by 2 to 8 places.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Writes the low byte first whatever the host's byte order, as WAV requires: 0x0011 becomes 11 00.
void putU16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void putU32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::uint16_t getU16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not shift
// into the sign bit of an int.
std::uint32_t getU32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Quantises the difference from the predictor to a sign bit and three magnitude bits, worth step,
// step/2 and step/4. With predictor 0, index 0 (step 7) and sample 10: 10 >= 7 sets 4 and leaves
// 3, 3 >= 3 sets 2 and leaves 0, so the code is 6, the predictor becomes 10 and the index 6 (step
// 13).
inline std::uint8_t encodeSample(int sample, int &predictor, int &index)
{
    const int step = kStepTable[index];
    int diff = sample - predictor;
    std::uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // delta is the change the decoder will derive from the code. It starts at step/8, which the
    // decoder adds too, so even code 0 can move the predictor.
    int delta = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        delta += step;
    }
    if (diff >= (step >> 1)) {
        code |= 2;
        diff -= step >> 1;
        delta += step >> 1;
    }
    if (diff >= (step >> 2)) {
        code |= 1;
        delta += step >> 2;
    }
    // The predictor follows the decoded value, not the input sample, so quantisation errors are
    // corrected by later codes instead of adding up.
    predictor = (code & 8) ? predictor - delta : predictor + delta;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexTable[code], 0, 88);
    return code;
}

// Mirrors the second half of encodeSample: rebuilds delta from the code bits with the same
// truncating shifts and applies the same clamps. Code 6 at index 0 gives 0 + 7 + 3 = 10.
inline std::int16_t decodeSample(std::uint8_t code, int &predictor, int &index)
{
    const int step = kStepTable[index];
    int delta = step >> 3;
    if (code & 4)
        delta += step;
    if (code & 2)
        delta += step >> 1;
    if (code & 1)
        delta += step >> 2;
    predictor = (code & 8) ? predictor - delta : predictor + delta;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexTable[code], 0, 88);
    return std::int16_t(predictor);
}

// Takes the message from the file's current error, so call it before another operation on the
// file, such as a successful close, clears that error.
AudioRecordingError adpcmFileError(const QFile &file)
{
    return AudioRecordingError::fileSystem(file.fileName() + QStringLiteral(": ") + file.errorString());
}

} // namespace

// Header for a file still being written: the sample count and data size are 0, and the RIFF size,
// which would be 52, is zeroed as well. A file left like this opens as a recording of no samples.
QByteArray ImaAdpcm::makeHeader()
{
    QByteArray header = makeClosedHeader(0, 0);
    std::memset(header.data() + 4, 0, 4);
    return header;
}

// Builds the complete header at fixed offsets. IMAADPCMWaveWriter::close() patches offsets 4, 48
// and 56, and the reader checks others, so a moved field must be changed in all these places.
QByteArray ImaAdpcm::makeClosedHeader(std::uint32_t sampleCount, std::uint32_t dataBytes)
{
    QByteArray header(kHeaderBytes, '\0');
    auto *p = reinterpret_cast<std::uint8_t *>(header.data());
    std::memcpy(p + 0, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field: 60 header bytes less 8 is 52, plus the
    // data.
    putU32(p + 4, dataBytes + 52);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    // The format chunk is 20 bytes, offsets 20 to 39: the 16 common ones, a 2-byte extension
    // length and the 2-byte samples per block.
    putU32(p + 16, 20);
    putU16(p + 20, 0x0011);
    putU16(p + 22, 1);
    putU32(p + 24, kSampleRate);
    // Average bytes per second, rounded down by the integer division.
    putU32(p + 28, kSampleRate * kBlockBytes / kSamplesPerBlock); // 8110
    putU16(p + 32, kBlockBytes);
    putU16(p + 34, 4);
    putU16(p + 36, 2);
    putU16(p + 38, kSamplesPerBlock);
    std::memcpy(p + 40, "fact", 4);
    putU32(p + 44, 4);
    // Real samples only, without the padding of the last block; dataBytes counts whole blocks.
    putU32(p + 48, sampleCount);
    std::memcpy(p + 52, "data", 4);
    putU32(p + 56, dataBytes);
    return header;
}

// Reads kSamplesPerBlock samples and fills kBlockBytes bytes. stepIndex goes in as the previous
// block's final index and comes out as this one's, so the step size stays adapted across blocks.
void ImaAdpcm::encodeBlock(const std::int16_t *samples, std::uint8_t &stepIndex, std::uint8_t *block)
{
    int predictor = samples[0];
    int index = std::min<int>(stepIndex, 88);
    // The first sample is stored unencoded along with the starting index, so each block can be
    // decoded without the ones before it. This is what lets the reader start at any block.
    putU16(block, std::uint16_t(samples[0]));
    block[2] = std::uint8_t(index);
    block[3] = 0;
    for (int i = 0; i < (kSamplesPerBlock - 1) / 2; ++i) {
        const std::uint8_t low = encodeSample(samples[1 + 2 * i], predictor, index);
        const std::uint8_t high = encodeSample(samples[2 + 2 * i], predictor, index);
        // The earlier sample goes in the low four bits; decodeBlock unpacks in the same order.
        block[4 + i] = std::uint8_t(low | (high << 4));
    }
    stepIndex = std::uint8_t(index);
}

// Inverse of encodeBlock; needs kBlockBytes readable bytes and room for kSamplesPerBlock samples.
void ImaAdpcm::decodeBlock(const std::uint8_t *block, std::int16_t *samples)
{
    // The cast through a signed 16-bit type restores the sign: 0xFFFF is -1, not 65535.
    int predictor = std::int16_t(getU16(block));
    // The index comes from the file and may be up to 255; the limit keeps the table lookup in
    // range.
    int index = std::min<int>(block[2], 88);
    samples[0] = std::int16_t(predictor);
    for (int i = 0; i < (kSamplesPerBlock - 1) / 2; ++i) {
        const std::uint8_t byte = block[4 + i];
        samples[1 + 2 * i] = decodeSample(byte & 0x0F, predictor, index);
        samples[2 + 2 * i] = decodeSample(byte >> 4, predictor, index);
    }
}

// IMAADPCMWaveWriter

IMAADPCMWaveWriter::~IMAADPCMWaveWriter()
{
    // A writer destroyed without a successful close() leaves its file on disk without final header
    // values.
    abandon();
}

AudioResult<std::unique_ptr<IMAADPCMWaveWriter>> IMAADPCMWaveWriter::create(const QString &path)
{
    std::unique_ptr<IMAADPCMWaveWriter> writer(new IMAADPCMWaveWriter);
    writer->m_handle.setFileName(path);
    // Unbuffered: every block goes to the file with its own write call.
    // A recording is the user's alone from its creation (and a file it replaces, before a byte
    // is written).
    if (!writer->m_handle.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return adpcmFileError(writer->m_handle);
    ::fchmod(writer->m_handle.handle(), 0600);
    const QByteArray header = ImaAdpcm::makeHeader();
    if (writer->m_handle.write(header) != header.size()) {
        // The error is taken before close(), which may clear it. m_isClosed then makes the
        // destructor's abandon() do nothing.
        const AudioRecordingError error = adpcmFileError(writer->m_handle);
        writer->m_handle.close();
        writer->m_isClosed = true;
        return error;
    }
    return writer;
}

AudioStatus IMAADPCMWaveWriter::writeBlock(const std::int16_t *samples)
{
    // Leaves room for one more block plus the 52 header bytes, so that the RIFF size close()
    // writes still fits in 32 bits.
    if (m_encodedByteCount > 0xFFFFFFFFu - 52 - ImaAdpcm::kBlockBytes)
        return AudioRecordingError::fileSystem(QStringLiteral("IMA-ADPCM WAV: file size limit reached"));
    std::uint8_t block[ImaAdpcm::kBlockBytes];
    ImaAdpcm::encodeBlock(samples, m_stepIndex, block);
    if (m_handle.write(reinterpret_cast<const char *>(block), ImaAdpcm::kBlockBytes) != ImaAdpcm::kBlockBytes) {
        // Part of the block may have reached the file. The flag makes close() refuse until
        // closeWithWrittenBlocks() has cut that part off.
        m_writeFailed = true;
        return adpcmFileError(m_handle);
    }
    // Raised only after a full write, so it is a multiple of kBlockBytes and counts complete
    // blocks only.
    m_encodedByteCount += ImaAdpcm::kBlockBytes;
    return {};
}

// Takes any number of samples and holds the remainder, always less than a block, in
// m_pendingSamples until later calls or close() complete it. After closing, samples are dropped
// and the status is still ok.
AudioStatus IMAADPCMWaveWriter::append(const std::int16_t *samples, std::size_t count)
{
    if (count == 0 || m_isClosed)
        return {};
    // The counters are 32 bits wide: a file stops taking samples at its limit.
    if (count > std::size_t(0xFFFFFFFFu - m_totalSampleCount))
        return AudioRecordingError::fileSystem(QStringLiteral("IMA-ADPCM WAV: sample count limit reached"));
    // Counted before anything is written, so after a failure the total can exceed what the file
    // holds; closeWithWrittenBlocks() works it out again from the blocks.
    m_totalSampleCount += std::uint32_t(count);
    std::size_t offset = 0;
    while (offset < count) {
        // Takes what is left of the input or what the pending block still needs, whichever is
        // less. With 100 samples pending, at most kSamplesPerBlock - 100 are taken.
        const std::size_t take = std::min<std::size_t>(count - offset, std::size_t(ImaAdpcm::kSamplesPerBlock - m_pendingCount));
        if (m_pendingCount == 0 && take == ImaAdpcm::kSamplesPerBlock) {
            // A whole block straight from the input.
            if (AudioStatus status = writeBlock(samples + offset); !status.ok())
                return status;
        } else {
            std::memcpy(m_pendingSamples.data() + m_pendingCount, samples + offset, take * sizeof(std::int16_t));
            m_pendingCount += int(take);
            if (m_pendingCount == ImaAdpcm::kSamplesPerBlock) {
                // Emptied before the write, so that a failed write does not leave a full buffer
                // behind for the next call.
                m_pendingCount = 0;
                if (AudioStatus status = writeBlock(m_pendingSamples.data()); !status.ok())
                    return status;
            }
        }
        offset += take;
    }
    return {};
}

// Writes the last partial block, then the three header values, and marks the writer closed only
// when all of it succeeded. Closing again after that does nothing.
AudioStatus IMAADPCMWaveWriter::close()
{
    if (m_isClosed)
        return {};
    if (m_writeFailed)
        return AudioRecordingError::fileSystem(m_handle.fileName() + QStringLiteral(": an earlier write failed"));
    if (m_pendingCount > 0) {
        // Padded with the last sample; the padding does not count in the sample count.
        std::fill(m_pendingSamples.begin() + m_pendingCount, m_pendingSamples.end(), m_pendingSamples[std::size_t(m_pendingCount - 1)]);
        m_pendingCount = 0;
        if (AudioStatus status = writeBlock(m_pendingSamples.data()); !status.ok())
            return status;
    }
    // Overwrites four header bytes in place. It moves the file position, so no block may be
    // appended after it.
    auto patch = [this](qint64 offset, std::uint32_t value) -> AudioStatus {
        std::uint8_t bytes[4];
        putU32(bytes, value);
        if (!m_handle.seek(offset) || m_handle.write(reinterpret_cast<const char *>(bytes), 4) != 4)
            return adpcmFileError(m_handle);
        return {};
    };
    if (AudioStatus status = patch(4, m_encodedByteCount + 52); !status.ok())
        return status;
    if (AudioStatus status = patch(48, m_totalSampleCount); !status.ok())
        return status;
    if (AudioStatus status = patch(56, m_encodedByteCount); !status.ok())
        return status;
    if (!m_handle.flush())
        return adpcmFileError(m_handle);
    m_handle.close();
    // close() returns nothing, so a failure while closing shows only in the error state.
    if (m_handle.error() != QFileDevice::NoError)
        return adpcmFileError(m_handle);
    m_isClosed = true;
    return {};
}

// Saves what was written before a failure: pending samples are given up and the file ends at the
// last complete block. If the fourth block fails halfway, the file keeps three blocks and a count
// of 3 × kSamplesPerBlock.
AudioStatus IMAADPCMWaveWriter::closeWithWrittenBlocks()
{
    if (m_isClosed)
        return {};
    m_pendingCount = 0;
    // close() would otherwise return the earlier failure without patching the header.
    m_writeFailed = false;
    m_totalSampleCount = m_encodedByteCount / ImaAdpcm::kBlockBytes * ImaAdpcm::kSamplesPerBlock;
    // A block cut short by the failed write is cut off.
    if (!m_handle.resize(ImaAdpcm::kHeaderBytes + qint64(m_encodedByteCount)))
        return adpcmFileError(m_handle);
    return close();
}

// Closes the file without writing pending samples or patching the header; the file is not deleted.
void IMAADPCMWaveWriter::abandon()
{
    if (m_isClosed)
        return;
    m_handle.close();
    m_isClosed = true;
}

// IMAADPCMWaveReader

AudioResult<IMAADPCMWaveReader> IMAADPCMWaveReader::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return adpcmFileError(file);
    const QByteArray header = file.read(ImaAdpcm::kHeaderBytes);
    const qint64 fileSize = file.size();
    file.close();
    if (header.size() != ImaAdpcm::kHeaderBytes)
        return AudioRecordingError::invalidRecording();
    const auto *p = reinterpret_cast<const std::uint8_t *>(header.constData());
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0 || std::memcmp(p + 52, "data", 4) != 0
        || getU16(p + 20) != 0x0011 || getU16(p + 22) != 1 || getU32(p + 24) != ImaAdpcm::kSampleRate
        || getU16(p + 32) != ImaAdpcm::kBlockBytes || getU16(p + 38) != ImaAdpcm::kSamplesPerBlock)
        return AudioRecordingError::invalidRecording();
    // The sample count is believed only as far as the file holds blocks for it (a last block cut
    // short counts: the spans before the cut still read).
    const std::uint32_t sampleCount = getU32(p + 48);
    // Rounds up to count a partial last block: two and a half blocks of data count as three.
    const qint64 blocksInFile = (std::max<qint64>(fileSize - ImaAdpcm::kHeaderBytes, 0) + ImaAdpcm::kBlockBytes - 1)
        / ImaAdpcm::kBlockBytes;
    if (qint64(sampleCount) > blocksInFile * ImaAdpcm::kSamplesPerBlock)
        return AudioRecordingError::invalidRecording();
    IMAADPCMWaveReader reader;
    reader.m_path = path;
    reader.m_totalSampleCount = sampleCount;
    return reader;
}

// Turns the times into a half-open sample range, reads the blocks that cover it and trims the
// decoded ends. At 16000 Hz, 0.5 s to 0.50001 s becomes samples 8000 to 8001, which is one sample.
AudioResult<std::vector<std::int16_t>> IMAADPCMWaveReader::readSamples(double startSeconds, double endSeconds) const
{
    const double total = double(m_totalSampleCount);
    // Non-finite times are taken as the ends of the recording. A time that stands for a whole
    // sample count but misses it in floating point (2030 / 16000 s times 16000 is 2029.9999…) counts
    // as that sample: the start rounds down and the end up only past a millionth of a sample.
    constexpr double kSampleTolerance = 1e-6;
    // NaN compares false with 0, so it becomes 0 here and for the end time.
    const double startFrames = std::isfinite(startSeconds) ? std::trunc(startSeconds * ImaAdpcm::kSampleRate + kSampleTolerance)
                                                           : (startSeconds > 0 ? total : 0);
    // Clamped while still a double, since converting a negative or huge value to an unsigned
    // integer is undefined. The limit of total + 1 keeps a start beyond the end distinct from the
    // last valid position.
    const double s0 = std::clamp(startFrames, 0.0, total + 1);
    const std::uint64_t startSample = std::uint64_t(std::min(s0, total));
    const double endFrames = std::isfinite(endSeconds) ? std::ceil(endSeconds * ImaAdpcm::kSampleRate - kSampleTolerance)
                                                       : (endSeconds > 0 ? total : 0);
    // At least one sample is asked for, so an end at or before the start yields the single sample
    // at the start.
    const std::uint64_t endSample = std::uint64_t(std::clamp(std::max(endFrames, double(startSample + 1)), 0.0, total));
    // True when the start is at or past the end of the recording, and for an empty recording. Past
    // this check endSample is at least 1, so endSample - 1 below cannot wrap.
    if (s0 >= double(endSample))
        return AudioRecordingError::invalidRecording();

    // A span is held whole in memory: a longer one (which only a hostile header could make the
    // whole of a recording) is read by the caller in pieces.
    if (endSample - startSample > kMaximumSpanSamples)
        return AudioRecordingError::invalidRecording();
    const std::uint64_t firstBlock = startSample / ImaAdpcm::kSamplesPerBlock;
    // endSample is exclusive: a span ending exactly on a block boundary does not read the next
    // block.
    const std::uint64_t lastBlock = (endSample - 1) / ImaAdpcm::kSamplesPerBlock;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return adpcmFileError(file);
    const qint64 offset = qint64(ImaAdpcm::kHeaderBytes + firstBlock * ImaAdpcm::kBlockBytes);
    // Whole blocks are needed even for a few samples, because each sample depends on those before
    // it in its block. A span that touches a block cut short is therefore refused.
    const qint64 wanted = qint64((lastBlock - firstBlock + 1) * ImaAdpcm::kBlockBytes);
    // The file may have been cut since it was opened: nothing is read that it does not hold.
    if (file.size() < offset + wanted)
        return AudioRecordingError::invalidRecording();
    if (!file.seek(offset))
        return adpcmFileError(file);

    std::vector<std::int16_t> result;
    result.reserve(std::size_t(endSample - startSample));
    std::int16_t decoded[ImaAdpcm::kSamplesPerBlock];
    // The blocks are read a bounded number at a time.
    constexpr std::uint64_t kBlocksPerRead = 256;
    QByteArray blocks;
    for (std::uint64_t block = firstBlock; block <= lastBlock;) {
        const std::uint64_t count = std::min(kBlocksPerRead, lastBlock - block + 1);
        const qint64 bytes = qint64(count * ImaAdpcm::kBlockBytes);
        blocks.resize(bytes);
        if (file.read(blocks.data(), bytes) != bytes)
            return file.error() != QFileDevice::NoError ? adpcmFileError(file) : AudioRecordingError::invalidRecording();
        for (std::uint64_t i = 0; i < count; ++i, ++block) {
            ImaAdpcm::decodeBlock(reinterpret_cast<const std::uint8_t *>(blocks.constData()) + i * ImaAdpcm::kBlockBytes,
                                  decoded);
            const std::uint64_t blockStart = block * ImaAdpcm::kSamplesPerBlock;
            // Trims the first and last block to the span; blocks between are copied whole. A span
            // starting 10 samples into its first block gives from = 10 there and 0 in later
            // blocks.
            const std::uint64_t from = std::max(startSample, blockStart) - blockStart;
            const std::uint64_t to = std::min<std::uint64_t>(endSample, blockStart + ImaAdpcm::kSamplesPerBlock) - blockStart;
            result.insert(result.end(), decoded + from, decoded + to);
        }
    }
    return result;
}

} // namespace voxlane

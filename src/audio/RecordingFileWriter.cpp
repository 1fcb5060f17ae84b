/*
 * Writes one recording through a single backend picked when it is opened: fragmented AAC, linear
 * PCM WAV or IMA ADPCM WAV. At most one of the three backend pointers is set, and the methods
 * dispatch on which one it is. Finishing closes the backend and, for AAC, then rewrites the file
 * as a whole. Closing and abandoning both release the backend, and the destructor abandons
 * whatever is still open.
 */
#include "audio/RecordingFileWriter.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/LinearPcmWavWriter.h"
#include "model/AudioRecording.h"
#include "platform/AacFileWriter.h"
#include "platform/FragmentedMp4.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxlane {

Q_DECLARE_LOGGING_CATEGORY(lcRecording)

namespace {

ConverterStreamFormat converterFormat(const AudioFormat &format)
{
    ConverterStreamFormat::Sample sample = ConverterStreamFormat::Sample::Float32;
    switch (format.sampleFormat) {
    case SampleFormat::Float32: sample = ConverterStreamFormat::Sample::Float32; break;
    case SampleFormat::Float64: sample = ConverterStreamFormat::Sample::Float64; break;
    case SampleFormat::Int16: sample = ConverterStreamFormat::Sample::Int16; break;
    case SampleFormat::Int32: sample = ConverterStreamFormat::Sample::Int32; break;
    }
    // The last field is true only for several channels in separate planes; a single channel has
    // the same layout either way.
    return {sample, int(std::lround(format.sampleRate)), format.channelCount, !format.interleaved && format.channelCount > 1};
}

} // namespace

RecordingFileWriter::~RecordingFileWriter()
{
    abandon();
}

AudioResult<std::unique_ptr<RecordingFileWriter>> RecordingFileWriter::open(const QString &codec, const QString &path,
                                                                           const AudioFormat &format, std::int64_t bitRate,
                                                                           FileSyncWorker *syncWorker)
{
    std::unique_ptr<RecordingFileWriter> writer(new RecordingFileWriter);
    writer->m_format = format;
    writer->m_path = path;
    if (codec == aacLcCodec) {
        auto aac = AacFileWriter::open(path, converterFormat(format), int(bitRate), AacFileWriter::Layout::fragmented,
                                       syncWorker);
        if (!aac)
            return AudioRecordingError::fileSystem(aac.error());
        writer->m_aac = std::move(aac).value();
    } else if (codec == linearPcmCodec) {
        auto linear = LinearPcmWavWriter::create(path, format);
        if (!linear)
            return linear.error();
        writer->m_linear = std::move(*linear);
    } else {
        // Every codec other than the two above ends here. The capture format is not passed on,
        // because this backend is fed 16-bit samples through writePcm16().
        auto adpcm = IMAADPCMWaveWriter::create(path);
        if (!adpcm)
            return adpcm.error();
        writer->m_adpcm = std::move(*adpcm);
    }
    return writer;
}

// Serves the AAC and linear backends. With neither open, it reports success and writes nothing.
AudioStatus RecordingFileWriter::writeNative(const std::uint8_t *const *planes, std::int64_t frames)
{
    if (m_aac) {
        if (auto written = m_aac->write(planes, int(frames)); !written)
            return AudioRecordingError::fileSystem(written.error());
    } else if (m_linear) {
        return m_linear->write(planes, std::uint32_t(frames));
    }
    return {};
}

// Only the AAC backend holds fragments back; for the others this succeeds at once.
AudioStatus RecordingFileWriter::writeHeld()
{
    if (m_aac) {
        if (auto written = m_aac->writeHeldFragment(); !written)
            return AudioRecordingError::fileSystem(written.error());
    }
    return {};
}

// ADPCM takes the samples as they are. The other backends expect the format they were opened with,
// so the samples are first converted into a float buffer of that format and then go through
// writeNative(). A format other than Float32, or a frame count beyond 32 bits, is refused.
AudioStatus RecordingFileWriter::writePcm16(const std::int16_t *samples, std::int64_t frames)
{
    if (m_adpcm)
        return m_adpcm->append(samples, std::size_t(frames));
    if (m_format.sampleFormat != SampleFormat::Float32 || frames > 0xFFFFFFFF)
        return AudioRecordingError::invalidPCMBuffer();
    // The scratch buffer is kept between calls and replaced only when too small; the minimum of
    // 4096 frames spares small blocks a new allocation each time they grow a little.
    if (m_floatScratch.isNull() || m_floatScratch.frameCapacity() < frames)
        m_floatScratch = PcmBuffer::make(m_format, std::uint32_t(std::max<std::int64_t>(frames, 4096)));
    if (m_floatScratch.isNull())
        return AudioRecordingError::invalidPCMBuffer();
    m_floatScratch.setFrameLength(std::uint32_t(frames));
    // Only the first channel is filled below, so the rest must be cleared or they would repeat
    // stale data from the reused buffer.
    for (int c = 0; c < m_floatScratch.channelBufferCount(); ++c)
        std::memset(m_floatScratch.channelBytes(c), 0, m_floatScratch.channelByteSize());
    auto *first = m_floatScratch.channel<float>(0);
    const int stride = m_format.interleaved ? m_format.channelCount : 1;
    // In interleaved stereo the stride is 2, so frame 3 lands at index 6. A sample of 16384
    // becomes 0.5 and −32768 becomes −1.
    for (std::int64_t i = 0; i < frames; ++i)
        first[i * stride] = float(samples[i]) * (1.0f / 32768.0f);
    const std::uint8_t *planes[64] = {};
    for (int i = 0; i < m_floatScratch.channelBufferCount() && i < 64; ++i)
        planes[i] = m_floatScratch.channelBytes(i);
    return writeNative(planes, frames);
}

// The caller passes in the frame count it has handed over, and closing may lower it to what the
// file really holds. The whole-file rewrite runs only after a successful close.
AudioStatus RecordingFileWriter::finish(bool salvage, std::int64_t &frames)
{
    AudioStatus error = closeStream(salvage, frames);
    if (error.ok())
        complete();
    return error;
}

void RecordingFileWriter::complete()
{
    if (!m_rewriteWhole)
        return;
    // Cleared first, so a second call does nothing even if the rewrite fails.
    m_rewriteWhole = false;
    // The finished file gets the one index every reader knows. Without room for the copy the
    // fragmented file stays: it plays all the same.
    if (const auto rewritten = FragmentedMp4::replaceWithWholeFile(m_path); !rewritten)
        qCWarning(lcRecording) << "recording kept in fragments:" << rewritten.error();
}

AudioStatus RecordingFileWriter::closeStream(bool salvage, std::int64_t &frames)
{
    AudioStatus error;
    if (m_aac) {
        if (auto finished = m_aac->finish(); !finished) {
            error = AudioRecordingError::fileSystem(finished.error());
        } else {
            // If the caller counted 48000 frames and 44032 were written, 44032 is reported.
            if (m_aac->hadWriteError()) // finished with the fragments that reached the file
                frames = std::min<std::int64_t>(frames, m_aac->writtenFrameCount());
            m_rewriteWhole = true;
        }
    } else if (m_linear) {
        error = m_linear->finish();
    } else if (m_adpcm) {
        error = m_adpcm->close();
        // When the normal close fails and the caller asked for salvage, the file is closed again
        // with the blocks already written. If that works, the error is dropped and the frame count
        // lowered to match.
        if (!error.ok() && salvage && m_adpcm->closeWithWrittenBlocks().ok()) {
            error = {};
            frames = std::min<std::int64_t>(frames, m_adpcm->totalSampleCount());
        }
    }
    // This must come before the resets below, while the failed backend can still be told to
    // abandon its file.
    if (!error.ok())
        abandon();
    m_aac.reset();
    m_linear.reset();
    m_adpcm.reset();
    return error;
}

// After a successful close the pointers are null, so no backend is touched, but a whole-file
// rewrite still waiting for complete() is cancelled.
void RecordingFileWriter::abandon()
{
    m_rewriteWhole = false;
    if (m_aac)
        m_aac->abandon();
    if (m_linear)
        m_linear->abandon();
    if (m_adpcm)
        m_adpcm->abandon();
    m_aac.reset();
    m_linear.reset();
    m_adpcm.reset();
}

} // namespace voxlane

#include "MediaFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace voxlane {

namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

int bytesPerSample(ConverterStreamFormat::Sample sample)
{
    using S = ConverterStreamFormat::Sample;
    switch (sample) {
    case S::Float32: return 4;
    case S::Float64: return 8;
    case S::Int16: return 2;
    case S::Int32: return 4;
    }
    return 0;
}

std::optional<ConverterStreamFormat::Sample> sampleOf(AVSampleFormat format)
{
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return ConverterStreamFormat::Sample::Float32;
    case AV_SAMPLE_FMT_DBL: return ConverterStreamFormat::Sample::Float64;
    case AV_SAMPLE_FMT_S16: return ConverterStreamFormat::Sample::Int16;
    case AV_SAMPLE_FMT_S32: return ConverterStreamFormat::Sample::Int32;
    default: return std::nullopt;
    }
}

// The layout a decoded frame arrives in; none for a sample encoding the converter cannot read.
std::optional<ConverterStreamFormat> layoutOf(const AVFrame *frame)
{
    const auto sample = sampleOf(AVSampleFormat(frame->format));
    const int channels = frame->ch_layout.nb_channels;
    if (!sample || channels < 1 || channels > 64 || frame->sample_rate <= 0)
        return std::nullopt;
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format)) && channels > 1;
    return ConverterStreamFormat{*sample, frame->sample_rate, channels, planar};
}

bool sameLayout(const ConverterStreamFormat &a, const ConverterStreamFormat &b)
{
    return a.sample == b.sample && a.sampleRate == b.sampleRate && a.channelCount == b.channelCount && a.planar == b.planar;
}

std::uint32_t littleEndian32(const char *bytes)
{
    const auto *b = reinterpret_cast<const std::uint8_t *>(bytes);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

bool isChunkName(const char *name)
{
    return std::all_of(name, name + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Whether the file is a RIFF WAVE file whose "data" chunk states fewer bytes than follow it, the
// rest being no chunks either: a writer that never went back to its header (or a damaged size
// field). Audio follows to the end of the file then, and is read as such. A data chunk followed by
// well-formed chunks ("LIST", "id3 ", ...) to the end of the file is taken as stated.
bool wavDataSizeUnderstated(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    char header[12];
    if (file.read(header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    qint64 offset = 12;
    bool afterData = false;
    for (int chunks = 0; chunks < 4096 && offset + 8 <= size; ++chunks) {
        char chunk[8];
        if (!file.seek(offset) || file.read(chunk, 8) != 8)
            return false;
        const qint64 length = littleEndian32(chunk + 4);
        if (!isChunkName(chunk))
            return afterData; // samples where a chunk should start
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (afterData || length == 0 || length == 0xFFFFFFFF)
                return false; // FFmpeg reads a data chunk of no stated size to the end itself
            afterData = true;
        }
        offset += 8 + length + (length & 1);
    }
    // Ends with a whole chunk (or its pad byte), or the chunks run past the end (a cut file).
    return afterData && offset < size - 1;
}

} // namespace

MediaFileReader::~MediaFileReader()
{
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

Result<std::unique_ptr<MediaFileReader>, MediaFileReader::OpenError> MediaFileReader::open(const QString &path,
                                                                                          const ConverterStreamFormat &output)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    auto fail = [](OpenFailure failure, const QString &message) {
        return Result<std::unique_ptr<MediaFileReader>, OpenError>(OpenError{failure, message});
    };
    const int sampleBytes = bytesPerSample(output.sample);
    if (output.sampleRate <= 0 || output.channelCount < 1 || output.channelCount > 64 || sampleBytes == 0)
        return fail(OpenFailure::NoDecoder, QStringLiteral("unusable output layout"));

    std::unique_ptr<MediaFileReader> reader(new MediaFileReader);
    reader->m_output = output;
    reader->m_output.planar = false;
    reader->m_frameBytes = sampleBytes * output.channelCount;

    const QByteArray encoded = QFile::encodeName(path);
    AVDictionary *demuxerOptions = nullptr;
    if (wavDataSizeUnderstated(path))
        av_dict_set(&demuxerOptions, "ignore_length", "1", 0);
    int status = avformat_open_input(&reader->m_format, encoded.constData(), nullptr, &demuxerOptions);
    av_dict_free(&demuxerOptions);
    if (status < 0)
        return fail(OpenFailure::CannotOpen, QStringLiteral("%1: %2").arg(path, avError(status)));
    status = avformat_find_stream_info(reader->m_format, nullptr);
    if (status < 0)
        return fail(OpenFailure::CannotOpen, QStringLiteral("%1: %2").arg(path, avError(status)));

    for (unsigned i = 0; i < reader->m_format->nb_streams; ++i) {
        const AVStream *stream = reader->m_format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            reader->m_hasVideo = true;
    }
    const AVCodec *decoder = nullptr;
    reader->m_streamIndex = av_find_best_stream(reader->m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (reader->m_streamIndex == AVERROR_STREAM_NOT_FOUND)
        return fail(OpenFailure::NoAudioStream, QStringLiteral("%1: no audio stream").arg(path));
    if (reader->m_streamIndex < 0 || !decoder)
        return fail(OpenFailure::NoDecoder, QStringLiteral("%1: no decoder for its audio").arg(path));
    for (unsigned i = 0; i < reader->m_format->nb_streams; ++i) {
        if (int(i) != reader->m_streamIndex)
            reader->m_format->streams[i]->discard = AVDISCARD_ALL;
    }

    AVStream *stream = reader->m_format->streams[reader->m_streamIndex];
    reader->m_codec = avcodec_alloc_context3(decoder);
    if (!reader->m_codec || avcodec_parameters_to_context(reader->m_codec, stream->codecpar) < 0)
        return fail(OpenFailure::NoDecoder, QStringLiteral("%1: decoder cannot be set up").arg(path));
    reader->m_codec->pkt_timebase = stream->time_base;
    status = avcodec_open2(reader->m_codec, decoder, nullptr);
    if (status < 0)
        return fail(OpenFailure::NoDecoder, QStringLiteral("%1: %2").arg(path, avError(status)));
    reader->m_sourceSampleRate = reader->m_codec->sample_rate;
    reader->m_sourceChannelCount = reader->m_codec->ch_layout.nb_channels;

    if (reader->m_format->duration != AV_NOPTS_VALUE && reader->m_format->duration >= 0)
        reader->m_durationSeconds = double(reader->m_format->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        reader->m_durationSeconds = double(stream->duration) * av_q2d(stream->time_base);

    reader->m_frame = av_frame_alloc();
    reader->m_packet = av_packet_alloc();
    if (!reader->m_frame || !reader->m_packet)
        return fail(OpenFailure::NoDecoder, QStringLiteral("out of memory"));
    return reader;
}

Result<int, QString> MediaFileReader::read(std::uint8_t *out, int maxFrames)
{
    if (maxFrames <= 0)
        return 0;
    for (;;) {
        const std::size_t available = m_pending.size() - m_pendingOffset;
        if (available >= std::size_t(m_frameBytes)) {
            const std::size_t frames = std::min<std::size_t>(available / std::size_t(m_frameBytes), std::size_t(maxFrames));
            const std::size_t bytes = frames * std::size_t(m_frameBytes);
            std::memcpy(out, m_pending.data() + m_pendingOffset, bytes);
            m_pendingOffset += bytes;
            if (m_pendingOffset == m_pending.size()) {
                m_pending.clear();
                m_pendingOffset = 0;
            }
            return int(frames);
        }
        if (m_failed)
            return QStringLiteral("read after a failure");
        if (m_atEnd)
            return 0;
        // Keep the unread tail (less than a frame: none in practice) at the front.
        if (m_pendingOffset > 0) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_pendingOffset));
            m_pendingOffset = 0;
        }
        Result<bool, QString> more = decodeMore();
        if (!more)
            return std::move(more).error();
        if (!*more) {
            flushConverter();
            m_atEnd = true;
        }
    }
}

Result<bool, QString> MediaFileReader::decodeMore()
{
    // Damaged data is skipped as players skip it: a packet the decoder rejects is dropped and the
    // next one is decoded; damage the demuxer cannot get past ends the audio there. Only a file
    // in which nothing decodes at all fails, with the decoder's reason (or the demuxer's, when no
    // packet reached the decoder): one whose packets were rejected, or one whose container states
    // a length of audio. A file that states none and holds none just ends.
    auto endOfAudio = [&]() -> Result<bool, QString> {
        const bool statesAudio = m_durationSeconds && *m_durationSeconds > 0;
        if (m_decodedFrames == 0 && !m_hasSought && (!m_skippedError.isEmpty() || statesAudio)) {
            m_failed = true;
            return !m_skippedError.isEmpty() ? m_skippedError
                : !m_demuxerError.isEmpty()  ? m_demuxerError
                                             : QStringLiteral("no audio could be decoded");
        }
        return false;
    };
    for (;;) {
        int status = m_packetSent ? avcodec_receive_frame(m_codec, m_frame) : AVERROR(EAGAIN);
        if (status == 0) {
            m_decodedFrames += std::max(m_frame->nb_samples, 0);
            m_heldPacketWaited = false;
            Result<void, QString> converted = convertFrame();
            av_frame_unref(m_frame);
            if (!converted) {
                m_failed = true;
                return std::move(converted).error();
            }
            if (m_pending.size() - m_pendingOffset >= std::size_t(m_frameBytes))
                return true;
            continue;
        }
        if (status == AVERROR_EOF)
            return endOfAudio();
        if (status != AVERROR(EAGAIN)) {
            // The packet just sent could not be decoded: go on with the next one. While draining
            // there is no next one.
            m_skippedError = avError(status);
            if (m_demuxerAtEnd)
                return endOfAudio();
        }
        m_packetSent = false;
        if (m_demuxerAtEnd)
            return endOfAudio();
        if (m_packetHeld && m_heldPacketWaited) {
            // The decoder asked for its output to be read before this packet, then gave none.
            m_packetHeld = false;
            av_packet_unref(m_packet);
        }
        if (!m_packetHeld) {
            status = av_read_frame(m_format, m_packet);
            if (status < 0)
                m_demuxerError = avError(status);
            if (status == AVERROR_EOF || status == AVERROR_INVALIDDATA || (status < 0 && m_format->pb && avio_feof(m_format->pb))) {
                // The end of the file, also where a truncated or damaged file stops short.
                if (status == AVERROR_INVALIDDATA)
                    m_skippedError = avError(status);
                m_demuxerAtEnd = true;
                avcodec_send_packet(m_codec, nullptr);
                m_packetSent = true;
                continue;
            }
            if (status < 0) {
                // Not damaged data but a failing read (an I/O error): nothing to skip.
                m_failed = true;
                return avError(status);
            }
            if (m_packet->stream_index != m_streamIndex) {
                av_packet_unref(m_packet);
                continue;
            }
        }
        status = avcodec_send_packet(m_codec, m_packet);
        m_packetHeld = status == AVERROR(EAGAIN); // sent again once the output is read
        m_heldPacketWaited = m_packetHeld;
        if (status == 0 || m_packetHeld)
            m_packetSent = true;
        else
            m_skippedError = avError(status); // rejected as it came in: skipped
        if (!m_packetHeld)
            av_packet_unref(m_packet);
    }
}

Result<void, QString> MediaFileReader::seek(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    AVStream *stream = m_format->streams[m_streamIndex];
    const double base = av_q2d(stream->time_base);
    const auto target = std::int64_t(std::floor(seconds / base));
    if (av_seek_frame(m_format, m_streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0
        && av_seek_frame(m_format, m_streamIndex, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0
        && avformat_seek_file(m_format, -1, INT64_MIN, 0, 0, 0) < 0) {
        m_atEnd = true;
        return QStringLiteral("cannot seek");
    }
    avcodec_flush_buffers(m_codec);
    if (m_packetHeld)
        av_packet_unref(m_packet);
    m_packetHeld = false;
    m_heldPacketWaited = false;
    m_packetSent = false;
    m_demuxerAtEnd = false;
    m_pending.clear();
    m_pendingOffset = 0;
    m_converter.reset(); // what it still holds belongs before the new position
    m_atEnd = false;
    m_failed = false;
    m_seekTarget = seconds;
    m_dropFrames = 0;
    m_hasSought = true;
    return {};
}

Result<void, QString> MediaFileReader::convertFrame()
{
    const std::optional<ConverterStreamFormat> layout = layoutOf(m_frame);
    if (!layout)
        return QStringLiteral("unsupported sample format");
    if (!m_converter || !sameLayout(*layout, m_converterInput)) {
        flushConverter();
        m_converter = SampleRateConverter::create(*layout, m_output);
        m_converterInput = *layout;
        if (!m_converter)
            return QStringLiteral("no converter for %1 Hz, %2 channels").arg(layout->sampleRate).arg(layout->channelCount);
    }
    const int frames = m_frame->nb_samples;
    if (frames <= 0)
        return {};
    if (m_seekTarget) {
        // The first frame after a seek: drop what lies before the target, or put silence before
        // audio that starts after it.
        const std::int64_t stamp = m_frame->best_effort_timestamp != AV_NOPTS_VALUE ? m_frame->best_effort_timestamp : m_frame->pts;
        if (stamp != AV_NOPTS_VALUE) {
            const double start = double(stamp) * av_q2d(m_format->streams[m_streamIndex]->time_base);
            const auto offset = std::int64_t(std::llround((*m_seekTarget - start) * m_output.sampleRate));
            if (offset > 0)
                m_dropFrames = offset;
            else if (offset < 0)
                m_pending.resize(m_pending.size() + std::size_t(-offset) * std::size_t(m_frameBytes), 0);
        }
        m_seekTarget.reset();
    }
    std::array<const std::uint8_t *, 64> planes{};
    const int planeCount = layout->planar ? layout->channelCount : 1;
    for (int c = 0; c < planeCount; ++c)
        planes[std::size_t(c)] = m_frame->extended_data[c];
    const int capacity = m_converter->maximumOutputFrames(frames) + 16;
    const std::size_t oldSize = m_pending.size();
    m_pending.resize(oldSize + std::size_t(capacity) * std::size_t(m_frameBytes));
    std::uint8_t *target = m_pending.data() + oldSize;
    const int converted = m_converter->convert(planes.data(), frames, &target, capacity);
    if (converted < 0) {
        m_pending.resize(oldSize);
        return avError(converted);
    }
    m_pending.resize(oldSize + std::size_t(converted) * std::size_t(m_frameBytes));
    if (m_dropFrames > 0) {
        const std::int64_t dropped = std::min<std::int64_t>(m_dropFrames, converted);
        m_pending.erase(m_pending.begin() + std::ptrdiff_t(oldSize),
                        m_pending.begin() + std::ptrdiff_t(oldSize + std::size_t(dropped) * std::size_t(m_frameBytes)));
        m_dropFrames -= dropped;
    }
    return {};
}

void MediaFileReader::flushConverter()
{
    if (!m_converter)
        return;
    for (;;) {
        const int capacity = 4096;
        const std::size_t oldSize = m_pending.size();
        m_pending.resize(oldSize + std::size_t(capacity) * std::size_t(m_frameBytes));
        std::uint8_t *target = m_pending.data() + oldSize;
        const int flushed = m_converter->flush(&target, capacity);
        m_pending.resize(oldSize + std::size_t(std::max(flushed, 0)) * std::size_t(m_frameBytes));
        if (flushed < capacity)
            break;
    }
    m_converter.reset();
}

} // namespace voxlane

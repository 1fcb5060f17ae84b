#include "AacFileWriter.h"

#include "FFmpegErrorText.h"
#include "FileSyncWorker.h"
#include "PrivateFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace voxlane {

namespace {

// Writes all of `size` bytes at `offset`; 0 or the errno of the failure.
int writeFully(int fd, const std::uint8_t *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return 0;
}

} // namespace

AacFileWriter::~AacFileWriter()
{
    abandon();
}

void AacFileWriter::release()
{
    m_syncFile.reset(); // the worker keeps it while a sync of it waits
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_format) {
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

Result<std::unique_ptr<AacFileWriter>, QString> AacFileWriter::open(const QString &path, const ConverterStreamFormat &input,
                                                                    int bitRate, Layout layout, FileSyncWorker *syncWorker)
{
    // FFmpeg's own notes (encoder statistics) are not ours to print; its errors come back to us.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    std::unique_ptr<AacFileWriter> writer(new AacFileWriter);
    auto fail = [&](QString message) {
        writer->release();
        writer->m_done = true;
        return Result<std::unique_ptr<AacFileWriter>, QString>(std::move(message));
    };
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return fail(QStringLiteral("AAC encoder not available"));
    if (input.channelCount <= 0 || input.channelCount > 64 || input.sampleRate <= 0)
        return fail(QStringLiteral("AAC: unsupported format"));
    const QByteArray encodedPath = QFile::encodeName(path);
    int status = avformat_alloc_output_context2(&writer->m_format, nullptr, "ipod", encodedPath.constData());
    if (status < 0 || !writer->m_format)
        return fail(ffmpegErrorText("output context", status));

    writer->m_codec = avcodec_alloc_context3(codec);
    if (!writer->m_codec)
        return fail(QStringLiteral("AAC encoder context"));
    AVCodecContext *c = writer->m_codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = input.sampleRate;
    av_channel_layout_default(&c->ch_layout, input.channelCount);
    c->bit_rate = bitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, input.sampleRate};
    if (writer->m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(c, codec, nullptr);
    if (status < 0)
        return fail(ffmpegErrorText("AAC encoder", status));

    AVStream *stream = avformat_new_stream(writer->m_format, nullptr);
    if (!stream)
        return fail(QStringLiteral("MP4 stream"));
    stream->time_base = c->time_base;
    status = avcodec_parameters_from_context(stream->codecpar, c);
    if (status < 0)
        return fail(ffmpegErrorText("stream parameters", status));

    // Private from its creation: FFmpeg's own open would make it as the umask allows.
    writer->m_fd = createPrivateFile(encodedPath);
    if (writer->m_fd < 0)
        return fail(systemErrorText("open", -writer->m_fd));
    // FFmpeg writes the very file made here, reached through our descriptor, never the path again.
    const QByteArray created = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(writer->m_fd);
    status = avio_open(&writer->m_format->pb, created.constData(), AVIO_FLAG_WRITE);
    if (status < 0)
        return fail(ffmpegErrorText("open", status));
    AVDictionary *muxerOptions = nullptr;
    // The index counts time in frames of the file's rate, not the muxer's default milliseconds:
    // a whole file's edit list then states every frame that went in (in milliseconds it ends up to
    // one short, and a reader drops the last packet when that end falls before its start).
    av_dict_set_int(&muxerOptions, "movie_timescale", input.sampleRate, 0);
    writer->m_fragmented = layout == Layout::fragmented;
    if (writer->m_fragmented) {
        // An empty index up front, then fragments cut when asked (every tenth of a second, made
        // durable every half second: see writeFragment).
        av_dict_set(&muxerOptions, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
        writer->m_fragmentFrames = std::max(1, input.sampleRate / 10);
        writer->m_syncFrames = std::max(1, input.sampleRate / 2);
    }
    // The header is written now, not with the first packet (the encoder's raw AAC needs no
    // bitstream filter), so that packets land where avio_tell says.
    writer->m_format->flags &= ~AVFMT_FLAG_AUTO_BSF;
    status = avformat_write_header(writer->m_format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0)
        return fail(ffmpegErrorText("MP4 header", status));
    writer->m_headerWritten = true;
    avio_flush(writer->m_format->pb);
    if (writer->m_format->pb->error < 0)
        return fail(ffmpegErrorText("write", writer->m_format->pb->error));
    writer->m_wholeFragmentBytes = avio_tell(writer->m_format->pb);
    if (writer->m_fragmented) {
        // The file's name and header on the disk too, so that its fragments can be found after a
        // power cut.
        const QString folder = QFileInfo(path).absolutePath();
        if (syncWorker) {
            int code = 0;
            writer->m_syncFile = syncWorker->add(writer->m_fd, folder, &code);
            if (!writer->m_syncFile)
                return fail(systemErrorText("open", code));
            writer->m_syncWorker = syncWorker;
            syncWorker->request(writer->m_syncFile);
        } else {
            ::fdatasync(writer->m_fd);
            const QByteArray encodedFolder = QFile::encodeName(folder);
            if (const int directory = ::open(encodedFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
                ::fsync(directory);
                ::close(directory);
            }
        }
    }

    const ConverterStreamFormat planar{ConverterStreamFormat::Sample::Float32, input.sampleRate, input.channelCount, true};
    writer->m_converter = SampleRateConverter::create(input, planar);
    writer->m_frame = av_frame_alloc();
    writer->m_packet = av_packet_alloc();
    if (!writer->m_converter || !writer->m_frame || !writer->m_packet)
        return fail(QStringLiteral("AAC buffers"));
    const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    writer->m_frame->nb_samples = frameSize;
    writer->m_frame->format = c->sample_fmt;
    writer->m_frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&writer->m_frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(writer->m_frame, 0) < 0)
        return fail(QStringLiteral("AAC frame"));
    writer->m_pending.assign(std::size_t(input.channelCount), std::vector<float>(std::size_t(frameSize)));
    writer->m_scratch.assign(std::size_t(input.channelCount), std::vector<float>());
    return writer;
}

Result<void, QString> AacFileWriter::write(const std::uint8_t *const *planes, int frames)
{
    if (m_writeFailed)
        return QStringLiteral("write: an earlier write failed");
    if (frames <= 0)
        return {};
    if (m_done)
        return QStringLiteral("write: the file is closed");
    const int capacity = m_converter->maximumOutputFrames(frames) + 32;
    std::array<std::uint8_t *, 64> out{};
    for (std::size_t ch = 0; ch < m_scratch.size(); ++ch) {
        if (m_scratch[ch].size() < std::size_t(capacity))
            m_scratch[ch].resize(std::size_t(capacity));
        out[ch] = reinterpret_cast<std::uint8_t *>(m_scratch[ch].data());
    }
    const int converted = m_converter->convert(planes, frames, out.data(), capacity);
    if (converted < 0)
        return ffmpegErrorText("sample conversion", converted);
    const int frameSize = m_frame->nb_samples;
    int offset = 0;
    while (offset < converted) {
        const int take = std::min(converted - offset, frameSize - m_pendingFrames);
        for (std::size_t ch = 0; ch < m_pending.size(); ++ch)
            std::memcpy(m_pending[ch].data() + m_pendingFrames, m_scratch[ch].data() + offset, std::size_t(take) * sizeof(float));
        m_pendingFrames += take;
        offset += take;
        if (m_pendingFrames == frameSize) {
            if (auto encoded = encodeFrame(false); !encoded)
                return encoded;
        }
    }
    return {};
}

Result<void, QString> AacFileWriter::encodeFrame(bool final)
{
    const int frameSize = m_frame->nb_samples;
    int status = av_frame_make_writable(m_frame);
    if (status < 0)
        return ffmpegErrorText("AAC frame", status);
    for (std::size_t ch = 0; ch < m_pending.size(); ++ch) {
        auto *dst = reinterpret_cast<float *>(m_frame->extended_data[ch]);
        std::memcpy(dst, m_pending[ch].data(), std::size_t(m_pendingFrames) * sizeof(float));
        if (m_pendingFrames < frameSize)
            std::fill(dst + m_pendingFrames, dst + frameSize, 0.0f);
    }
    // The last frame may be short: the encoder is told its real length.
    const int savedSize = m_frame->nb_samples;
    if (final)
        m_frame->nb_samples = m_pendingFrames;
    m_frame->pts = m_nextPts;
    m_nextPts += m_pendingFrames;
    m_pendingFrames = 0;
    status = avcodec_send_frame(m_codec, m_frame);
    m_frame->nb_samples = savedSize;
    if (status < 0)
        return ffmpegErrorText("AAC encoding", status);
    return drain();
}

Result<void, QString> AacFileWriter::drain()
{
    for (;;) {
        int status = avcodec_receive_packet(m_codec, m_packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return {};
        if (status < 0)
            return ffmpegErrorText("AAC encoding", status);
        // In input frames: the encoder's packets are stamped with its delay taken off already (the
        // first, all priming, at minus the delay), so a packet ends where its input ends.
        const std::int64_t packetEnd = m_packet->pts + m_packet->duration;
        if (!m_fragmented) {
            if (auto written = writeThrough(m_packet); !written) {
                av_packet_unref(m_packet);
                m_writeFailed = true;
                return written;
            }
        }
        m_packet->stream_index = 0;
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_format->streams[0]->time_base);
        status = av_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (status < 0 || m_format->pb->error < 0) {
            m_writeFailed = true;
            cutToWholeFragments();
            return ffmpegErrorText("write", status < 0 ? status : m_format->pb->error);
        }
        const std::int64_t covered = std::clamp<std::int64_t>(packetEnd, 0, m_nextPts);
        if (!m_fragmented) {
            m_writtenFrames = covered;
            continue;
        }
        m_bufferedFrames = covered;
        if (m_bufferedFrames - m_writtenFrames >= m_fragmentFrames) {
            if (auto written = writeFragment(); !written)
                return written;
        }
    }
}

// Hands the packets the muxer holds to the file as one fragment and pushes it out of FFmpeg's
// buffer, so that the file on disk ends with a whole fragment.
Result<void, QString> AacFileWriter::writeFragment()
{
    int status = av_write_frame(m_format, nullptr);
    if (status >= 0) {
        avio_flush(m_format->pb);
        status = m_format->pb->error;
    }
    if (status < 0) {
        m_writeFailed = true;
        cutToWholeFragments();
        return ffmpegErrorText("write", status);
    }
    // In the file, a fragment outlives a crash or a kill of the program: at most the tenth of a
    // second since the last one is lost then (short, so that a kill under load, which finds more
    // audio waiting before the writer, still loses little). A power cut keeps what the disk has
    // been made to hold, asked for every half second, so that the disk is not made to wait ten
    // times a second for each recording.
    m_wholeFragmentBytes = avio_tell(m_format->pb);
    m_writtenFrames = m_bufferedFrames;
    if (auto synced = checkSync(); !synced)
        return synced;
    if (m_writtenFrames - m_syncedFrames >= m_syncFrames) {
        if (m_syncWorker) {
            // Off this thread: the next fragments reach the file while the disk catches up.
            m_syncWorker->request(m_syncFile);
        } else if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
            const int code = errno;
            m_writeFailed = true;
            cutToWholeFragments();
            return systemErrorText("fdatasync", code);
        }
        m_syncedFrames = m_writtenFrames;
    }
    return {};
}

Result<void, QString> AacFileWriter::writeHeldFragment()
{
    if (!m_fragmented || m_done || m_writeFailed || m_bufferedFrames <= m_writtenFrames)
        return {};
    return writeFragment();
}

// A sync the worker ran for this file failed: that is a write error of the file.
Result<void, QString> AacFileWriter::checkSync()
{
    const int code = m_syncFile ? FileSyncWorker::failure(*m_syncFile) : 0;
    if (code == 0)
        return {};
    m_writeFailed = true;
    cutToWholeFragments();
    return systemErrorText("fdatasync", code);
}

// After a write error a fragmented file ends with its last whole fragment.
void AacFileWriter::cutToWholeFragments()
{
    if (m_fragmented && m_fd >= 0 && ::ftruncate(m_fd, off_t(m_wholeFragmentBytes)) != 0) {
        // Left as it is: readers stop at the cut fragment.
    }
}

// The muxer writes a packet's bytes unchanged at the current end of its output; writing them
// there first finds out whether they fit before the muxer takes the packet into its index. What
// does not fit is cut off again, so the file ends with the last whole packet.
Result<void, QString> AacFileWriter::writeThrough(const AVPacket *packet)
{
    const off_t offset = off_t(avio_tell(m_format->pb));
    if (const int code = writeFully(m_fd, packet->data, std::size_t(packet->size), offset)) {
        if (::ftruncate(m_fd, offset) != 0) {
            // The cut failed too: the muxer's own writes will end where its index does.
        }
        return systemErrorText("write", code);
    }
    return {};
}

Result<void, QString> AacFileWriter::finish()
{
    if (m_done)
        return {};
    // After a write error nothing more is encoded.
    bool ok = true;
    QString error;
    const auto keep = [&](Result<void, QString> step) {
        ok = step.ok();
        if (!ok)
            error = std::move(step).error();
    };
    // A failed sync is a write error: it sets m_writeFailed, which the rest of this reads.
    if (!m_writeFailed)
        static_cast<void>(checkSync());
    if (m_pendingFrames > 0 && !m_writeFailed)
        keep(encodeFrame(true));
    if (ok && !m_writeFailed) {
        const int status = avcodec_send_frame(m_codec, nullptr);
        if (status < 0) {
            ok = false;
            error = ffmpegErrorText("AAC encoding", status);
        } else {
            keep(drain());
        }
    }
    if (m_fragmented) {
        if (ok && !m_writeFailed) {
            // The last fragment (and an index of the fragments for readers that look for one).
            int status = av_write_trailer(m_format);
            if (status >= 0) {
                avio_flush(m_format->pb);
                status = m_format->pb->error;
            }
            if (status < 0)
                m_writeFailed = true;
            else
                m_writtenFrames = m_bufferedFrames;
        }
        if (m_writeFailed) {
            // Finished with the whole fragments: whatever FFmpeg still holds goes out before the cut.
            ok = true;
            if (m_format->pb)
                avio_closep(&m_format->pb);
            cutToWholeFragments();
        }
    } else {
        if (ok) {
            const int status = av_write_trailer(m_format);
            if (status < 0) {
                ok = false;
                error = ffmpegErrorText("MP4 index", status);
            }
        }
        if (ok && m_format->pb) {
            avio_flush(m_format->pb);
            if (m_format->pb->error < 0) {
                ok = false;
                error = ffmpegErrorText("write", m_format->pb->error);
            }
        }
    }
    if (ok && m_format->pb) {
        const int status = avio_closep(&m_format->pb);
        if (status < 0) {
            ok = false;
            error = ffmpegErrorText("close", status);
        }
    }
    release();
    m_done = true;
    if (!ok)
        return error;
    return {};
}

void AacFileWriter::abandon()
{
    if (m_done)
        return;
    release();
    m_done = true;
}

} // namespace voxlane

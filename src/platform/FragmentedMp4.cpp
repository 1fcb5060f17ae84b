#include "FragmentedMp4.h"

#include "FFmpegErrorText.h"
#include "PrivateFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace voxlane {

namespace {

std::uint32_t bigEndian32(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

struct Box
{
    std::array<char, 4> type{};
    std::int64_t start = 0;
    std::int64_t headerBytes = 0;
    std::int64_t end = 0; // may lie beyond the file when the box is cut
};

// The box header at `offset`; none when fewer than 8 bytes are left or the size is impossible.
std::optional<Box> readBox(QFile &file, std::int64_t offset, std::int64_t limit)
{
    if (offset + 8 > limit || !file.seek(offset))
        return std::nullopt;
    std::uint8_t header[16] = {};
    if (file.read(reinterpret_cast<char *>(header), 8) != 8)
        return std::nullopt;
    Box box;
    box.start = offset;
    std::copy(header + 4, header + 8, box.type.begin());
    std::int64_t size = bigEndian32(header);
    box.headerBytes = 8;
    if (size == 1) {
        if (offset + 16 > limit || file.read(reinterpret_cast<char *>(header + 8), 8) != 8)
            return std::nullopt;
        size = std::int64_t(bigEndian32(header + 8)) << 32 | bigEndian32(header + 12);
        box.headerBytes = 16;
    } else if (size == 0) {
        size = limit - offset; // to the end
    }
    if (size < box.headerBytes)
        return std::nullopt;
    box.end = offset + size;
    return box;
}

bool isType(const Box &box, const char (&type)[5])
{
    return std::equal(box.type.begin(), box.type.end(), type);
}

struct InputCloser
{
    AVFormatContext *context = nullptr;
    ~InputCloser() { avformat_close_input(&context); }
};

} // namespace

std::optional<FragmentedMp4::Layout> FragmentedMp4::readLayout(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Layout layout;
    layout.fileBytes = file.size();
    const std::optional<Box> ftyp = readBox(file, 0, layout.fileBytes);
    if (!ftyp || !isType(*ftyp, "ftyp") || ftyp->end > layout.fileBytes)
        return std::nullopt;
    bool sawMovie = false;
    std::int64_t offset = ftyp->end;
    layout.wholeBytes = offset;
    while (const std::optional<Box> box = readBox(file, offset, layout.fileBytes)) {
        if (box->end > layout.fileBytes)
            break; // cut off
        if (isType(*box, "moov")) {
            sawMovie = true;
            for (std::int64_t child = box->start + box->headerBytes; child < box->end;) {
                const std::optional<Box> inner = readBox(file, child, box->end);
                if (!inner || inner->end > box->end)
                    break;
                if (isType(*inner, "mvex"))
                    layout.fragmented = true;
                child = inner->end;
            }
        }
        offset = box->end;
        // A fragment's "moof" counts once its "mdat" is complete too.
        if (!isType(*box, "moof"))
            layout.wholeBytes = offset;
    }
    if (!sawMovie)
        return std::nullopt;
    return layout;
}

Result<std::int64_t, QString> FragmentedMp4::rewriteAsWholeFile(const QString &source, const QString &target)
{
    const auto fail = [&](QString message) -> Result<std::int64_t, QString> {
        QFile::remove(target);
        return message;
    };
    const std::optional<Layout> layout = readLayout(source);
    if (!layout || !layout->fragmented)
        return fail(QStringLiteral("not a fragmented MPEG-4 file: %1").arg(source));
    // What a cut last fragment holds cannot be read: the file ends with the fragment before.
    if (layout->wholeBytes < layout->fileBytes && !QFile::resize(source, layout->wholeBytes))
        return fail(QStringLiteral("cannot cut %1").arg(source));

    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);
    InputCloser input;
    int status = avformat_open_input(&input.context, sourcePath.constData(), nullptr, nullptr);
    if (status < 0)
        return fail(ffmpegErrorText("open", status));
    int streamIndex = -1;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        if (input.context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex = int(i);
            break;
        }
    }
    if (streamIndex < 0)
        return fail(QStringLiteral("no audio stream: %1").arg(source));
    const AVStream *in = input.context->streams[streamIndex];
    const int sampleRate = in->codecpar->sample_rate;
    if (sampleRate <= 0)
        return fail(QStringLiteral("no sample rate: %1").arg(source));

    AVFormatContext *output = nullptr;
    status = avformat_alloc_output_context2(&output, nullptr, "ipod", targetPath.constData());
    if (status < 0 || !output)
        return fail(ffmpegErrorText("output context", status));
    const auto closeOutput = [&] {
        if (output->pb)
            avio_closep(&output->pb);
        avformat_free_context(output);
        output = nullptr;
    };
    AVStream *out = avformat_new_stream(output, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
        closeOutput();
        return fail(QStringLiteral("MP4 stream"));
    }
    out->codecpar->codec_tag = 0;
    out->time_base = AVRational{1, sampleRate};
    // Private from its creation, as the file it replaces; FFmpeg writes the very file made here,
    // reached through our descriptor, never the path again.
    const int created = createPrivateFile(targetPath);
    if (created < 0) {
        closeOutput();
        return fail(QStringLiteral("cannot create %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(-created))));
    }
    status = avio_open(&output->pb, (QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(created)).constData(),
                       AVIO_FLAG_WRITE);
    ::close(created);
    // Time in frames of the file's rate, so that the edit list states every frame (see
    // AacFileWriter::open).
    AVDictionary *muxerOptions = nullptr;
    av_dict_set_int(&muxerOptions, "movie_timescale", sampleRate, 0);
    if (status >= 0)
        status = avformat_write_header(output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0) {
        closeOutput();
        return fail(ffmpegErrorText("MP4 header", status));
    }

    // The demuxer hands out the packets of fragments without their durations (the last one's is
    // only in the fragment's own table), and the muxer ends the track, and with it the edit list,
    // at the last packet's start plus its duration: each packet is held until the next one gives
    // its length, and the last one ends where the fragments' stated durations end.
    const std::int64_t frameSize = in->codecpar->frame_size > 0 ? in->codecpar->frame_size : aacFrameSize;
    out->codecpar->frame_size = int(frameSize);
    AVPacket *packet = av_packet_alloc();
    AVPacket *held = av_packet_alloc();
    bool holding = false;
    std::int64_t end = 0;
    std::int64_t nextDts = AV_NOPTS_VALUE;
    const auto writeHeld = [&](std::int64_t duration) {
        if (duration > 0)
            held->duration = duration;
        else if (held->duration <= 0)
            held->duration = frameSize;
        // The fragments start at the priming; the whole file marks it as skipped.
        held->dts -= aacPrimingFrames;
        held->pts -= aacPrimingFrames;
        end = std::max(end, held->pts + held->duration);
        held->stream_index = 0;
        held->pos = -1;
        holding = false;
        const int written = av_write_frame(output, held);
        av_packet_unref(held);
        return written;
    };
    while (packet && held && (status = av_read_frame(input.context, packet)) >= 0) {
        if (packet->stream_index != streamIndex || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(packet);
            continue;
        }
        av_packet_rescale_ts(packet, in->time_base, out->time_base);
        if (packet->dts == AV_NOPTS_VALUE)
            packet->dts = nextDts == AV_NOPTS_VALUE ? 0 : nextDts;
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        nextDts = packet->dts + (packet->duration > 0 ? packet->duration : frameSize);
        status = holding ? writeHeld(packet->dts - (held->dts)) : 0;
        av_packet_move_ref(held, packet);
        holding = true;
        if (status < 0) {
            av_packet_free(&packet);
            av_packet_free(&held);
            closeOutput();
            return fail(ffmpegErrorText("write", status));
        }
    }
    // Damage the demuxer cannot get past ends the audio there, as in a player.
    status = 0;
    if (holding) {
        // The fragments' durations add up to the stream's: the last packet's may be short.
        std::int64_t last = 0;
        if (in->duration != AV_NOPTS_VALUE && in->duration > 0)
            last = av_rescale_q(in->duration, in->time_base, out->time_base) - held->dts;
        status = writeHeld(last > 0 && last <= frameSize ? last : 0);
    }
    av_packet_free(&packet);
    av_packet_free(&held);
    if (status < 0) {
        closeOutput();
        return fail(ffmpegErrorText("write", status));
    }
    status = av_write_trailer(output);
    if (status >= 0)
        status = output->pb->error;
    if (status >= 0)
        status = avio_closep(&output->pb);
    closeOutput();
    if (status < 0)
        return fail(ffmpegErrorText("MP4 index", status));
    return std::max<std::int64_t>(0, end);
}

Result<std::int64_t, QString> FragmentedMp4::replaceWithWholeFile(const QString &path)
{
    const QString temporary = path + QLatin1StringView(wholeFileSuffix);
    Result<std::int64_t, QString> frames = rewriteAsWholeFile(path, temporary);
    if (!frames)
        return frames;
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QStringLiteral("%1 → %2: %3").arg(temporary, path, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temporary);
        return reason;
    }
    return frames;
}

std::optional<FragmentedMp4::AudioLength> FragmentedMp4::audioLength(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    InputCloser input;
    if (avformat_open_input(&input.context, encoded.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        const AVStream *stream = input.context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const int rate = stream->codecpar->sample_rate;
        if (rate <= 0)
            return std::nullopt;
        AudioLength length;
        length.sampleRate = rate;
        if (stream->duration != AV_NOPTS_VALUE)
            length.frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        else if (input.context->duration != AV_NOPTS_VALUE)
            length.frames = av_rescale(input.context->duration, rate, AV_TIME_BASE);
        return length;
    }
    return std::nullopt;
}

} // namespace voxlane

/*
 * Plays one audio file through a PipeWire output, with seeking and a playback rate. FFmpeg decodes
 * a packet at a time, a SampleRateConverter turns each decoded frame into interleaved float in
 * m_fifo, and a TimeStretcher takes that and gives out audio at the chosen rate. The output drives
 * this chain by calling pull(), which decodes only as much as the request needs. While the output
 * is stopped, m_startSeconds holds the position; play() starts from it and stop() moves it
 * forward.
 */
#include "AudioFilePlayer.h"

#include "platform/SampleRateConverter.h"
#include "platform/TimeStretcher.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace voxlane {

namespace {

// Planar and packed variants of a sample type give the same result, and `planar` carries the
// difference. It is set even when the type is unsupported and nullopt comes back.
std::optional<ConverterStreamFormat::Sample> sampleOf(AVSampleFormat format, bool &planar)
{
    planar = av_sample_fmt_is_planar(format);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return ConverterStreamFormat::Sample::Float32;
    case AV_SAMPLE_FMT_DBL: return ConverterStreamFormat::Sample::Float64;
    case AV_SAMPLE_FMT_S16: return ConverterStreamFormat::Sample::Int16;
    case AV_SAMPLE_FMT_S32: return ConverterStreamFormat::Sample::Int32;
    default: return std::nullopt;
    }
}

} // namespace

AudioFilePlayer::~AudioFilePlayer()
{
    // The output goes first because its callback holds `this` and uses the codec, frame and packet
    // freed below. After a failed open() there may be no output, and stop() then returns at once.
    stop();
    m_output.reset();
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

Result<std::unique_ptr<AudioFilePlayer>, QString> AudioFilePlayer::open(const QString &path, const QString &targetNodeName)
{
    std::unique_ptr<AudioFilePlayer> player(new AudioFilePlayer);
    auto fail = [](QString message) { return Result<std::unique_ptr<AudioFilePlayer>, QString>(std::move(message)); };
    player->m_path = path;
    const QByteArray encoded = QFile::encodeName(path);
    if (avformat_open_input(&player->m_format, encoded.constData(), nullptr, nullptr) < 0)
        return fail(QStringLiteral("%1: cannot be opened").arg(path));
    if (avformat_find_stream_info(player->m_format, nullptr) < 0)
        return fail(QStringLiteral("%1: unreadable").arg(path));
    const AVCodec *decoder = nullptr;
    player->m_streamIndex = av_find_best_stream(player->m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (player->m_streamIndex < 0 || !decoder)
        return fail(QStringLiteral("%1: no audio").arg(path));
    AVStream *stream = player->m_format->streams[player->m_streamIndex];
    player->m_codec = avcodec_alloc_context3(decoder);
    if (!player->m_codec || avcodec_parameters_to_context(player->m_codec, stream->codecpar) < 0
        || avcodec_open2(player->m_codec, decoder, nullptr) < 0)
        return fail(QStringLiteral("%1: no decoder").arg(path));
    player->m_sampleRate = player->m_codec->sample_rate;
    // At most eight channels reach the output and stretcher, which matches the eight plane
    // pointers in decodeMore().
    player->m_channelCount = std::clamp(player->m_codec->ch_layout.nb_channels, 1, 8);
    if (player->m_sampleRate <= 0)
        return fail(QStringLiteral("%1: no sample rate").arg(path));
    // A stream's duration counts its own time base: 480000 at 1/48000 is 10 seconds. The
    // container's duration, in AV_TIME_BASE units, serves only when the stream states none.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        player->m_durationSeconds = double(stream->duration) * av_q2d(stream->time_base);
    else if (player->m_format->duration > 0)
        player->m_durationSeconds = double(player->m_format->duration) / AV_TIME_BASE;
    player->m_frame = av_frame_alloc();
    player->m_packet = av_packet_alloc();
    auto output = PipeWirePlayer::create(player->m_sampleRate, player->m_channelCount, targetNodeName);
    if (!output)
        return fail(output.error());
    player->m_output = std::move(output).value();
    return player;
}

void AudioFilePlayer::setRate(float rate)
{
    // Takes effect at the next play(), which copies it to m_playingRate. NaN needs its own test,
    // since clamp would pass it through.
    m_rate = std::isfinite(rate) ? std::clamp(rate, 0.25f, 4.0f) : 1.0f;
}

void AudioFilePlayer::setCurrentTime(double seconds)
{
    // Read before stop(), which ends playback. The new start is likewise set after stop(), because
    // stop() writes the old position into m_startSeconds.
    const bool wasPlaying = isPlaying();
    stop();
    m_startSeconds = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, std::max(m_durationSeconds, 0.0));
    // A restart that fails leaves the player stopped, which isPlaying() shows; there is no caller
    // here to hand the reason to.
    if (wasPlaying)
        static_cast<void>(play());
}

double AudioFilePlayer::currentTime() const
{
    if (!m_output)
        return m_startSeconds;
    // Delivered frames are stretched output, so the rate turns them back into file time: 48000
    // frames at 48000 Hz and rate 2 are 2 seconds of the file. m_playingRate is used because
    // m_rate may have changed since play().
    return m_startSeconds + double(m_output->framesDelivered()) * m_playingRate / m_sampleRate;
}

bool AudioFilePlayer::isPlaying() const
{
    return m_output && m_output->isPlaying();
}

std::int64_t AudioFilePlayer::framesDelivered() const
{
    return m_output ? m_output->framesDelivered() : 0;
}

void AudioFilePlayer::stop()
{
    if (!m_output)
        return;
    // If nothing was delivered, m_startSeconds stays exactly as it was set.
    const bool hadStarted = m_output->framesDelivered() > 0;
    const double position = currentTime();
    m_output->stop();
    if (hadStarted)
        m_startSeconds = std::min(position, m_durationSeconds);
}

Result<void, QString> AudioFilePlayer::seekDecoder(double seconds)
{
    AVStream *stream = m_format->streams[m_streamIndex];
    const std::int64_t target = std::int64_t(seconds / av_q2d(stream->time_base));
    // The backward flag lands at or before the target, and the surplus is dropped in decodeMore().
    // If that seek fails, decoding starts from timestamp 0 and the surplus is simply longer.
    if (av_seek_frame(m_format, m_streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0
        && av_seek_frame(m_format, m_streamIndex, 0, AVSEEK_FLAG_BACKWARD) < 0)
        return QStringLiteral("%1: cannot seek").arg(m_path);
    // Clears what was decoded before the seek, and lets a decoder that was drained to its end
    // accept packets again.
    avcodec_flush_buffers(m_codec);
    m_skipFrames = -1; // set from the first decoded frame's time
    m_fifo.clear();
    m_decoderAtEnd = false;
    m_inputEnded = false;
    return {};
}

Result<void, QString> AudioFilePlayer::play()
{
    // Stops the output directly, not through stop(), so m_startSeconds is kept: a call during
    // playback starts again from there. It comes before the seek and the new stretcher and
    // converter because pull() uses all of them.
    m_output->stop();
    if (auto sought = seekDecoder(m_startSeconds); !sought)
        return sought;
    m_playingRate = m_rate;
    m_stretcher = std::make_unique<TimeStretcher>(m_sampleRate, m_channelCount, m_playingRate);
    const ConverterStreamFormat out{ConverterStreamFormat::Sample::Float32, m_sampleRate, m_channelCount, false};
    bool planar = false;
    const auto sample = sampleOf(m_codec->sample_fmt, planar);
    if (!sample)
        return QStringLiteral("%1: unsupported sample format").arg(m_path);
    // With one channel, planar and packed data are laid out alike, so mono is described as packed.
    const ConverterStreamFormat in{*sample, m_sampleRate, m_codec->ch_layout.nb_channels, planar && m_codec->ch_layout.nb_channels > 1};
    m_converter = SampleRateConverter::create(in, out);
    if (!m_converter)
        return QStringLiteral("%1: no converter").arg(m_path);
    return m_output->start([this](float *out, int frames) { return pull(out, frames); });
}

// Appends one decoded frame to m_fifo. True can come with nothing added, when the whole frame was
// skipped or its conversion failed; false means the end or a decoding error.
bool AudioFilePlayer::decodeMore()
{
    for (;;) {
        int status = avcodec_receive_frame(m_codec, m_frame);
        if (status == 0) {
            const int channels = m_frame->ch_layout.nb_channels;
            std::int64_t first = 0;
            if (m_skipFrames < 0) {
                // Frames of this first decoded frame before the start time are dropped.
                AVStream *stream = m_format->streams[m_streamIndex];
                const double frameStart = m_frame->pts == AV_NOPTS_VALUE ? 0.0 : double(m_frame->pts) * av_q2d(stream->time_base);
                m_skipFrames = std::max<std::int64_t>(0, std::llround((m_startSeconds - frameStart) * m_sampleRate));
            }
            // The skip may span several frames: with 3000 to drop and 1024 per frame, it takes
            // 1024, 1024 and 952, leaving 72 of the third.
            first = std::min<std::int64_t>(m_skipFrames, m_frame->nb_samples);
            m_skipFrames -= first;
            const int frames = m_frame->nb_samples - int(first);
            if (frames > 0) {
                const int bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(m_frame->format));
                const bool planar = av_sample_fmt_is_planar(AVSampleFormat(m_frame->format));
                std::array<const std::uint8_t *, 8> planes{};
                // Packed audio has one plane holding all channels, so its offset is multiplied by
                // them: skipping 480 frames of 16-bit stereo moves 1920 bytes, or 960 in each
                // plane when planar.
                for (int c = 0; c < (planar ? std::min(channels, 8) : 1); ++c)
                    planes[std::size_t(c)] = m_frame->extended_data[c] + first * bytesPerSample * (planar ? 1 : channels);
                const int capacity = m_converter->maximumOutputFrames(frames) + 16;
                const std::size_t oldSize = m_fifo.size();
                m_fifo.resize(oldSize + std::size_t(capacity) * std::size_t(m_channelCount));
                // Taken after the resize, which may move the buffer.
                std::uint8_t *out = reinterpret_cast<std::uint8_t *>(m_fifo.data() + oldSize);
                const int converted = m_converter->convert(planes.data(), frames, &out, capacity);
                m_fifo.resize(oldSize + std::size_t(std::max(converted, 0)) * std::size_t(m_channelCount));
            }
            av_frame_unref(m_frame);
            return true;
        }
        if (status == AVERROR_EOF)
            return false;
        if (status != AVERROR(EAGAIN))
            return false;
        if (m_decoderAtEnd)
            return false;
        status = av_read_frame(m_format, m_packet);
        if (status < 0) {
            m_decoderAtEnd = true;
            // A null packet starts draining: the loop goes on receiving the frames the decoder
            // still holds until it reports its end.
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_streamIndex)
            avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
    }
}

// Returns fewer than `frames` only once the input has ended and the stretcher has no more to give.
int AudioFilePlayer::pull(float *out, int frames)
{
    const std::size_t channels = std::size_t(m_channelCount);
    int written = 0;
    while (written < frames) {
        written += int(m_stretcher->pull(out + std::size_t(written) * channels, std::size_t(frames - written)));
        if (written == frames || m_inputEnded)
            break;
        m_fifo.clear();
        if (!decodeMore()) {
            // The end: what the converter still holds, then the stretcher's last frames.
            const int capacity = 1024;
            m_fifo.resize(std::size_t(capacity) * channels);
            std::uint8_t *tail = reinterpret_cast<std::uint8_t *>(m_fifo.data());
            const int flushed = m_converter->flush(&tail, capacity);
            m_fifo.resize(std::size_t(std::max(flushed, 0)) * channels);
            m_stretcher->push(m_fifo.data(), m_fifo.size() / channels);
            m_stretcher->finish();
            // The loop runs once more to collect the stretcher's last frames, then leaves; later
            // calls no longer decode.
            m_inputEnded = true;
        } else {
            m_stretcher->push(m_fifo.data(), m_fifo.size() / channels);
        }
    }
    return written;
}

} // namespace voxlane

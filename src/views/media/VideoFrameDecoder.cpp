/*
 * Feeds a short queue of scaled pictures from a worker thread to a caller that asks by position.
 * frameAt() picks from the queue and, when the position is out of reach, leaves a seek target;
 * run() takes the target, seeks, and decodes until the queue is full or the stream ends. Both
 * sides meet only in the members under m_mutex, while the FFmpeg objects stay local to run(). File
 * access, decoding and conversion happen with the mutex released, which keeps the caller's wait
 * short.
 */
#include "VideoFrameDecoder.h"

#include "model/ThreadName.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace voxlane {

namespace {

// The FFmpeg calls that take a pointer's address set it to null; here that is the deleter's own
// copy, which unique_ptr has already given up.
struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ScaleFreer {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

// Shrinks but never enlarges. The lower bound of 2 matters for extreme shapes: 4000 x 4 in 960 x
// 540 scales to 960 x 0 and becomes 960 x 2.
QSize fitted(QSize source, QSize maximum)
{
    if (source.width() <= maximum.width() && source.height() <= maximum.height())
        return source;
    return source.scaled(maximum, Qt::KeepAspectRatio).expandedTo(QSize(2, 2));
}

} // namespace

VideoFrameDecoder::VideoFrameDecoder(const QString &path, QSize maximumSize)
    : m_path(path), m_maximumSize(maximumSize.isValid() ? maximumSize : QSize(960, 540)), m_seekTarget(0.0)
{
    // Started in the body, when the members run() uses are ready. The initial target of 0 makes
    // its first step a move to the start.
    m_worker = std::jthread([this](std::stop_token stop) { run(stop); });
}

VideoFrameDecoder::~VideoFrameDecoder()
{
    // The join happens in m_worker's own destructor. It is declared last and so destroyed first,
    // while the mutex and queue still exist.
    m_worker.request_stop();
    m_wake.notify_all();
}

bool VideoFrameDecoder::hasVideo() const
{
    // Also true while the worker is still opening the file, as only a failure clears it.
    std::lock_guard lock(m_mutex);
    return !m_failed;
}

std::optional<VideoFrameDecoder::Frame> VideoFrameDecoder::frameAt(double milliseconds)
{
    std::lock_guard lock(m_mutex);
    if (m_failed)
        return std::nullopt;
    if (m_seekTarget) {
        // A move is under way; a newer position replaces it when it is elsewhere.
        if (std::abs(*m_seekTarget - milliseconds) > 250) {
            m_seekTarget = milliseconds;
            m_wake.notify_all();
        }
        return std::nullopt;
    }
    // With the stream ended the worker sleeps until it gets a target, so an empty queue needs a
    // new move to get going again.
    if (m_frames.empty()) {
        if (!m_ended)
            return std::nullopt;
        m_ended = false;
        m_seekTarget = milliseconds;
        m_wake.notify_all();
        return std::nullopt;
    }
    // After a move the first picture may start later than the target. With target 5000 and first
    // picture 5100, asking for 5000 would count as behind (5040 < 5100) and seek again without
    // end; the settled target prevents that.
    const bool behind = milliseconds + 40 < m_frames.front().milliseconds
                        && !(m_settledTarget && milliseconds + 40 >= *m_settledTarget);
    const bool farAhead = milliseconds > m_frames.back().milliseconds + 1000;
    if (behind || farAhead) {
        // A jump ahead hands out the old front picture once more, copied before the queue is
        // cleared. Later calls get none until the move settles.
        Frame last = m_frames.front();
        m_frames.clear();
        m_ended = false;
        m_seekTarget = milliseconds;
        m_wake.notify_all();
        return behind ? std::nullopt : std::optional<Frame>(std::move(last));
    }
    bool popped = false;
    // With pictures at 0, 40, 80 and 120, position 90 drops 0 and 40 and leaves 80 in front. The
    // last picture is never dropped.
    while (m_frames.size() > 1 && m_frames[1].milliseconds <= milliseconds) {
        m_frames.pop_front();
        popped = true;
    }
    if (popped) {
        // The kept frames moved on past where the last move landed: a position before them now
        // needs a move of its own.
        m_settledTarget.reset();
        m_wake.notify_all();
    }
    return m_frames.front();
}

void VideoFrameDecoder::run(std::stop_token stop)
{
    setCurrentThreadName("video-preview");
    auto fail = [this] {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        m_seekTarget.reset();
    };

    AVFormatContext *rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, m_path.toUtf8().constData(), nullptr, nullptr) < 0)
        return fail();
    // Ownership starts only after a successful open; a failed one leaves no context to close.
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return fail();
    const AVCodec *codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return fail();
    AVStream *stream = format->streams[streamIndex];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return fail(); // cover art is not a picture that moves with the sound
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return fail();
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return fail();

    // Both factors lead to milliseconds from the container's start. With a start of 1.4 s and a
    // time base of 1/90000, timestamp 216000 is 2400 - 1400 = 1000 ms; a seek applies the reverse.
    const double startMilliseconds =
        format->start_time != AV_NOPTS_VALUE ? double(format->start_time) * 1000.0 / AV_TIME_BASE : 0.0;
    const double timeBase = av_q2d(stream->time_base) * 1000.0;
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<SwsContext, ScaleFreer> scaler;
    QSize scalerSource;
    std::optional<double> dropBefore;
    std::optional<Frame> held; // the latest frame before a seek's target

    auto convert = [&](const AVFrame &decoded) -> QImage {
        const QSize source(decoded.width, decoded.height);
        const QSize target = fitted(source, m_maximumSize);
        if (!scaler || scalerSource != source) {
            scaler.reset(sws_getContext(source.width(), source.height(), AVPixelFormat(decoded.format), target.width(),
                                        target.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
            scalerSource = source;
        }
        if (!scaler)
            return {};
        // sws_scale writes straight into the image's memory, so its size and format must match
        // those given to the scaler.
        QImage image(target, QImage::Format_RGB32);
        uint8_t *planes[1] = {image.bits()};
        const int strides[1] = {int(image.bytesPerLine())};
        sws_scale(scaler.get(), decoded.data, decoded.linesize, 0, decoded.height, planes, strides);
        return image;
    };

    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_mutex);
            // Sleeps while there is no target and the queue is full or the stream has ended. A
            // stop request also ends the wait.
            m_wake.wait(lock, stop, [&] { return m_seekTarget.has_value() || (!m_ended && m_frames.size() < queueLength); });
            if (stop.stop_requested())
                break;
            if (m_seekTarget) {
                const double target = *m_seekTarget;
                lock.unlock();
                const int64_t timestamp = int64_t((target + startMilliseconds) / timeBase);
                // Lands on a key frame at or before the target; the pictures from there up to the
                // target are decoded but held back through dropBefore.
                av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
                // Clears what the decoder kept from the old position and lets it take packets
                // again after a drain.
                avcodec_flush_buffers(decoder.get());
                dropBefore = target;
                held.reset();
                lock.lock();
                // The caller may have set a newer target while the lock was released. It then
                // stays set, and the next pass seeks again.
                if (m_seekTarget && *m_seekTarget == target) {
                    m_seekTarget.reset();
                    m_settledTarget = target;
                    m_frames.clear();
                    m_ended = false;
                }
                continue;
            }
        }

        // One more decoded picture.
        int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == AVERROR(EAGAIN)) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                // A null packet makes the decoder give out its remaining pictures and then report
                // the end, which is handled below.
                avcodec_send_packet(decoder.get(), nullptr); // drain
            } else {
                if (packet->stream_index == streamIndex)
                    avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
            continue;
        }
        if (received < 0) {
            std::lock_guard lock(m_mutex);
            // The target lay after the last picture, so that picture is the one to show: the last
            // at 9960 answers a move to 10000.
            if (held) {
                m_frames.push_back(std::move(*held));
                held.reset();
            }
            m_ended = true; // the end (or a broken stream): wait for a move
            avcodec_flush_buffers(decoder.get());
            continue;
        }
        const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        const double milliseconds = pts != AV_NOPTS_VALUE ? double(pts) * timeBase - startMilliseconds : 0.0;
        Frame decoded{milliseconds, convert(*frame)};
        av_frame_unref(frame.get());
        if (decoded.image.isNull())
            continue;
        if (dropBefore && milliseconds < *dropBefore) {
            held = std::move(decoded); // the picture on screen at the target, unless a later one starts there
            continue;
        }
        std::lock_guard lock(m_mutex);
        // This picture belongs to the position being left, so it is not queued.
        if (m_seekTarget)
            continue;
        if (dropBefore) {
            dropBefore.reset();
            // For target 1010 with pictures at 960, 1000 and 1040, 1000 is held when 1040 arrives.
            // Both are queued in that order, and frameAt(1010) finds 1000.
            if (held && milliseconds > held->milliseconds)
                m_frames.push_back(std::move(*held));
            held.reset();
        }
        m_frames.push_back(std::move(decoded));
    }
}

} // namespace voxlane

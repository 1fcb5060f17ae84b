/*
 * Plays a composition of tracks through three parties: the owner's thread controls it, a decoder
 * thread mixes the tracks and stretches them to the playback rate, and the output's callback takes
 * the result from a ring buffer. Position changes go through reposition(), which stops the output,
 * empties the ring and raises a generation number that makes the decoder start over. The mutex
 * covers the generation, its start values and the decoder's writes to the ring, while the callback
 * uses only the ring and atomics. The position is a base time plus the frames played since the
 * last reposition. A timer reports it and notices the end.
 */
#include "MediaPlayer.h"

#include "audio/PlaybackGainProcessor.h"
#include "model/ThreadName.h"
#include "platform/MediaFileReader.h"
#include "platform/PipeWirePlayer.h"
#include "platform/TimeStretcher.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <chrono>
#include <cmath>
#include <vector>

namespace voxlane {

namespace {

constexpr int kBlockFrames = 1024;     // timeline frames decoded and mixed at a time
constexpr int kRingFrames = 16384;     // about a third of a second at 48 kHz
constexpr int kDefaultIntervalMs = 100;

// What opening a file once tells about its first audio track and its container; lengths the file
// does not state are NAN.
struct FileProbe
{
    MediaPlayer::AudioTrackTimeRange track;
    double containerSeconds = NAN;
};

std::optional<FileProbe> probeFile(const QString &path)
{
    AVFormatContext *format = nullptr;
    const QByteArray encoded = QFile::encodeName(path);
    // A failed open frees the context itself, so this return needs no close; the paths below all
    // reach avformat_close_input.
    if (avformat_open_input(&format, encoded.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<FileProbe> result;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream *stream = format->streams[index];
            const double base = av_q2d(stream->time_base);
            FileProbe probe;
            // Stream times count in units of the stream's time base: a start of 1,024 at 1/48,000
            // is about 0.021 s.
            probe.track.startSeconds = stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * base : 0.0;
            // The stream's own duration is preferred. Without one, the container's length less the
            // track's start stands in: 10 s with a start at 0.5 s gives 9.5 s.
            if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
                probe.track.durationSeconds = double(stream->duration) * base;
            else if (format->duration != AV_NOPTS_VALUE && format->duration >= 0)
                probe.track.durationSeconds = double(format->duration) / AV_TIME_BASE - probe.track.startSeconds;
            else
                probe.track.durationSeconds = NAN;
            if (format->duration != AV_NOPTS_VALUE && format->duration >= 0)
                probe.containerSeconds = double(format->duration) / AV_TIME_BASE;
            result = probe;
        }
    }
    avformat_close_input(&format);
    return result;
}

// One track's reading state on the decoder thread.
struct TrackReader
{
    qsizetype pieceIndex = -1;
    std::unique_ptr<MediaFileReader> reader;
    std::int64_t nextFrame = 0; // the timeline frame the reader gives next
    bool exhausted = false;     // the piece's file ended or failed: silence to the slot's end
    qsizetype failedPiece = -1; // a piece whose file cannot be opened is not tried again
};

} // namespace

MediaPlayer::~MediaPlayer()
{
    // The output stops first because its callback reads the ring and the gain; the decoder is
    // ended after that.
    if (m_output)
        m_output->stop(); // the output callback is not called any more
    if (m_decoder.joinable()) {
        m_decoder.request_stop();
        {
            // Taking the mutex once makes sure the decoder is not between its stop check and its
            // wait, where the notification would be missed and the join would last until the timed
            // wait ran out.
            std::lock_guard lock(m_mutex);
        }
        m_wake.notify_all();
        m_decoder.join();
    }
}

std::optional<MediaPlayer::AudioTrackTimeRange> MediaPlayer::probeFirstAudioTrack(const QString &path)
{
    const auto probe = probeFile(path);
    if (!probe)
        return std::nullopt;
    return probe->track;
}

Result<std::unique_ptr<MediaPlayer>, QString> MediaPlayer::openFile(const QString &path, const Options &options)
{
    const auto probe = probeFile(path);
    if (!probe)
        return QStringLiteral("%1: no playable audio").arg(path);
    double seconds = probe->containerSeconds;
    // Without a container length, the end of the audio track serves as the length of the timeline.
    if (!std::isfinite(seconds) && std::isfinite(probe->track.durationSeconds))
        seconds = probe->track.startSeconds + probe->track.durationSeconds;
    PlaybackComposition composition;
    // An unknown length becomes an empty timeline, and the upper bound keeps the conversion to a
    // 64-bit integer in range.
    composition.durationMilliseconds = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds * 1000.0, 9.0e15)) : 0;
    composition.tracks.append(PlaybackTrack{{PlaybackPiece{path, 0, composition.durationMilliseconds}}});
    auto player = create(composition, options);
    if (player)
        (*player)->m_firstTrack = probe->track;
    return player;
}

Result<std::unique_ptr<MediaPlayer>, QString> MediaPlayer::create(const PlaybackComposition &composition,
                                                                  const Options &options)
{
    std::unique_ptr<MediaPlayer> player(new MediaPlayer);
    player->m_composition = composition;
    player->m_composition.durationMilliseconds = std::max<qint64>(composition.durationMilliseconds, 0);
    player->m_options = options;
    player->m_options.sampleRate = options.sampleRate > 0 ? options.sampleRate : 48000;
    player->m_options.channelCount = std::clamp(options.channelCount, 1, 8);
    auto output = PipeWirePlayer::create(player->m_options.sampleRate, player->m_options.channelCount, options.outputNodeName);
    if (!output)
        return std::move(output).error();
    player->m_output = std::move(output).value();
    // The ring counts single samples, not frames: stereo needs 16,384 × 2 = 32,768 floats.
    player->m_ring = std::make_unique<AudioRingBuffer<float>>(std::size_t(kRingFrames) * std::size_t(player->m_options.channelCount));
    // Kept for the player's lifetime, so that the callback has a processor to ask even after
    // setGainProcessor() is given a null pointer.
    player->m_defaultGain = std::make_shared<PlaybackGainProcessor>();
    player->m_gain = player->m_defaultGain;
    player->m_timer = new QTimer(player.get());
    player->m_timer->setTimerType(Qt::PreciseTimer);
    player->m_timer->setInterval(kDefaultIntervalMs);
    connect(player->m_timer, &QTimer::timeout, player.get(), [p = player.get()] { p->tick(); });
    // The first position is set before the decoder starts: it begins at that generation.
    player->reposition(0, 1.0f);
    // The thread may hold a plain pointer because the destructor joins it before any member goes
    // away.
    MediaPlayer *raw = player.get();
    player->m_decoder = std::jthread([raw](std::stop_token stop) { raw->decode(stop); });
    return player;
}

void MediaPlayer::setGainProcessor(std::shared_ptr<PlaybackGainProcessor> processor)
{
    const bool running = m_outputRunning;
    if (running)
        m_output->stop(); // the callback holds no reference while the pointer changes
    m_gain = processor ? std::move(processor) : m_defaultGain;
    if (running) {
        // Cleared by hand, since startOutput() returns at once while the flag is set.
        m_outputRunning = false;
        startOutput();
    }
}

MediaPlayer::TimeControlStatus MediaPlayer::timeControlStatus() const
{
    if (m_rate <= 0)
        return TimeControlStatus::paused;
    // Running dry at the end of the timeline is not waiting: with the decoder done, no more audio
    // will come.
    return m_starved.load() && !m_decoderEnded.load() ? TimeControlStatus::waitingToPlay : TimeControlStatus::playing;
}

double MediaPlayer::currentTimeMilliseconds() const
{
    // Played frames are counted after stretching, so the rate turns them back into timeline time:
    // 48,000 frames at 48 kHz and rate 2 are 2,000 ms.
    const double played = double(m_framesPlayed.load()) * double(m_streamRate) * 1000.0 / m_options.sampleRate;
    return std::clamp(m_baseMilliseconds + played, 0.0, double(m_composition.durationMilliseconds));
}

void MediaPlayer::setRate(float rate)
{
    if (!std::isfinite(rate) || rate <= 0) {
        if (m_rate > 0) {
            const double position = currentTimeMilliseconds();
            // The rate is zeroed before reposition(), which restarts the output only for a
            // positive rate. The ring is then refilled from the audible position at the old rate,
            // so that resuming can start at once.
            m_rate = 0;
            m_timer->stop();
            reposition(position, m_streamRate);
        }
        return;
    }
    rate = std::clamp(rate, 0.25f, 4.0f);
    // Setting the current rate again must not throw away the audio already in the ring.
    if (m_rate > 0 && rate == m_rate)
        return;
    const bool wasPlaying = m_rate > 0;
    // Read before reposition() replaces the base, the frame count and the stream rate it is
    // computed from.
    const double position = currentTimeMilliseconds();
    m_rate = rate;
    if (wasPlaying || rate != m_streamRate)
        reposition(position, rate); // restarts the output
    else
        startOutput(); // the ring already holds the audio from here at this rate
    m_playingSince = 0;
    m_timer->start();
}

void MediaPlayer::seek(qint64 milliseconds, qint64, qint64, SeekCompletion completion)
{
    // Overtaken seeks are queued first, so their completions get false before this seek's
    // completion gets true.
    cancelPendingSeeks();
    const quint64 id = ++m_seekCount;
    if (completion)
        m_pendingSeeks.emplace(id, std::move(completion));
    const double target = std::clamp<double>(double(milliseconds), 0.0, double(m_composition.durationMilliseconds));
    // While paused, audio is prepared at the last stream rate, which lets setRate() with that same
    // rate use the ring as it is.
    reposition(target, m_rate > 0 ? m_rate : m_streamRate);
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const auto found = m_pendingSeeks.find(id);
            // Nothing is found when the seek had no completion or a later seek has taken it over.
            if (found == m_pendingSeeks.end())
                return;
            // Moved out and erased before the call, because the completion may start another seek
            // and so change the map.
            SeekCompletion done = std::move(found->second);
            m_pendingSeeks.erase(found);
            done(true);
        },
        Qt::QueuedConnection);
}

void MediaPlayer::cancelPendingSeeks()
{
    if (m_pendingSeeks.empty())
        return;
    auto overtaken = std::make_shared<std::map<quint64, SeekCompletion>>(std::move(m_pendingSeeks));
    m_pendingSeeks.clear();
    QMetaObject::invokeMethod(
        this,
        [overtaken] {
            for (auto &[id, done] : *overtaken)
                done(false);
        },
        Qt::QueuedConnection);
}

int MediaPlayer::addPeriodicTimeObserver(int intervalMilliseconds, std::function<void(double)> observer)
{
    const int token = m_nextObserver++;
    // Intervals below 10 ms are raised to 10, which bounds how often the timer can fire.
    m_observers.emplace(token, Observer{std::max(intervalMilliseconds, 10), 0, std::move(observer)});
    // Starting from the default means observers can only shorten the interval: 250 and 40 ms give
    // 40, and 250 alone gives 100.
    int shortest = kDefaultIntervalMs;
    for (const auto &[key, entry] : m_observers)
        shortest = std::min(shortest, entry.interval);
    m_timer->setInterval(shortest);
    return token;
}

void MediaPlayer::removeTimeObserver(int token)
{
    m_observers.erase(token);
}

void MediaPlayer::reposition(double milliseconds, float streamRate)
{
    // The callback is the ring's reader, so it must be stopped before this thread empties the ring
    // in its place.
    if (m_outputRunning) {
        m_output->stop();
        m_outputRunning = false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_ring->skip(m_ring->readable()); // the output is stopped and the decoder locked out
        m_framesPlayed = 0;
        m_decoderEnded = false;
        m_starved = false;
        // Raised under the same lock as the start values below, so the decoder sees a new
        // generation only together with its position and rate.
        ++m_generation;
        m_decodeFrom = milliseconds;
        m_decodeRate = streamRate;
    }
    m_wake.notify_all();
    // The frame count was reset to zero above, so the position continues from this base.
    m_baseMilliseconds = milliseconds;
    m_streamRate = streamRate;
    if (m_rate > 0)
        startOutput();
}

void MediaPlayer::startOutput()
{
    if (m_outputRunning)
        return;
    // An output that does not start ends playback at the next tick.
    const auto started = m_output->start([this](float *out, int frames) { return pull(out, frames); });
    m_outputRunning = started.ok();
    if (!started)
        qWarning("media playback: %s", qPrintable(started.error()));
}

void MediaPlayer::tick()
{
    double position = currentTimeMilliseconds();
    // The output is not playing any more either because pull() reported the end or because it
    // failed or never started; the decoder's end mark tells the two apart.
    if (m_rate > 0 && (!m_outputRunning || !m_output->isPlaying())) {
        // The end of the timeline (or an output that failed): playback stops there.
        if (m_decoderEnded.load())
            position = double(m_composition.durationMilliseconds);
        m_rate = 0;
        m_timer->stop();
        reposition(position, m_streamRate);
    }
    // An observer may add or remove observers, so the loop runs over a copy, and the lookup skips
    // those removed since it was taken.
    const auto observers = m_observers;
    for (const auto &[token, observer] : observers) {
        if (m_observers.count(token))
            observer.call(position);
    }
}

int MediaPlayer::pull(float *out, int frames)
{
    const std::size_t channels = std::size_t(m_options.channelCount);
    const std::size_t wanted = std::size_t(frames) * channels;
    std::size_t got = m_ring->read(out, wanted);
    bool ended = false;
    if (got < wanted) {
        // The decoder sets the mark after its last write. Seeing it here means those samples are
        // visible too, and a second read picks up any that arrived after the first.
        if (m_decoderEnded.load(std::memory_order_acquire)) {
            got += m_ring->read(out + got, wanted - got); // what came just before the end mark
            ended = got < wanted;
        }
        if (!ended) {
            // A short ring in mid-timeline is filled up with silence, so the output keeps running
            // until the decoder catches up.
            std::fill(out + got, out + wanted, 0.0f);
            m_starved.store(true, std::memory_order_relaxed);
        }
    } else {
        m_starved.store(false, std::memory_order_relaxed);
    }
    PlaybackGainProcessor::process(out, got, m_gain->gain());
    // Only real audio is counted, so the position stands still during such silence.
    m_framesPlayed.fetch_add(std::int64_t(got / channels), std::memory_order_relaxed);
    // A count below the number asked for is returned only at the end of the timeline.
    return ended ? int(got / channels) : frames;
}

// Loops over two steps: under the lock it hands finished samples to the ring or takes up a new
// generation; without the lock it mixes one block of up to 1,024 frames and runs it through the
// stretcher. New audio is decoded only once the previous block is fully in the ring, so the ring's
// size limits how far it works ahead.
void MediaPlayer::decode(std::stop_token stop)
{
    setCurrentThreadName("media-playback");
    const int sampleRate = m_options.sampleRate;
    const std::size_t channels = std::size_t(m_options.channelCount);
    const ConverterStreamFormat format{ConverterStreamFormat::Sample::Float32, sampleRate, int(channels), false};
    // Converts absolute times rather than lengths, so a piece's end and the start of the next at
    // the same millisecond round to the same frame: 1,001 ms at 44.1 kHz is frame 44,144 for both.
    auto toFrame = [&](qint64 milliseconds) { return std::int64_t(std::llround(double(milliseconds) * sampleRate / 1000.0)); };
    const std::int64_t endFrame = toFrame(m_composition.durationMilliseconds);
    const QList<PlaybackTrack> &tracks = m_composition.tracks;

    std::vector<TrackReader> readers(std::size_t(tracks.size()));
    std::vector<float> mix(std::size_t(kBlockFrames) * channels);
    std::vector<float> trackBuffer(mix.size());
    std::vector<float> pending;
    std::size_t pendingOffset = 0;
    std::unique_ptr<TimeStretcher> stretcher;
    // No generation yet: the first pass takes the current one (and makes the stretcher).
    std::uint64_t generation = std::numeric_limits<std::uint64_t>::max();
    std::int64_t position = 0;
    bool finished = false;

    // Fills `frames` timeline frames from `from` on with one track's audio (the buffer is zeroed).
    auto fillTrack = [&](TrackReader &state, const PlaybackTrack &track, std::int64_t from, int frames, float *out) {
        const std::int64_t until = from + frames;
        std::int64_t at = from;
        while (at < until) {
            qsizetype index = 0;
            // Finds the first piece that ends after this frame, which relies on the pieces being
            // in timeline order.
            while (index < track.pieces.size()
                   && toFrame(track.pieces[index].startMilliseconds + track.pieces[index].durationMilliseconds) <= at)
                ++index;
            if (index == track.pieces.size())
                return;
            const PlaybackPiece &piece = track.pieces[index];
            const std::int64_t pieceStart = toFrame(piece.startMilliseconds);
            if (pieceStart > at) {
                at = std::min(until, pieceStart); // a gap: silence
                continue;
            }
            const std::int64_t stop = std::min(until, toFrame(piece.startMilliseconds + piece.durationMilliseconds));
            // Reading on in the same piece skips this block; only a new piece or a jump in
            // position opens or seeks.
            if (state.pieceIndex != index || state.nextFrame != at) {
                state.exhausted = false;
                // The position inside the piece's file: frame 240,000 in a piece starting at
                // 144,000 is 2 s in at 48 kHz.
                const double seconds = double(at - pieceStart) / sampleRate;
                if (state.pieceIndex != index || !state.reader) {
                    state.reader.reset();
                    state.pieceIndex = index;
                    // A piece that cannot be read, positioned or read further plays as silence.
                    if (state.failedPiece != index) {
                        if (auto opened = MediaFileReader::open(piece.path, format))
                            state.reader = std::move(opened).value();
                    }
                    if (!state.reader)
                        state.failedPiece = index;
                }
                if (!state.reader || !state.reader->seek(seconds))
                    state.exhausted = true;
                state.nextFrame = at;
            }
            while (!state.exhausted && state.nextFrame < stop) {
                auto *target = reinterpret_cast<std::uint8_t *>(out + std::size_t(state.nextFrame - from) * channels);
                const auto read = state.reader->read(target, int(stop - state.nextFrame));
                // An error and the end of the file are treated alike: the rest of the slot keeps
                // the zeros already in the buffer.
                if (!read || *read == 0)
                    state.exhausted = true;
                else
                    state.nextFrame += *read;
            }
            // Advanced even when the file gave less, so that the next block counts as a
            // continuation and does not seek in an exhausted file again.
            state.nextFrame = stop;
            at = stop;
        }
    };

    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (stop.stop_requested())
                    return;
                // Checked before any write, so samples made for an earlier position do not reach
                // the ring after a reposition.
                if (m_generation != generation)
                    break;
                if (pendingOffset < pending.size()) {
                    // Rounded down to whole frames, so that channels cannot get out of step: room
                    // for 7 stereo samples takes 6.
                    const std::size_t room = m_ring->writable() / channels * channels;
                    const std::size_t count = std::min(room, pending.size() - pendingOffset);
                    if (count > 0) {
                        m_ring->write(pending.data() + pendingOffset, count);
                        pendingOffset += count;
                    }
                    if (pendingOffset < pending.size()) {
                        // The callback does not signal when it frees space, so a full ring is
                        // polled every 5 ms; the wait releases the mutex, and a reposition or the
                        // destructor ends it early.
                        m_wake.wait_for(lock, std::chrono::milliseconds(5));
                        continue;
                    }
                }
                if (finished) {
                    // Reached only when the stretcher's tail is completely in the ring, which is
                    // what pull() relies on when it sees the mark.
                    m_decoderEnded.store(true, std::memory_order_release);
                    m_wake.wait_for(lock, std::chrono::milliseconds(50));
                    continue;
                }
                break;
            }
            if (m_generation != generation) {
                generation = m_generation;
                position = std::clamp<std::int64_t>(std::llround(m_decodeFrom * sampleRate / 1000.0), 0, endFrame);
                // A new stretcher also drops the audio the old one still held from the previous
                // position.
                stretcher = std::make_unique<TimeStretcher>(sampleRate, int(channels), double(m_decodeRate));
                pending.clear();
                pendingOffset = 0;
                finished = false;
            }
        }
        // Decoding happens without the lock; what it made is dropped when a reposition came meanwhile.
        pending.clear();
        pendingOffset = 0;
        if (position >= endFrame) {
            // No more input follows, so the stretcher is told to give out what it still holds; the
            // loop below collects it.
            stretcher->finish();
            finished = true;
        } else {
            const int frames = int(std::min<std::int64_t>(kBlockFrames, endFrame - position));
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (qsizetype t = 0; t < tracks.size(); ++t) {
                // A single track is decoded straight into the mix, without the extra buffer and
                // the addition.
                if (tracks.size() == 1) {
                    fillTrack(readers[std::size_t(t)], tracks[t], position, frames, mix.data());
                    continue;
                }
                std::fill(trackBuffer.begin(), trackBuffer.end(), 0.0f);
                fillTrack(readers[std::size_t(t)], tracks[t], position, frames, trackBuffer.data());
                for (std::size_t i = 0; i < std::size_t(frames) * channels; ++i)
                    mix[i] += trackBuffer[i];
            }
            stretcher->push(mix.data(), std::size_t(frames));
            position += frames;
        }
        // Pulls until the stretcher gives less than a full block, meaning it has no more for now.
        // The buffer grows by a block before the call and shrinks to what was made.
        for (;;) {
            const std::size_t old = pending.size();
            pending.resize(old + std::size_t(kBlockFrames) * channels);
            const std::size_t made = stretcher->pull(pending.data() + old, kBlockFrames);
            pending.resize(old + made * channels);
            if (made < std::size_t(kBlockFrames))
                break;
        }
    }
}

} // namespace voxlane

/*
 * Plays float audio pulled from a source callback, on a thread loop of its own and not on the
 * shared connection. create() checks the format and starts the loop; each start() ends any earlier
 * playback and builds a fresh stream. The data thread pulls frames until the source returns fewer
 * than asked, then requests a drain, and the drained event marks playback as over. Streams are
 * made and destroyed under the loop lock.
 */
#include "PipeWirePlayer.h"

#include "platform/PipeWireStreamFormat.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace voxlane {

// The stream keeps a pointer to the event table and not a copy, so the table lives in the player
// and outlasts each stream.
struct PipeWirePlayer::Listener
{
    pw_stream_events events{};
    spa_hook hook{};
};

namespace {

void ensurePipeWireInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

Result<std::unique_ptr<PipeWirePlayer>, QString> PipeWirePlayer::create(int sampleRate, int channelCount,
                                                                        const QString &targetNodeName)
{
    // Refusing zero channels here also keeps the frame size that onProcess() divides by above
    // zero.
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > 8)
        return QStringLiteral("PipeWire playback: unsupported format");
    ensurePipeWireInitialised();
    std::unique_ptr<PipeWirePlayer> player(new PipeWirePlayer);
    player->m_sampleRate = sampleRate;
    player->m_channelCount = channelCount;
    player->m_target = targetNodeName;
    player->m_loop = pw_thread_loop_new("playback-loop", nullptr);
    // Returning early destroys the player, and its destructor and stop() both cope with a missing
    // loop.
    if (!player->m_loop || pw_thread_loop_start(player->m_loop) < 0)
        return QStringLiteral("PipeWire playback: no thread loop");
    player->m_listener = std::make_unique<Listener>();
    player->m_listener->events.version = PW_VERSION_STREAM_EVENTS;
    player->m_listener->events.process = &PipeWirePlayer::onProcess;
    player->m_listener->events.drained = &PipeWirePlayer::onDrained;
    // A lambda without captures converts to the C function pointer PipeWire expects, and turns the
    // enum states into the ints onStateChanged() takes.
    player->m_listener->events.state_changed = [](void *data, pw_stream_state old, pw_stream_state state, const char *message) {
        onStateChanged(data, int(old), int(state), message);
    };
    return player;
}

PipeWirePlayer::~PipeWirePlayer()
{
    // The stream goes first, while its loop still runs. stop() has released the lock again by the
    // time the loop is stopped, which matters because stopping waits for the loop thread.
    stop();
    if (m_loop) {
        pw_thread_loop_stop(m_loop);
        pw_thread_loop_destroy(m_loop);
    }
}

void PipeWirePlayer::destroyStream()
{
    if (m_stream) {
        spa_hook_remove(&m_listener->hook);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }
}

Result<void, QString> PipeWirePlayer::start(Source source)
{
    // Once this returns no stream exists, so no process call can read the fields while they are
    // reset below.
    stop();
    pw_thread_loop_lock(m_loop);
    m_source = std::move(source);
    m_sourceEnded = false;
    m_drainRequested = false;
    m_framesDelivered = 0;
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Voxlane", nullptr);
    // Without a target the session manager picks the device.
    if (!m_target.isEmpty())
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, m_target.toUtf8().constData());
    m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "Voxlane playback", props, &m_listener->events, this);
    if (!m_stream) {
        pw_thread_loop_unlock(m_loop);
        return QStringLiteral("PipeWire playback: stream could not be created");
    }
    // Set before connecting, so that a state change reported from within the connect call can
    // still clear it.
    m_playing = true;
    // The process callback runs on PipeWire's data thread. Without that, the data thread queues
    // each process call onto this loop, and a call still queued when stop() destroys the stream
    // runs on freed memory (seen as a crash under load).
    const int status = connectFloatAudioStream(m_stream, PW_DIRECTION_OUTPUT, std::uint32_t(m_sampleRate),
                                               defaultChannelPositions(m_channelCount),
                                               pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS));
    if (status < 0) {
        m_playing = false;
        destroyStream();
        pw_thread_loop_unlock(m_loop);
        return QStringLiteral("PipeWire playback: %1").arg(QString::fromUtf8(std::strerror(-status)));
    }
    // Does not wait for the stream to become ready, so a later failure shows only as m_playing
    // turning false in onStateChanged().
    pw_thread_loop_unlock(m_loop);
    return {};
}

void PipeWirePlayer::stop()
{
    if (!m_loop)
        return;
    pw_thread_loop_lock(m_loop);
    // The stream must go before the source is released, since the data thread calls the source for
    // as long as the stream exists.
    destroyStream();
    m_source = nullptr;
    m_playing = false;
    pw_thread_loop_unlock(m_loop);
}

void PipeWirePlayer::onProcess(void *data)
{
    auto *self = static_cast<PipeWirePlayer *>(data);
    pw_buffer *buffer = pw_stream_dequeue_buffer(self->m_stream);
    if (!buffer)
        return;
    spa_buffer *spa = buffer->buffer;
    auto *destination = static_cast<float *>(spa->datas[0].data);
    // A buffer without mapped memory goes straight back, so that the stream keeps its full set.
    if (!destination) {
        pw_stream_queue_buffer(self->m_stream, buffer);
        return;
    }
    const std::uint32_t stride = std::uint32_t(sizeof(float)) * std::uint32_t(self->m_channelCount);
    // Two channels make a stride of 8 bytes, so 8192 bytes hold 1024 frames; a nonzero request can
    // only lower that.
    std::uint32_t frames = spa->datas[0].maxsize / stride;
    if (buffer->requested)
        frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
    int produced = 0;
    // Once the source has ended it is not called again; later buffers go out with size 0.
    if (!self->m_sourceEnded && self->m_source) {
        // A negative result counts as 0 frames and so ends the source as well.
        produced = std::max(0, self->m_source(destination, int(frames)));
        // Counts what the source gave, before the silence added below.
        self->m_framesDelivered += produced;
        if (produced < int(frames))
            self->m_sourceEnded = true;
    }
    // The source's last, short buffer goes out as a whole one, its rest silent: a short buffer
    // before the drain is never heard (the stream's converter waits for a whole cycle).
    if (self->m_sourceEnded && produced > 0 && produced < int(frames)) {
        // If the source gives 300 of 1024 stereo frames, floats 600 to 2047 are zeroed and the
        // buffer goes out as 1024 frames, 8192 bytes. A source that ends exactly on a buffer
        // boundary returns 0 next time and needs no padding.
        std::fill(destination + std::size_t(produced) * std::size_t(self->m_channelCount),
                  destination + std::size_t(frames) * std::size_t(self->m_channelCount), 0.0f);
        produced = int(frames);
    }
    spa->datas[0].chunk->offset = 0;
    spa->datas[0].chunk->stride = int(stride);
    spa->datas[0].chunk->size = std::uint32_t(produced) * stride;
    pw_stream_queue_buffer(self->m_stream, buffer);
    // Requested after the last buffer is queued, so that the drain covers it, and just once,
    // because process calls can go on until the drain is done.
    if (self->m_sourceEnded && !self->m_drainRequested) {
        self->m_drainRequested = true;
        pw_stream_flush(self->m_stream, true); // drain, then the drained event
    }
}

void PipeWirePlayer::onDrained(void *data)
{
    auto *self = static_cast<PipeWirePlayer *>(data);
    self->m_playing = false;
    // Stops further process calls; the stream itself stays until stop() or the next start()
    // destroys it.
    pw_stream_set_active(self->m_stream, false);
}

void PipeWirePlayer::onStateChanged(void *data, int, int state, const char *)
{
    auto *self = static_cast<PipeWirePlayer *>(data);
    // Covers an end without a drain, such as a stream error or a lost connection.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        self->m_playing = false;
}

} // namespace voxlane

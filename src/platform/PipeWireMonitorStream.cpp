/*
 * Plays interleaved float frames from a fill handler to a named sink over the shared PipeWire
 * connection. start() creates the stream under the loop lock and waits until the state callback
 * reports it paused or streaming; the data thread then asks the handler for frames in each process
 * call. stop() and a failed start() share one teardown. Handler, format and frame size are set in
 * the constructor and left alone afterwards, so the data thread reads them without a lock.
 */
#include "platform/PipeWireMonitorStream.h"

#include "platform/PipeWireCore.h"
#include "platform/PipeWireStreamFormat.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/raw-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace voxlane {

namespace {
constexpr std::int64_t kMonitorStartTimeoutNs = 5'000'000'000;
}

struct PipeWireMonitorStream::Impl
{
    PipeWireCore &core = PipeWireCore::shared();
    std::string target;
    PipeWireStreamFormat format;
    FillHandler fill;
    std::uint32_t frameBytes = 0;

    pw_stream *stream = nullptr;
    spa_hook listener{};
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;

    void teardown()
    {
        if (!stream)
            return;
        pw_stream_disconnect(stream); // waits for the data thread to leave the process callback
        spa_hook_remove(&listener);
        pw_stream_destroy(stream);
        stream = nullptr;
        // start() waits on this value; a leftover streaming state would let the next start()
        // return before its new stream is ready.
        state = PW_STREAM_STATE_UNCONNECTED;
    }
};

namespace {

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *)
{
    auto *impl = static_cast<PipeWireMonitorStream::Impl *>(data);
    impl->state = state;
    // Wakes start(), which waits for the state to change.
    pw_thread_loop_signal(impl->core.threadLoop(), false);
}

void onProcess(void *data)
{
    // Real-time data thread.
    auto *impl = static_cast<PipeWireMonitorStream::Impl *>(data);
    pw_buffer *buffer = pw_stream_dequeue_buffer(impl->stream);
    if (!buffer)
        return;
    spa_buffer *spaBuffer = buffer->buffer;
    spa_data &plane = spaBuffer->datas[0];
    if (spaBuffer->n_datas > 0 && plane.data && plane.chunk) {
        // With two channels a frame is 8 bytes, so a plane of 8192 bytes holds 1024 frames; a
        // request for 256 lowers that to 256. A request of 0 leaves the plane's full size.
        std::uint32_t frames = plane.maxsize / impl->frameBytes;
        if (buffer->requested > 0)
            frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
        auto *out = static_cast<float *>(plane.data);
        // Capped, because a handler reporting more than it was asked for would make the unsigned
        // `frames - written` below wrap around.
        const std::uint32_t written = std::min(frames, impl->fill(out, frames));
        // If the handler writes 200 of 256 stereo frames, the 56 left over (448 bytes) are zeroed
        // from float 400 on. The chunk still reports all 256, so a slow source gives silence and
        // not a short buffer.
        std::memset(out + std::size_t(written) * impl->format.channels(), 0,
                    std::size_t(frames - written) * impl->frameBytes);
        plane.chunk->offset = 0;
        plane.chunk->stride = int32_t(impl->frameBytes);
        plane.chunk->size = frames * impl->frameBytes;
    }
    // Handed back even when nothing could be written, or the stream would run out of buffers.
    pw_stream_queue_buffer(impl->stream, buffer);
}

const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.process = onProcess;
    return events;
}();

} // namespace

PipeWireMonitorStream::PipeWireMonitorStream(std::string targetNodeName, PipeWireStreamFormat format, FillHandler fill)
    : d(std::make_unique<Impl>())
{
    d->target = std::move(targetNodeName);
    d->format = std::move(format);
    d->fill = std::move(fill);
    // At least one channel, so that onProcess() cannot divide by zero; start() refuses a format
    // without channels anyway.
    d->frameBytes = std::max<std::uint32_t>(1, d->format.channels()) * sizeof(float);
}

PipeWireMonitorStream::~PipeWireMonitorStream()
{
    stop();
}

int PipeWireMonitorStream::start()
{
    if (d->format.rate == 0 || d->format.channels() == 0 || d->format.channels() > SPA_AUDIO_MAX_CHANNELS || !d->fill)
        return -EINVAL;
    PipeWireCore::Lock lock(d->core);
    // A stream that failed after a successful start still counts as present until stop() is
    // called.
    if (d->stream)
        return -EALREADY;
    if (const int result = d->core.ensureConnected(); result < 0)
        return result;
    // pw_stream_new takes ownership of these properties.
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME, "voxlane-monitor",
        PW_KEY_NODE_DESCRIPTION, "Voxlane monitor", PW_KEY_TARGET_OBJECT, d->target.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    d->stream = pw_stream_new(d->core.core(), "voxlane-monitor", props);
    if (!d->stream)
        return errno ? -errno : -ENOMEM;
    pw_stream_add_listener(d->stream, &d->listener, &kEvents, d.get());

    int result = connectFloatAudioStream(
        d->stream, PW_DIRECTION_OUTPUT, d->format.rate, d->format.positions,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS));
    timespec deadline{};
    pw_thread_loop_get_time(d->core.threadLoop(), &deadline, kMonitorStartTimeoutNs);
    // Each wait releases the lock once so that onStateChanged() can run. A caller already holding
    // a Lock would keep the loop shut out until the deadline.
    while (result == 0 && d->state != PW_STREAM_STATE_PAUSED && d->state != PW_STREAM_STATE_STREAMING) {
        if (d->state == PW_STREAM_STATE_ERROR)
            result = -EIO;
        else if (pw_thread_loop_timed_wait_full(d->core.threadLoop(), &deadline) == -ETIMEDOUT)
            result = -ETIMEDOUT;
    }
    if (result < 0)
        d->teardown();
    return result;
}

void PipeWireMonitorStream::stop()
{
    PipeWireCore::Lock lock(d->core);
    d->teardown();
}

} // namespace voxlane

#pragma once

#include "model/Result.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct pw_thread_loop;
struct pw_stream;

namespace voxlane {

// Plays interleaved 32-bit float audio through a PipeWire playback stream, on a PipeWire thread
// loop of its own ("playback-loop"). The audio is pulled from a source function, called on
// that loop's thread; when it returns fewer frames than asked, playback drains and ends by itself.
// PipeWire converts the stream to the output device's format and links it to the default output
// (or to a named node).
//
// Threads: create, start, stop and the getters may be called from any one thread (the owner's);
// the source runs on the loop's thread and must not wait for the owner.
class PipeWirePlayer
{
public:
    // Fills `frames` frames into `interleaved`; returns how many it wrote (fewer: the end).
    using Source = std::function<int(float *interleaved, int frames)>;

    ~PipeWirePlayer(); // stops

    // The player, or the reason when PipeWire cannot be reached.
    static Result<std::unique_ptr<PipeWirePlayer>, QString> create(int sampleRate, int channelCount,
                                                                   const QString &targetNodeName = {});

    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channelCount; }

    // Starts pulling from the source (stopping what played before); the reason when it cannot.
    Result<void, QString> start(Source source);
    // Stops at once; the source is not called any more when this returns.
    void stop();

    // True from start until the source ended and the stream drained, or until stop.
    bool isPlaying() const { return m_playing.load(); }
    // Frames the source delivered since start.
    std::int64_t framesDelivered() const { return m_framesDelivered.load(); }

private:
    PipeWirePlayer() = default;
    static void onProcess(void *data);
    static void onDrained(void *data);
    static void onStateChanged(void *data, int oldState, int state, const char *error);
    void destroyStream(); // with the loop locked

    int m_sampleRate = 0;
    int m_channelCount = 0;
    QString m_target;
    pw_thread_loop *m_loop = nullptr;
    pw_stream *m_stream = nullptr;   // guarded by the loop's lock
    Source m_source;                 // used on the loop's thread; replaced with the loop locked
    bool m_sourceEnded = false;      // loop thread
    bool m_drainRequested = false;   // loop thread
    std::atomic<bool> m_playing = false;
    std::atomic<std::int64_t> m_framesDelivered = 0;
    struct Listener;
    std::unique_ptr<Listener> m_listener;
};

} // namespace voxlane

#pragma once

#include "audio/AudioRingBuffer.h"
#include "audio/PlaybackComposition.h"
#include "model/Result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QTimer;

namespace voxlane {

class PipeWirePlayer;
class PlaybackGainProcessor;

// Plays a PlaybackComposition (one media file, or the tracks of a live timeline mixed) through
// PipeWire, at a rate that keeps the pitch, with the shared playback gain. The player's time is
// the composition's timeline in milliseconds; for a single file it is the file's own time axis.
//
// The player's interface follows what playback needs: a rate (0 pauses, anything else plays at
// that rate), the current time, seeks with a completion that says whether the seek finished or was
// overtaken by a newer one, and periodic time observers that fire while it plays.
//
// Threads: the owner (main) thread calls everything and receives observer calls and seek
// completions (always on a later turn of its event loop, never inside the call that caused them).
// A decoder thread of the player's own ("media-playback") reads and mixes the files, changes the
// speed and fills a lock-free ring; the PipeWire loop thread ("playback-loop") takes blocks
// from that ring, applies the gain and counts what was played: it never waits, locks or
// allocates (silence when the ring runs dry).
class MediaPlayer : public QObject // a context for its timer and queued calls; no signals
{
public:
    enum class TimeControlStatus { paused, waitingToPlay, playing };
    struct Options
    {
        QString outputNodeName; // the PipeWire node to play to; the default output when empty
        int sampleRate = 48000;
        int channelCount = 2;
    };
    // Where a file's first audio track lies on the file's time axis.
    struct AudioTrackTimeRange
    {
        double startSeconds = 0;
        double durationSeconds = 0;
    };
    using SeekCompletion = std::function<void(bool finished)>;

    ~MediaPlayer() override;

    // The player, or the reason when PipeWire cannot be reached.
    static Result<std::unique_ptr<MediaPlayer>, QString> create(const PlaybackComposition &composition,
                                                                const Options &options);
    // A player of one file (anything FFmpeg reads); the reason when it has no audio or cannot be read.
    static Result<std::unique_ptr<MediaPlayer>, QString> openFile(const QString &path, const Options &options);
    // Reads the file's first audio track's place (blocking; a few milliseconds for a local file).
    static std::optional<AudioTrackTimeRange> probeFirstAudioTrack(const QString &path);

    const PlaybackComposition &composition() const { return m_composition; }
    qint64 durationMilliseconds() const { return m_composition.durationMilliseconds; }
    // For a player of one file: its first audio track's range; none otherwise.
    std::optional<AudioTrackTimeRange> firstAudioTrackTimeRange() const { return m_firstTrack; }

    // 0 (or anything not positive or not finite) pauses; a positive rate (0.25…4) plays.
    void setRate(float rate);
    float rate() const { return m_rate; }
    void play(float rate) { setRate(rate); }
    void pause() { setRate(0); }
    TimeControlStatus timeControlStatus() const;
    bool isPaused() const { return timeControlStatus() == TimeControlStatus::paused; }

    // Milliseconds on the timeline (fractional while playing).
    double currentTimeMilliseconds() const;

    // Moves to `milliseconds` (clamped to the timeline); playing goes on from there. Seeks here are
    // always exact, which every tolerance allows. A seek still pending completes unfinished.
    void seek(qint64 milliseconds, qint64 toleranceBeforeMilliseconds = 0, qint64 toleranceAfterMilliseconds = 0,
              SeekCompletion completion = {});
    // Completes the pending seek, if any, unfinished.
    void cancelPendingSeeks();

    // Calls `observer` with the current time every `intervalMilliseconds` while playing, and once
    // when playback stops at the end. Returns a token for removeTimeObserver.
    int addPeriodicTimeObserver(int intervalMilliseconds, std::function<void(double milliseconds)> observer);
    void removeTimeObserver(int token);

    void setGainProcessor(std::shared_ptr<PlaybackGainProcessor> processor);
    const std::shared_ptr<PlaybackGainProcessor> &gainProcessor() const { return m_gain; }

    // Frames taken from the ring by the output since the last seek, pause or rate change.
    std::int64_t framesPlayed() const { return m_framesPlayed.load(); }

private:
    MediaPlayer() = default;
    // Restarts decoding at `milliseconds` with the given stretch rate; the output is stopped
    // while the ring is emptied and restarted when playing.
    void reposition(double milliseconds, float streamRate);
    void startOutput();
    void tick();
    void completeSeeks(quint64 upTo, bool finishedForLatest);
    int pull(float *out, int frames); // PipeWire loop thread
    void decode(std::stop_token stop); // decoder thread

    PlaybackComposition m_composition;
    Options m_options;
    std::optional<AudioTrackTimeRange> m_firstTrack;
    std::unique_ptr<PipeWirePlayer> m_output;
    std::shared_ptr<PlaybackGainProcessor> m_gain;
    std::shared_ptr<PlaybackGainProcessor> m_defaultGain;

    // Owner thread.
    float m_rate = 0;
    float m_streamRate = 1; // the rate the ring's audio was stretched at
    double m_baseMilliseconds = 0;
    bool m_outputRunning = false;
    QTimer *m_timer = nullptr;
    struct Observer
    {
        int interval = 100;
        qint64 lastFired = 0;
        std::function<void(double)> call;
    };
    std::map<int, Observer> m_observers;
    int m_nextObserver = 1;
    qint64 m_playingSince = 0;
    quint64 m_seekCount = 0;
    std::map<quint64, SeekCompletion> m_pendingSeeks;

    // Shared with the output callback (lock-free).
    std::unique_ptr<AudioRingBuffer<float>> m_ring;
    std::atomic<std::int64_t> m_framesPlayed = 0;
    std::atomic<bool> m_decoderEnded = false;
    std::atomic<bool> m_starved = false;

    // Shared with the decoder thread; m_mutex guards m_generation, m_decodeFrom, m_decodeRate and
    // every write into m_ring.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_generation = 0;
    double m_decodeFrom = 0;
    float m_decodeRate = 1;
    std::jthread m_decoder;
};

} // namespace voxlane

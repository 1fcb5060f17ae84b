#pragma once

#include "platform/PipeWirePlayer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace voxlane {

class SampleRateConverter;
class TimeStretcher;

// Plays an audio file (anything FFmpeg reads: M4A, WAV) from a chosen time at a chosen rate,
// through a PipeWirePlayer. Decoding runs on the player's loop thread while it plays. A rate other
// than 1 plays faster or slower at the same pitch (TimeStretcher). Playing stops by itself at the
// end of the file.
// Threads: one owner thread calls everything.
class AudioFilePlayer
{
public:
    ~AudioFilePlayer();
    AudioFilePlayer(const AudioFilePlayer &) = delete;
    AudioFilePlayer &operator=(const AudioFilePlayer &) = delete;

    // Opens the file and reads its duration; the reason when it cannot be read or has no audio.
    static Result<std::unique_ptr<AudioFilePlayer>, QString> open(const QString &path, const QString &targetNodeName = {});

    double duration() const { return m_durationSeconds; }
    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channelCount; }

    // 0.25...4; applies from the next play().
    void setRate(float rate);
    float rate() const { return m_rate; }
    // Where the next play() starts, in seconds of the file; while playing, where playback is.
    void setCurrentTime(double seconds);
    double currentTime() const;

    Result<void, QString> play();
    void stop();
    bool isPlaying() const;
    // Output frames handed to PipeWire since the last play().
    std::int64_t framesDelivered() const;

private:
    AudioFilePlayer() = default;
    Result<void, QString> seekDecoder(double seconds);
    int pull(float *out, int frames); // on the loop thread
    bool decodeMore();                // on the loop thread; false at the end or on error

    QString m_path;
    double m_durationSeconds = 0;
    int m_sampleRate = 0;
    int m_channelCount = 0;
    float m_rate = 1.0f;
    double m_startSeconds = 0;
    float m_playingRate = 1.0f;
    std::unique_ptr<PipeWirePlayer> m_output;

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    int m_streamIndex = -1;
    std::unique_ptr<SampleRateConverter> m_converter;
    std::int64_t m_skipFrames = 0;   // decoded frames before the start time, still to drop
    std::vector<float> m_fifo;       // converted, interleaved, not yet stretched
    std::unique_ptr<TimeStretcher> m_stretcher;
    bool m_inputEnded = false;
    bool m_decoderAtEnd = false;
};

} // namespace voxlane

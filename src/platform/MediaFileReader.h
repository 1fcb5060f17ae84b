#pragma once

#include "model/Result.h"
#include "platform/SampleRateConverter.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace voxlane {

// Reads the audio of any audio or video file FFmpeg opens (M4A, MP3, WAV, FLAC, MP4, MOV, MKV, …)
// and hands it out converted to one interleaved PCM layout (through SampleRateConverter), piece by
// piece: nothing is decoded ahead of the caller but one decoded packet. The best audio stream is
// read; every other stream is skipped by the demuxer. A change of the stream's sample layout in
// mid-file is followed (the converter is rebuilt after handing out what it held).
//
// Not synchronised: one thread at a time (a media import, a stream or an export on its worker).
class MediaFileReader
{
public:
    enum class OpenFailure {
        CannotOpen,    // not a file FFmpeg can open or read the streams of
        NoAudioStream, // opened, but it holds no audio stream
        NoDecoder,     // an audio stream FFmpeg cannot decode or convert
    };
    struct OpenError
    {
        OpenFailure failure = OpenFailure::CannotOpen;
        QString message; // FFmpeg's reason, for the log
    };

    ~MediaFileReader();
    MediaFileReader(const MediaFileReader &) = delete;
    MediaFileReader &operator=(const MediaFileReader &) = delete;

    // Opens the file for reading its audio as `output` (interleaved; planar is ignored); what kept
    // it from opening when it cannot.
    static Result<std::unique_ptr<MediaFileReader>, OpenError> open(const QString &path, const ConverterStreamFormat &output);

    // Whether the file has a video stream (cover pictures of audio files do not count).
    bool hasVideo() const { return m_hasVideo; }
    // The nominal duration the container states, in seconds; none when it states none.
    std::optional<double> durationSeconds() const { return m_durationSeconds; }
    int sourceSampleRate() const { return m_sourceSampleRate; }
    int sourceChannelCount() const { return m_sourceChannelCount; }
    const ConverterStreamFormat &outputFormat() const { return m_output; }
    int outputFrameBytes() const { return m_frameBytes; }

    // Reads at most maxFrames frames of the output layout into `out`. Returns the frames written
    // (at least 1), 0 at the end of the audio, or the reason when reading or converting fails (the
    // reader is then at its end). Damaged data is skipped as players skip
    // it: a packet the decoder rejects is dropped, and damage the demuxer cannot get past (a cut
    // file) ends the audio there. A file of which nothing decodes fails with the decoder's reason
    // when packets were rejected or its container states a length of audio (unless a seek came
    // first).
    Result<int, QString> read(std::uint8_t *out, int maxFrames);

    // Moves reading to `seconds` on the file's own time axis (its time stamps): the next read
    // starts with the audio of that instant. Audio that starts later than that instant (a track
    // that begins after 0, say) is preceded by silence up to its start. The reason when the file
    // cannot be positioned; the reader is then at its end.
    Result<void, QString> seek(double seconds);

private:
    MediaFileReader() = default;
    // Decodes the next packet's audio into m_pending: true when there is more, false at the end,
    // or the reason it failed.
    Result<bool, QString> decodeMore();
    Result<void, QString> convertFrame();
    void flushConverter();

    ConverterStreamFormat m_output;
    int m_frameBytes = 0;
    bool m_hasVideo = false;
    std::optional<double> m_durationSeconds;
    int m_sourceSampleRate = 0;
    int m_sourceChannelCount = 0;

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    int m_streamIndex = -1;
    std::unique_ptr<SampleRateConverter> m_converter;
    ConverterStreamFormat m_converterInput; // the decoded layout m_converter reads

    std::vector<std::uint8_t> m_pending; // converted, not yet handed out
    std::size_t m_pendingOffset = 0;
    bool m_demuxerAtEnd = false;
    bool m_packetSent = false;       // the decoder has input that receive may turn into frames
    bool m_packetHeld = false;       // m_packet waits until the decoder's output is read
    bool m_heldPacketWaited = false; // … and no output came since it was refused
    std::int64_t m_decodedFrames = 0; // source frames decoded so far
    std::optional<double> m_seekTarget;  // set by seek() until the first frame after it is converted
    std::int64_t m_dropFrames = 0;       // output frames before the seek target, still to drop
    QString m_skippedError;          // why the last skipped packet could not be decoded
    QString m_demuxerError;          // why the demuxer last stopped handing out packets
    bool m_hasSought = false;        // a position was chosen: reading may rightly find nothing
    bool m_atEnd = false;
    bool m_failed = false;
};

} // namespace voxlane

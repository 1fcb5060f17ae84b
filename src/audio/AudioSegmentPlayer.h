#pragma once

#include "audio/AudioRecordingError.h"

#include <QString>

#include <memory>

namespace voxlane {

class AudioFilePlayer;

// Plays a slice of one recording file at a chosen rate, for listening to a single utterance.
// "aac-lc" and "linear-pcm" files are played directly by one file player made at creation; an
// "ima-adpcm" recording is decoded for each requested slice into a temporary 16-bit PCM WAV file,
// which a new file player then plays and which is removed at the next stop or play. Temporary files
// live in a private per-user folder (mode 0700, files 0600); files that an earlier run left there
// are removed when the first player of a run is made.
//
// Threads: one owner thread (the main thread) calls everything; playback itself runs on the file
// player's PipeWire thread.
class AudioSegmentPlayer
{
public:
    struct Options
    {
        // Where temporary WAV files go; defaultTemporaryFolder() when empty.
        QString temporaryFolder;
        // The PipeWire node to play to; the default output when empty.
        QString outputNodeName;
    };

    ~AudioSegmentPlayer(); // stops

    // For "ima-adpcm" reads the file's header (InvalidRecording when it is not such a file); for
    // other codecs opens the file player.
    static AudioResult<std::unique_ptr<AudioSegmentPlayer>> create(const QString &path, const QString &codec,
                                                                   const Options &options = {});

    // "<runtime folder>/VoxlanePlayback", created with mode 0700 when needed.
    static QString defaultTemporaryFolder();

    double duration() const { return m_duration; }
    const QString &path() const { return m_path; }
    const QString &codec() const { return m_codec; }
    // Where in the recording the file player's time 0 lies: the slice's start for IMA-ADPCM, else 0.
    double sourceOffset() const { return m_sourceOffset; }
    float playbackRate() const { return m_playbackRate; }
    // Applied at every play; the file player's rate may also be changed directly while it plays.
    void setPlaybackRate(float rate) { m_playbackRate = rate; }
    // The file player in use, or null.
    AudioFilePlayer *compressedPlayer() const { return m_compressedPlayer.get(); }
    // The temporary WAV of the current IMA-ADPCM slice, or empty.
    const QString &temporaryPlaybackPath() const { return m_temporaryPlaybackPath; }

    // Plays [start, end) seconds. An IMA-ADPCM slice ends by itself; for other codecs the caller
    // stops playback when the slice is over. Any error leaves the player stopped.
    AudioStatus play(double startSeconds, double endSeconds);
    void stop();

private:
    AudioSegmentPlayer() = default;

    double m_duration = 0;
    QString m_path;
    QString m_codec;
    Options m_options;
    std::unique_ptr<AudioFilePlayer> m_compressedPlayer;
    QString m_temporaryPlaybackPath;
    double m_sourceOffset = 0;
    float m_playbackRate = 1.0f;
};

} // namespace voxlane

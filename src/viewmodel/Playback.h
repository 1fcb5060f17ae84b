#pragma once

#include "PlaybackSession.h"
#include "PlaybackStateObjects.h"
#include "PlaybackTypes.h"
#include "ViewModelTask.h"
#include "WorkerThreadTask.h"

#include "audio/MediaPlayer.h"
#include "audio/PlaybackGainProcessor.h"
#include "model/LiveTimeline.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace voxlane {

class Clock;
class SessionStore;

// Playback of the shown session: the media player of a media session (its file, else the imported
// copy, at the remembered position), the live timeline player of a live one (every recording of
// the session on one timeline), the clip player of one utterance, the shared gain stage, the
// speed, gain and trim of the session, seeking and its tolerance, the utterances being played,
// and the positions remembered per media session. It reaches the window through PlaybackSession;
// the view model tells it when the shown session changes (openMediaPlayer,
// scheduleLiveTimelineConfiguration, the tear-downs) and views drive it directly.
//
// Files: Playback.cpp (state, construction), +MediaPlayer (opening and tearing down the players,
// the media timeline, its observer and toggle), +Transport (seek, pause, stop), +Settings (speed,
// gain, trim), +TimeMapping (transcript time against media time, the seek tolerance), +Positions
// (remembered positions), +ActiveTranscript (the utterances under the position, what views ask),
// +LiveTimeline (build, observer, seeking), +Utterance (playing one utterance).
//
// Main thread only. The store and the session must outlive it.
class Playback : public QObject
{
    Q_OBJECT
public:
    struct Services {
        const SessionStore &store; // where a session's recordings are
        const Clock &clock;
        QString outputNodeName; // the PipeWire node playback goes to; empty: the default output
    };
    Playback(Services services, PlaybackSession &session, QObject *parent = nullptr);
    ~Playback() override;

    // ---- state (Playback.cpp) ------------------------------------------------------------------
    bool hasMediaPlayer() const { return m_mediaPlayer != nullptr; }
    bool hasLiveTimelinePlayer() const { return m_liveTimelinePlayer != nullptr; }
    bool isMediaPlayerPlaying() const { return m_mediaPlayer && !m_mediaPlayer->isPaused(); }
    bool isLiveTimelinePlaying() const { return m_liveTimelinePlayer && !m_liveTimelinePlayer->isPaused(); }
    // The players as they were built (none: not built); views follow the state above instead.
    const MediaPlayer *mediaPlayer() const { return m_mediaPlayer.get(); }
    const MediaPlayer *liveTimelinePlayer() const { return m_liveTimelinePlayer.get(); }
    // The file the media player plays (its first piece), which the video preview decodes; empty
    // without a media player.
    QString mediaVideoPath() const;
    // The media player's clock now (fractional while playing; 0 without a player). The video
    // preview takes its frames by it; everything else follows positions().
    double mediaClockMilliseconds() const { return m_mediaPlayer ? m_mediaPlayer->currentTimeMilliseconds() : 0; }
    bool mediaPreviewHasVideo() const { return m_mediaPreviewHasVideo; }
    bool isMediaSeeking() const { return m_isMediaSeeking; }
    // Counts the media seeks begun; a seek's answer is taken only while it is the newest.
    qint64 mediaSeekGeneration() const { return m_mediaSeekGeneration; }
    // How the transcript lies on the media player's time axis, once read from the player.
    std::optional<MediaPlaybackTimeline> mediaPlaybackTimeline() const { return m_mediaPlaybackTimeline; }
    // The session whose remembered position the media player is seeking to, while it does.
    std::optional<QUuid> mediaPlaybackPositionRestoreSessionID() const { return m_restoreSessionID; }
    bool isTranscriptEditingPlaybackEnabled() const { return m_isTranscriptEditingPlaybackEnabled; }
    const PlaybackGainProcessor &gainProcessor() const { return *m_gainProcessor; }
    std::optional<QUuid> playingTranscriptID() const { return m_playingTranscriptID; }
    // The live timeline's and the media player's positions, published once per event-loop turn.
    PlaybackPositionState &positions() { return *m_positions; }
    const PlaybackPositionState &positions() const { return *m_positions; }
    // The utterances played and one play-button state per transcript row.
    PlaybackActiveTranscriptState &activeTranscripts() { return *m_activeTranscripts; }
    const PlaybackActiveTranscriptState &activeTranscripts() const { return *m_activeTranscripts; }

    // ---- the shown session's players (+MediaPlayer, +LiveTimeline) -----------------------------
    // Opens the media session's player (the media file, else the imported copy) at its
    // remembered position, else at the start of its trim range.
    void openMediaPlayer(const VoxlaneSession &session);
    void tearDownMediaPlayback();
    void tearDownLiveTimelinePlayback();
    // Tears down the live timeline playback and, for a live session that is not recognising and
    // has recordings, starts building its timeline (the files checked on a worker).
    void scheduleLiveTimelineConfiguration(const VoxlaneSession &session);

    // ---- transport (+Transport, +MediaPlayer, +LiveTimeline) -----------------------------------
    // Moves the media player to the transcript time (clamped to the session), exactly or with
    // transcript-editing playback's tolerance; `followUp` once the seek has ended (at once
    // without a player).
    void seekMediaPlayer(bool exact, std::function<void()> followUp, double milliseconds);
    // The play/pause toggle of the media player (from the trim start after the end).
    void seekMediaPlayback();
    // Pauses every player and ends the utterance playing, at once.
    void stopPlayback();
    // The same on the next turn of the event loop; the utterance played stays marked one turn more.
    void scheduleStopPlayback();
    void setTranscriptEditingPlaybackEnabled(bool enabled);
    // The live timeline's play/pause toggle (from the start after the end).
    void restartLiveTimelinePlayback();
    void seekLiveTimeline(double milliseconds);
    // Plays the live timeline from the utterance's start (`fromStart`) or from `milliseconds`
    // within it; false when the item is not on the timeline or nothing can play.
    bool seekMedia(const TranscriptItem &item, double milliseconds, bool fromStart);

    // ---- playing utterances (+Utterance) -------------------------------------------------------
    // An utterance: through the media player, on the live timeline, else from its recording.
    void playTranscript(const TranscriptItem &item);
    // An utterance from its own recording files, clip by clip, ending at its end.
    void playTranscriptRecording(const TranscriptItem &item);
    // The media player from the transcript time on.
    void playMediaRange(qint64 transcriptMilliseconds);
    bool canPlayRecording(const TranscriptItem &item) const;
    // Whether the item is the one being played now.
    bool syncPlaybackPosition(const TranscriptItem &item) const;

    // ---- what views ask about the live timeline (+ActiveTranscript, +LiveTimeline) -------------
    bool canPlayAudio(qint64 liveMilliseconds, const TranscriptItem &item) const;
    // The utterance under a live timeline position (the first of its run before its start).
    std::optional<TranscriptItem> playbackSource(qint64 liveMilliseconds) const;
    // Where a caret (or the item's start) lies on the player's timeline; none when it cannot play.
    std::optional<qint64> playbackTime(std::optional<qsizetype> utf16Offset, const std::optional<QString> &text,
                                       const TranscriptItem &item) const;

    // ---- speed, gain and trim (+Settings, +TimeMapping) ----------------------------------------
    // The sidebar's session's speed (stored per session); refused while recognising.
    float playbackSpeed() const;
    void setPlaybackSpeed(float speed);
    bool canChangeSpeed() const;
    // The speed a player starts at now: 1.0 for a live source session (or none) outside
    // transcript-editing playback, else playbackSpeed().
    float playerSpeed() const;
    // The shown session's gain as stored (none: 1.0); setting it is refused while recognising.
    std::optional<double> playbackGain() const;
    void setPlaybackGain(double gain);
    // The media source session's range that counts (clamped into its duration); refused while
    // recognising.
    void setMediaTrim(qint64 startMilliseconds, qint64 endMilliseconds);
    VoxlaneSession::TrimRange mediaTrimRange() const;

    // ---- remembered positions (+Positions) -----------------------------------------------------
    // What the settings hold, read at launch.
    void readRememberedPositions();
    static QHash<QUuid, qint64> loadMediaPlaybackPositions();
    const QHash<QUuid, qint64> &rememberedMediaPlaybackPositions() const { return m_rememberedPositions; }
    // Kept in memory at once and written at most once a second per session (`force`: now).
    void rememberMediaPlaybackPosition(qint64 milliseconds, const std::optional<QUuid> &sessionID, bool force);
    void rememberCurrentMediaPlaybackPosition();
    // The sessions' positions go (deleted sessions, a re-import), written at once when any went.
    void forgetRememberedPositions(const QSet<QUuid> &sessionIDs);
    // After an account's deletion: no position is waiting to be written.
    void forgetPositionWriteTimes() { m_positionPersistedAt.clear(); }

signals:
    // Any change of the players, seeking, the utterance played or transcript-editing playback.
    void changed();
    // The speed shown may differ: a speed set, another session chosen, recognition started or
    // ended (the view model forwards the last two).
    void speedChanged();
    // The gain shown may differ: the shown session changed, a gain set on it among others (the view
    // model forwards its change of the shown session).
    void gainChanged();

private:
    const std::optional<VoxlaneSession> &shownSession() const { return m_session.playedSession(); }
    MediaPlayer::Options outputOptions() const;
    // Transport (+Transport).
    // Pauses the players (the media player's position remembered) and cancels a pending stop.
    void pausePlayers();
    void pauseMediaPlayer();
    // Speed, gain and time mapping (+Settings, +TimeMapping).
    void applyPlaybackGain(MediaPlayer *player, const VoxlaneSession &session);
    qint64 mediaTime(qint64 transcriptMilliseconds) const;
    qint64 transcriptTime(qint64 mediaMilliseconds) const;
    qint64 beginMediaSeek();
    void alignPausedMediaPlayer(MediaPlayer *player, qint64 transcriptMilliseconds);
    // Where the media player stands on the transcript timeline.
    qint64 currentMediaTranscriptPosition() const;
    SeekTolerance seekTolerance(qint64 jumpMilliseconds) const;
    void saveMediaPlaybackPositions();
    // The media player (+MediaPlayer).
    void loadMediaPlaybackTimeline(const VoxlaneSession &session, MediaPlayer *player);
    int addMediaPeriodicTimeObserver(MediaPlayer *player, const QUuid &sessionID);
    // Active utterances (+ActiveTranscript).
    void setActiveTranscripts(const QSet<QUuid> &transcriptIDs);
    void updateActiveTranscriptForMediaTime(qint64 milliseconds);
    void updateActiveTranscriptForLiveTime(qint64 milliseconds);
    // The live timeline (+LiveTimeline): built from the session's recordings while it is shown.
    void configureLiveTimeline(const VoxlaneSession &session, const QList<LiveTimelineRun> &runs,
                               const QList<InputConfiguration> &inputs);
    void finishLiveTimelineBuild(quint64 build, const QUuid &sessionID, const PlaybackComposition &composition, bool inserted);
    std::optional<std::pair<qint64, qint64>> liveTimelinePosition(const TranscriptItem &item, const VoxlaneSession &session) const;
    // Utterances (+Utterance).
    QList<AudioPlaybackClip> playbackClips(const TranscriptItem &item, const AudioRecording &recording,
                                           const QUuid &ownerSessionID) const;
    void playMediaSegment(const TranscriptItem &item);
    void playNextClip(const TaskHandle &task, const QUuid &itemID, QList<AudioPlaybackClip> clips);
    void failClipPlayback(const QString &description);

    Services m_services;
    PlaybackSession &m_session;
    std::unique_ptr<PlaybackPositionState> m_positions;
    std::unique_ptr<PlaybackActiveTranscriptState> m_activeTranscripts;
    QHash<QUuid, qint64> m_rememberedPositions;
    QHash<QUuid, QDateTime> m_positionPersistedAt;
    std::shared_ptr<PlaybackGainProcessor> m_gainProcessor = std::make_shared<PlaybackGainProcessor>();
    std::unique_ptr<MediaPlayer> m_mediaPlayer;
    std::unique_ptr<MediaPlayer> m_liveTimelinePlayer;
    std::unique_ptr<MediaPlayer> m_segmentPlayer; // the recording clip of an utterance
    bool m_mediaPreviewHasVideo = false;
    int m_mediaTimeObserver = 0;        // token on the media player; 0: none
    int m_liveTimelineTimeObserver = 0; // token on the live timeline player
    std::optional<MediaPlaybackTimeline> m_mediaPlaybackTimeline;
    TaskHandle m_mediaPlaybackTimelineLoadTask;
    qint64 m_mediaSeekGeneration = 0;
    bool m_isMediaSeeking = false;
    std::optional<QUuid> m_restoreSessionID; // a remembered position is being restored
    std::optional<QUuid> m_playingTranscriptID;
    TaskHandle m_playbackStopTask; // the clip playback of one utterance
    bool m_isTranscriptEditingPlaybackEnabled = false;
    TaskHandle m_liveTimelineConfigurationTask; // the build asked for, not yet begun
    quint64 m_liveTimelineBuild = 0;            // the newest live timeline build
    std::unique_ptr<WorkerThreadTask> m_liveTimelineCheck; // checks the build's files; joined first
};

} // namespace voxlane

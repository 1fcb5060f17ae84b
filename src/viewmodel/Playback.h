#pragma once

#include "PlaybackStateObjects.h"
#include "PlaybackTypes.h"
#include "ViewModelTask.h"
#include "WorkerThreadTask.h"

#include "audio/MediaPlayer.h"
#include "audio/PlaybackGainProcessor.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace voxlane {

class MainViewModel;
namespace test {
struct MainViewModelTestAccess;
}

// The players of the shown session and what playback shows: the media player of a media session,
// the live timeline player of a live one, the clip player of one utterance, the shared gain, the
// seek and restore state, the utterance played, the importer flags, the positions and the
// remembered positions per media session. The view model owns it and runs the operations that
// change it (they need the session); views read it here and follow its signals. Main thread.
class Playback : public QObject
{
    Q_OBJECT
public:
    explicit Playback(QObject *parent = nullptr);
    ~Playback() override;

    // What views show.
    bool hasMediaPlayer() const { return m_mediaPlayer != nullptr; }
    bool hasLiveTimelinePlayer() const { return m_liveTimelinePlayer != nullptr; }
    bool isMediaPlayerPlaying() const { return m_mediaPlayer && !m_mediaPlayer->isPaused(); }
    bool isLiveTimelinePlaying() const { return m_liveTimelinePlayer && !m_liveTimelinePlayer->isPaused(); }
    // The file the media player plays (its first piece), which the video preview decodes; empty
    // without a media player.
    QString mediaVideoPath() const;
    // The media player's clock now (fractional while playing; 0 without a player). The video
    // preview takes its frames by it; everything else follows positions().
    double mediaClockMilliseconds() const { return m_mediaPlayer ? m_mediaPlayer->currentTimeMilliseconds() : 0; }
    bool mediaPreviewHasVideo() const { return m_mediaPreviewHasVideo; }
    bool isMediaSeeking() const { return m_isMediaSeeking; }
    std::optional<QUuid> playingTranscriptID() const { return m_playingTranscriptID; }
    // The live timeline's and the media player's positions, published once per event-loop turn.
    PlaybackPositionState &positions() { return *m_positions; }
    const PlaybackPositionState &positions() const { return *m_positions; }
    // The utterances played and one play-button state per transcript row.
    PlaybackActiveTranscriptState &activeTranscripts() { return *m_activeTranscripts; }
    const PlaybackActiveTranscriptState &activeTranscripts() const { return *m_activeTranscripts; }

signals:
    // Any change of the players, seeking, the utterance played or the importer flags.
    void changed();

private:
    friend class MainViewModel; // its playback files (+MediaSource, +PlaybackTransport, ...) change the state
    // Tests read the players and the state below through this one friend (tests/support); views
    // never drive or poll the players.
    friend struct test::MainViewModelTestAccess;

    qint64 mediaSeekGeneration() const { return m_mediaSeekGeneration; }
    std::optional<MediaPlaybackTimeline> mediaPlaybackTimeline() const { return m_mediaPlaybackTimeline; }
    std::optional<QUuid> mediaPlaybackPositionRestoreSessionID() const { return m_restoreSessionID; }
    bool isTranscriptEditingPlaybackEnabled() const { return m_isTranscriptEditingPlaybackEnabled; }
    bool isRelinkingMediaSource() const { return m_isRelinkingMediaSource; }
    bool isRetryingMediaImport() const { return m_isRetryingMediaImport; }
    PlaybackGainProcessor &gainProcessor() const { return *m_gainProcessor; }
    const QHash<QUuid, qint64> &rememberedMediaPlaybackPositions() const { return m_rememberedPositions; }
    MediaPlayer *mediaPlayer() const { return m_mediaPlayer.get(); }
    MediaPlayer *liveTimelinePlayer() const { return m_liveTimelinePlayer.get(); }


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
    bool m_isRelinkingMediaSource = false;
    bool m_isRetryingMediaImport = false;
    std::optional<QString> m_mediaSourcePath; // the media file the player plays, when it is the file
    quint64 m_liveTimelineBuild = 0;          // the newest live timeline build
    std::unique_ptr<WorkerThreadTask> m_liveTimelineCheck; // checks the build's files
};

} // namespace voxlane

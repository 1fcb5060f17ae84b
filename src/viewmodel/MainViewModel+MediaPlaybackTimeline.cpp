// The media player of a media session: how its time axis relates to the transcript (loaded from
// the media's first audio track), the 10 Hz observer that moves the shown position, the active
// utterances and the remembered position, the play/pause toggle and transcript-editing playback.

#include "MainViewModel.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

// Takes the duration of the imported media recording, or the session's own when there is none, and
// pairs it with the time range of the player's first audio track. The earlier load is cancelled
// and its timeline dropped first, so an early return, a track without a range or a refused
// timeline leaves the timeline unset.
void MainViewModel::loadMediaPlaybackTimeline(const VoxlaneSession &session, MediaPlayer *player)
{
    if (const TaskHandle task = std::exchange(m_playback->m_mediaPlaybackTimelineLoadTask, {}))
        task->cancel();
    m_playback->m_mediaPlaybackTimeline.reset();
    qint64 transcriptDuration = session.durationMilliseconds;
    for (const AudioRecording &recording : session.recordings) {
        if (recording.role == importedMediaAudioRecordingRole) {
            transcriptDuration = recording.durationMilliseconds;
            break;
        }
    }
    if (transcriptDuration < 1 || !player)
        return;
    const TaskHandle task = makeTask();
    m_playback->m_mediaPlaybackTimelineLoadTask = task;
    QPointer<MainViewModel> self(this);
    QPointer<MediaPlayer> loaded(player);
    const QUuid sessionID = session.id;
    // The player read its first audio track when it opened the file; the result is taken on a
    // later turn, as an asynchronous load would deliver it.
    QMetaObject::invokeMethod(
        this,
        [self, loaded, task, sessionID, transcriptDuration] {
            // The stored handle is cleared only while it still belongs to this load. A newer load
            // may have put its own task there, and clearing that one would leave it impossible to
            // cancel.
            auto end = [&] {
                task->finish();
                if (self && loaded && self->m_playback->m_mediaPlayer.get() == loaded.data()
                    && self->m_playback->m_mediaPlaybackTimelineLoadTask == task)
                    self->m_playback->m_mediaPlaybackTimelineLoadTask.reset();
            };
            if (!self || !loaded || task->isCancelled()) {
                end();
                return;
            }
            const auto range = loaded->firstAudioTrackTimeRange();
            const auto timeline = range ? makeMediaPlaybackTimeline(range->startSeconds, range->durationSeconds, transcriptDuration)
                                        : std::nullopt;
            // The player or the session may have been replaced between queueing and this turn; a
            // range read from one player must not set the axis of another.
            if (!timeline || self->m_playback->m_mediaPlayer.get() != loaded.data() || !self->m_activeSession
                || self->m_activeSession->id != sessionID) {
                end();
                return;
            }
            self->m_playback->m_mediaPlaybackTimeline = timeline;
            // The shown position is in transcript time, and its place in the media depends on the
            // timeline just set, so the paused player is aligned again.
            self->alignPausedMediaPlayer(loaded.data(), self->m_playback->positions().latestMediaMilliseconds());
            end();
            emit self->m_playback->changed();
        },
        Qt::QueuedConnection);
}

// Returns the ID that tearDownMediaPlayback later hands to removeTimeObserver; 0 stands for no
// observer. Ticks of a replaced player or of a session no longer shown are dropped.
int MainViewModel::addMediaPeriodicTimeObserver(MediaPlayer *player, const QUuid &sessionID)
{
    if (!player)
        return 0;
    QPointer<MainViewModel> self(this);
    QPointer<MediaPlayer> observed(player);
    return player->addPeriodicTimeObserver(100, [self, observed, sessionID](double milliseconds) {
        if (!self || !observed || self->m_playback->m_mediaPlayer.get() != observed.data())
            return;
        if (!self->m_activeSession || self->m_activeSession->id != sessionID)
            return;
        // openMediaPlayer sets this ID until its seek to the starting position ends. A tick in
        // between would show and remember the place the player had before the seek.
        if (self->m_playback->m_restoreSessionID == sessionID)
            return;
        // Converting NaN or infinity to an integer is undefined, so such a time is dropped before
        // the cast.
        if (!std::isfinite(milliseconds))
            return;
        qint64 media = qint64(milliseconds);
        if (media < 1)
            media = 0;
        const qint64 t = self->transcriptTime(media);
        self->m_playback->positions().updateMediaMilliseconds(std::max<qint64>(t, 0));
        self->updateActiveTranscriptForMediaTime(t);
        self->rememberMediaPlaybackPosition(t, sessionID, false);
    });
}

void MainViewModel::seekMediaPlayback()
{
    MediaPlayer *player = m_playback->m_mediaPlayer.get();
    if (!player)
        return;
    m_playback->m_playingTranscriptID.reset();
    if (!player->isPaused()) {
        player->pause();
        setActiveTranscripts({});
        rememberCurrentMediaPlaybackPosition();
    } else {
        const qint64 latest = m_playback->positions().latestMediaMilliseconds();
        // Play within the last 100 ms starts over: with a duration of 60000, a position of 59900
        // goes back to the trim start and 59899 plays on. Without the check for a positive
        // duration, a session of length 0 would rewind on every play.
        if (m_activeSession && m_activeSession->durationMilliseconds > 0
            && latest >= m_activeSession->durationMilliseconds - 100) {
            const qint64 start = mediaTrimRange().startMilliseconds;
            // The trim start is in transcript time and the player seeks in media time. The shown
            // position is set at once, because the active utterances below are looked up from it.
            player->seek(mediaTime(start));
            m_playback->positions().updateMediaMilliseconds(start);
        }
        player->setRate(applyPlaybackSpeed());
        updateActiveTranscriptForMediaTime(m_playback->positions().latestMediaMilliseconds());
    }
    emit m_playback->changed();
}

void MainViewModel::setTranscriptEditingPlaybackEnabled(bool enabled)
{
    if (enabled == m_playback->m_isTranscriptEditingPlaybackEnabled)
        return;
    // The position is read from the player before the pause, since the last observer tick can be
    // older than the place reached.
    if (MediaPlayer *player = m_playback->m_mediaPlayer.get()) {
        const double current = player->currentTimeMilliseconds();
        if (std::isfinite(current)) {
            qint64 media = qint64(current);
            if (media < 1)
                media = 0;
            m_playback->positions().updateMediaMilliseconds(std::max<qint64>(transcriptTime(media), 0));
        }
        player->pause();
    }
    m_playback->m_isTranscriptEditingPlaybackEnabled = enabled;
    // Only a live timeline player that is already running gets the rate again; a paused one is
    // left alone.
    if (m_playback->m_liveTimelinePlayer && !m_playback->m_liveTimelinePlayer->isPaused())
        m_playback->m_liveTimelinePlayer->setRate(applyPlaybackSpeed());
    setActiveTranscripts({});
    emit m_playback->changed();
}

} // namespace voxlane

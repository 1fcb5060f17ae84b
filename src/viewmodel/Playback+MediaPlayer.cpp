// The media player of a media session: opening it (the media file, else the imported copy) at the
// remembered position and tearing it down, how its time axis relates to the transcript (loaded
// from the media's first audio track), the 10 Hz observer that moves the shown position, the
// active utterances and the remembered position, the play/pause toggle and transcript-editing
// playback.

#include "Playback.h"

#include "HeldSessionAudioPath.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

// Opens at most one player for the session and puts it at the remembered position without starting
// playback. The media file is tried before the imported copy. With neither, the function ends with
// no player, and the state that tearDownMediaPlayback() cleared stays cleared.
void Playback::openMediaPlayer(const VoxlaneSession &session)
{
    // Runs first because it raises the seek generation and empties m_mediaPlayer, so callbacks
    // still pending for the previous player fail their checks.
    tearDownMediaPlayback();

    // The imported copy: the first recording, when it is a single file that exists.
    std::optional<QString> recordedCopy;
    if (!session.recordings.isEmpty()) {
        const AudioRecording &first = session.recordings.first();
        // One player opens one file, so a recording split into several segments has no usable copy
        // here. With no segments the path comes from the recording itself.
        if (first.segments.size() <= 1) {
            const QString relative = first.segments.size() == 1 ? first.segments.first().relativePath : first.relativePath;
            const QString path = heldSessionAudioPath(m_services.store, session, m_session.recordingOwnerSessionID(session), relative);
            if (QFileInfo(path).isFile())
                recordedCopy = path;
        }
    }
    // The media file, where the reference says it is (no sandbox bookmarks on this platform).
    std::optional<QString> mediaFile;
    if (session.mediaSource && QFileInfo(session.mediaSource->originalAbsolutePath).isFile())
        mediaFile = session.mediaSource->originalAbsolutePath;

    std::unique_ptr<MediaPlayer> player;
    QString error;
    // A later attempt overwrites the error, so the warning below names the last file that failed.
    const auto open = [&](const QString &path) {
        auto opened = MediaPlayer::openFile(path, outputOptions());
        if (opened)
            player = std::move(opened).value();
        else
            error = opened.error();
    };
    if (mediaFile) {
        open(*mediaFile);
        if (player)
            m_mediaPreviewHasVideo = session.mediaSource->kind == ExternalMediaKind::video;
    }
    // Also reached when the media file exists but could not be opened. The video flag then stays
    // false, as the teardown left it.
    if (!player && recordedCopy)
        open(*recordedCopy);
    if (!player) {
        if (mediaFile || recordedCopy)
            qWarning("media playback: %s", qPrintable(error));
        emit changed();
        return;
    }
    applyPlaybackGain(player.get(), session);
    m_mediaPlayer = std::move(player);
    MediaPlayer *opened = m_mediaPlayer.get();
    // The timeline arrives on a later turn, so the restoring seek below still uses the plain
    // mapping. Whichever of the two finishes last realigns the paused player.
    loadMediaPlaybackTimeline(session, opened);

    // Tests for presence, not for a value above zero: with a trim start of 5000, a remembered 0
    // still opens at 0, and the trim start is used just for sessions with no entry.
    qint64 position = m_rememberedPositions.contains(session.id)
                          ? m_rememberedPositions.value(session.id)
                          : session.mediaTrimRange().startMilliseconds;
    if (position < 1)
        position = 0;
    // A remembered position can lie past the current duration: 90000 in a session of 60000 opens
    // at 60000.
    position = std::min(position, session.durationMilliseconds);
    if (position < 1) {
        positions().updateMediaMilliseconds(0);
    } else {
        const qint64 generation = beginMediaSeek();
        // Set after beginMediaSeek(), which clears it. While it is set the time observer ignores
        // its ticks, so the player's time before the seek lands cannot replace the shown or
        // remembered position.
        m_restoreSessionID = session.id;
        positions().updateMediaMilliseconds(position);
        QPointer<Playback> self(this);
        QPointer<MediaPlayer> sought(opened);
        const QUuid sessionID = session.id;
        // The result flag is ignored: a seek that did not finish still ends the restore, or the
        // observer would stay silent. The checks drop the callback once the player, the session or
        // the seek generation has changed.
        opened->seek(mediaTime(position), 0, 0, [self, sought, sessionID, generation, position](bool) {
            if (!self || !sought || self->m_mediaPlayer.get() != sought.data() || !self->shownSession()
                || self->shownSession()->id != sessionID || self->m_restoreSessionID != sessionID
                || self->m_mediaSeekGeneration != generation)
                return;
            // Must be cleared before alignPausedMediaPlayer(), which returns at once while a seek
            // is marked as running.
            self->m_isMediaSeeking = false;
            self->m_restoreSessionID.reset();
            self->positions().updateMediaMilliseconds(std::max<qint64>(position, 0));
            self->alignPausedMediaPlayer(sought.data(), position);
            emit self->changed();
        });
    }
    m_mediaTimeObserver = addMediaPeriodicTimeObserver(opened, session.id);
    emit changed();
}

// Returns the media state to "no player". It does not store the position, and
// rememberCurrentMediaPlaybackPosition() does nothing without a player, so a caller that wants the
// position kept must store it before calling this.
void Playback::tearDownMediaPlayback()
{
    if (const TaskHandle task = std::exchange(m_mediaPlaybackTimelineLoadTask, {}))
        task->cancel();
    m_mediaPlaybackTimeline.reset();
    // Completions of seeks begun earlier compare their generation with this one and then leave the
    // state alone.
    ++m_mediaSeekGeneration;
    m_isMediaSeeking = false;
    // The observer is removed while m_mediaPlayer still holds the player it was registered with;
    // the move below empties that member.
    if (m_mediaTimeObserver != 0 && m_mediaPlayer)
        m_mediaPlayer->removeTimeObserver(m_mediaTimeObserver);
    m_mediaTimeObserver = 0;
    m_restoreSessionID.reset();
    if (auto player = std::move(m_mediaPlayer))
        player->pause();
    setActiveTranscripts({});
    m_mediaPreviewHasVideo = false;
    if (positions().latestMediaMilliseconds() != 0)
        positions().updateMediaMilliseconds(0);
    emit changed();
}

// Prepares the mapping between transcript time and player time. The transcript length is that of
// the first recording with the imported-media role, else the session's duration. Until a timeline
// is set, both directions pass times through unchanged, apart from raising negatives to 0.
void Playback::loadMediaPlaybackTimeline(const VoxlaneSession &session, MediaPlayer *player)
{
    if (const TaskHandle task = std::exchange(m_mediaPlaybackTimelineLoadTask, {}))
        task->cancel();
    m_mediaPlaybackTimeline.reset();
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
    m_mediaPlaybackTimelineLoadTask = task;
    QPointer<Playback> self(this);
    QPointer<MediaPlayer> loaded(player);
    const QUuid sessionID = session.id;
    // The player read its first audio track when it opened the file; the result is taken on a
    // later turn, as an asynchronous load would deliver it.
    QMetaObject::invokeMethod(
        this,
        [self, loaded, task, sessionID, transcriptDuration] {
            // Each way out of the queued call finishes the task, but the member is cleared only if
            // it still holds this task, so a newer load keeps its handle.
            auto end = [&] {
                task->finish();
                if (self && loaded && self->m_mediaPlayer.get() == loaded.data()
                    && self->m_mediaPlaybackTimelineLoadTask == task)
                    self->m_mediaPlaybackTimelineLoadTask.reset();
            };
            if (!self || !loaded || task->isCancelled()) {
                end();
                return;
            }
            const auto range = loaded->firstAudioTrackTimeRange();
            const auto timeline = range ? makeMediaPlaybackTimeline(range->startSeconds, range->durationSeconds, transcriptDuration)
                                        : std::nullopt;
            if (!timeline || self->m_mediaPlayer.get() != loaded.data() || !self->shownSession()
                || self->shownSession()->id != sessionID) {
                end();
                return;
            }
            self->m_mediaPlaybackTimeline = timeline;
            // The shown position is transcript time, and its place in the player has just changed.
            // If the audio starts at 1000 and both lengths are equal, transcript 5000 moves from
            // player time 5000 to 6000.
            self->alignPausedMediaPlayer(loaded.data(), self->positions().latestMediaMilliseconds());
            end();
            emit self->changed();
        },
        Qt::QueuedConnection);
}

// Returns the observer's id for tearDownMediaPlayback(), where 0 means that none is registered.
int Playback::addMediaPeriodicTimeObserver(MediaPlayer *player, const QUuid &sessionID)
{
    if (!player)
        return 0;
    QPointer<Playback> self(this);
    QPointer<MediaPlayer> observed(player);
    return player->addPeriodicTimeObserver(100, [self, observed, sessionID](double milliseconds) {
        if (!self || !observed || self->m_mediaPlayer.get() != observed.data())
            return;
        if (!self->shownSession() || self->shownSession()->id != sessionID)
            return;
        if (self->m_restoreSessionID == sessionID)
            return;
        if (!std::isfinite(milliseconds))
            return;
        qint64 media = qint64(milliseconds);
        if (media < 1)
            media = 0;
        // The player reports its own time axis, while the shown position, the active utterances
        // and the remembered position are all kept in transcript time.
        const qint64 t = self->transcriptTime(media);
        self->positions().updateMediaMilliseconds(std::max<qint64>(t, 0));
        self->updateActiveTranscriptForMediaTime(t);
        self->rememberMediaPlaybackPosition(t, sessionID, false);
    });
}

// Toggles between pause and play. Pausing stores the position at once.
void Playback::seekMediaPlayback()
{
    MediaPlayer *player = m_mediaPlayer.get();
    if (!player)
        return;
    m_playingTranscriptID.reset();
    if (!player->isPaused()) {
        player->pause();
        setActiveTranscripts({});
        rememberCurrentMediaPlaybackPosition();
    } else {
        const qint64 latest = positions().latestMediaMilliseconds();
        // Within 100 ms of the end, play starts over from the trim start. With a duration of
        // 60000, a position of 59900 restarts and 59899 resumes.
        if (shownSession() && shownSession()->durationMilliseconds > 0
            && latest >= shownSession()->durationMilliseconds - 100) {
            const qint64 start = mediaTrimRange().startMilliseconds;
            player->seek(mediaTime(start));
            positions().updateMediaMilliseconds(start);
        }
        // No play() follows, so setting the rate is what resumes the paused player.
        player->setRate(playerSpeed());
        updateActiveTranscriptForMediaTime(positions().latestMediaMilliseconds());
    }
    emit changed();
}

// Switching the mode in either direction pauses the media player and clears the active utterances,
// after bringing the shown position up to the player's own time.
void Playback::setTranscriptEditingPlaybackEnabled(bool enabled)
{
    if (enabled == m_isTranscriptEditingPlaybackEnabled)
        return;
    if (MediaPlayer *player = m_mediaPlayer.get()) {
        const double current = player->currentTimeMilliseconds();
        if (std::isfinite(current)) {
            qint64 media = qint64(current);
            if (media < 1)
                media = 0;
            positions().updateMediaMilliseconds(std::max<qint64>(transcriptTime(media), 0));
        }
        player->pause();
    }
    // Must change before playerSpeed() is asked again: for a live source session that returns 1.0
    // outside editing and the stored speed during it.
    m_isTranscriptEditingPlaybackEnabled = enabled;
    if (m_liveTimelinePlayer && !m_liveTimelinePlayer->isPaused())
        m_liveTimelinePlayer->setRate(playerSpeed());
    setActiveTranscripts({});
    emit changed();
}

} // namespace voxlane

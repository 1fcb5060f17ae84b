// Playing single utterances: through the media player (media sessions), on the live timeline
// (live sessions whose timeline is built), or clip by clip from the utterance's recording files,
// ending by itself at the utterance's end.

#include "MainViewModel.h"

#include "HeldSessionAudioPath.h"

#include "audio/AudioRecordingError.h"
#include "model/SaturatingArithmetic.h"
#include "model/SessionStore.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {
// Picks a way to play an utterance from the session type and the players at hand. Media sessions
// seek the shared media player; others try the timeline first and then cut the recording files
// into clips that are played one after another. A clip run is identified by m_playingTranscriptID
// and m_playbackStopTask, which have to be set before the first clip starts and are checked again
// between clips. Media seeks finish later in a callback, so each carries a generation number that
// tells an overtaken seek to leave the state alone.
const QString kMediaUnavailable = QStringLiteral("動画または音声を再生できません。元ファイルを確認してください。");
}

// In a media session only the start of the utterance is used, and playback runs on past its end.
// Otherwise seekMedia is tried, and its refusal leads to playback from the recording files.
void MainViewModel::playTranscript(const TranscriptItem &item)
{
    if (m_isRecognizing || !m_activeSession)
        return;
    if (m_activeSession->sessionType == VoxlaneSessionType::media) {
        if (m_playback->m_mediaPlayer)
            playMediaRange(item.startMilliseconds);
        else
            setErrorBannerOnSelectedSession(kMediaUnavailable);
        return;
    }
    if (!seekMedia(item, 0, true))
        playTranscriptRecording(item);
}

// Plays from the recording itself, without trying the live timeline. A media session has no clips
// to cut: the other players are silenced and the media player is moved instead.
void MainViewModel::playTranscriptRecording(const TranscriptItem &item)
{
    if (m_isRecognizing || !m_activeSession)
        return;
    if (m_activeSession->sessionType == VoxlaneSessionType::media) {
        if (!m_playback->m_mediaPlayer) {
            setErrorBannerOnSelectedSession(kMediaUnavailable);
            return;
        }
        // The member is emptied before the task is cancelled, so nothing that runs during the
        // cancel still finds it as the current task.
        if (const TaskHandle task = std::exchange(m_playback->m_playbackStopTask, {}))
            task->cancel();
        // Moving the player out clears the member, and the player is destroyed at the end of this
        // statement. The live timeline player below is only paused and stays available.
        if (auto player = std::move(m_playback->m_segmentPlayer))
            player->pause();
        if (m_playback->m_liveTimelinePlayer)
            m_playback->m_liveTimelinePlayer->pause();
        playMediaSegment(item);
        return;
    }
    const auto recording = std::find_if(m_activeSession->recordings.begin(), m_activeSession->recordings.end(),
                                        [&](const AudioRecording &r) { return r.id == item.recordingID; });
    if (recording == m_activeSession->recordings.end()) {
        setErrorBannerOnSelectedSession(QStringLiteral("この発話に対応する録音が見つかりません。"));
        return;
    }
    // Comes before the new ID and task are set, so that stopping the old playback cannot clear
    // them. It also means that playback has already stopped if no clip is found.
    stopPlayback();
    QList<AudioPlaybackClip> clips = playbackClips(item, *recording, audioOwnerSessionID(*m_activeSession));
    if (clips.isEmpty()) {
        setErrorBannerOnSelectedSession(QStringLiteral("この発話の再生範囲を読み込めません。"));
        return;
    }
    m_playback->m_playingTranscriptID = item.id;
    const TaskHandle task = makeTask();
    m_playback->m_playbackStopTask = task;
    QPointer<MainViewModel> self(this);
    // The first clip is opened from the event loop, after this call has returned. A cancel in
    // between is caught by the check at the start of playNextClip.
    QMetaObject::invokeMethod(
        this,
        [self, task, id = item.id, clips] {
            if (self)
                self->playNextClip(task, id, clips);
            else
                task->finish();
        },
        Qt::QueuedConnection);
    emit m_playback->changed();
}

// Turns the utterance's timeline range into ranges within files, in seconds. With an offset of
// 60000, an utterance from 65000 to 68000 becomes 5000 to 8000 in the recording. If its segments
// cover 0 to 6000 and 6000 to 12000, the clips are 5.0 to 6.0 of the first file and 0.0 to 2.0 of
// the second. The list is empty when nothing of the utterance lies in the recording.
QList<AudioPlaybackClip> MainViewModel::playbackClips(const TranscriptItem &item, const AudioRecording &recording,
                                                     const QUuid &ownerSessionID) const
{
    const qint64 s0 = saturatingSubtract(item.startMilliseconds, recording.timelineOffsetMilliseconds);
    const qint64 e0 = saturatingSubtract(item.endMilliseconds, recording.timelineOffsetMilliseconds);
    const qint64 start = std::max<qint64>(s0, 0);
    // An utterance without length still gets 1 ms, for example 5000 to 5001. The recording's
    // duration is applied last, so a start at or past it leaves an empty range.
    const qint64 end = std::min(std::max(e0, saturatingAdd(start, 1)), recording.durationMilliseconds);
    if (start >= end)
        return {};
    if (recording.segments.isEmpty())
        return {AudioPlaybackClip{heldSessionAudioPath(*m_services.store, *m_activeSession, ownerSessionID, recording.relativePath), recording.codec,
                                  double(start) / 1000.0, double(end) / 1000.0}};
    QList<AudioRecordingSegment> segments = recording.segments;
    // Clips are played in list order, so the segments are put in index order first, on a copy that
    // leaves the session as it is.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const AudioRecordingSegment &a, const AudioRecordingSegment &b) { return a.index < b.index; });
    QList<AudioPlaybackClip> clips;
    for (const AudioRecordingSegment &segment : segments) {
        const qint64 gs = segment.startMilliseconds;
        const qint64 ge = saturatingAdd(gs, segment.durationMilliseconds);
        // The overlap of utterance and segment; a segment that merely touches the range gives a
        // equal to b and is left out.
        const qint64 a = std::max(start, gs);
        const qint64 b = std::min(ge, end);
        if (a < b)
            clips.append({heldSessionAudioPath(*m_services.store, *m_activeSession, ownerSessionID, segment.relativePath), segment.codec,
                          double(a - gs) / 1000.0, double(b - gs) / 1000.0});
    }
    return clips;
}

// Plays the first clip and calls itself with the rest until the list is empty. Each call takes its
// own list, so the timer's copy is unaffected by later changes.
void MainViewModel::playNextClip(const TaskHandle &task, const QUuid &itemID, QList<AudioPlaybackClip> clips)
{
    // When another utterance has taken over, only this task is finished; the players and IDs now
    // belong to the other run.
    if (task->isCancelled() || m_playback->m_playingTranscriptID != itemID) {
        task->finish();
        return;
    }
    if (clips.isEmpty()) {
        // The last clip has played: the utterance's playback ends by itself.
        m_playback->m_segmentPlayer.reset();
        m_playback->m_playingTranscriptID.reset();
        if (m_playback->m_playbackStopTask == task)
            m_playback->m_playbackStopTask.reset();
        task->finish();
        emit m_playback->changed();
        return;
    }
    const AudioPlaybackClip clip = clips.takeFirst();
    // A file that cannot be opened ends the whole utterance; the remaining clips are not tried.
    auto opened = MediaPlayer::openFile(clip.path, playbackOutputOptions());
    if (!opened) {
        qWarning("utterance playback: %s", qPrintable(opened.error()));
        task->finish();
        failClipPlayback(AudioRecordingError::invalidRecording().description());
        return;
    }
    std::unique_ptr<MediaPlayer> player = std::move(opened).value();
    const double duration = double(player->durationMilliseconds());
    // The file may be shorter than the recording data says. With 4000 ms in the file, a clip from
    // 5.0 to 6.0 seconds gives 4000 for both ends and is skipped below.
    const double s = std::min(duration, clip.startSeconds * 1000.0);
    const double e = std::min(duration, clip.endSeconds * 1000.0);
    if (e <= s) {
        playNextClip(task, itemID, clips);
        return;
    }
    // This also destroys the previous clip's player, which the poll had paused before moving on.
    m_playback->m_segmentPlayer = std::move(player);
    MediaPlayer *playing = m_playback->m_segmentPlayer.get();
    playing->seek(qint64(std::llround(s)));
    playing->setRate(applyPlaybackSpeed());

    // The clip's end is found by looking every 20 ms.
    auto *poll = new QTimer(this);
    poll->setTimerType(Qt::PreciseTimer);
    poll->setInterval(20);
    // The timer may already be gone when the cancel handler runs, so the handler holds a guarded
    // pointer.
    QPointer<QTimer> guard(poll);
    task->setCancelHandler([guard] {
        if (guard)
            guard->deleteLater();
    });
    // m_segmentPlayer can be replaced or cleared while the timer runs; the guarded pointer then
    // turns null instead of dangling.
    QPointer<MediaPlayer> watched(playing);
    connect(poll, &QTimer::timeout, this, [this, poll, task, itemID, clips, watched, e] {
        if (task->isCancelled()) {
            poll->deleteLater();
            task->finish();
            return;
        }
        // Waiting goes on only while the player exists, is running and is before the end. A paused
        // or destroyed player also ends the wait, and the next call decides whether the run is
        // still current.
        if (watched && !watched->isPaused() && watched->currentTimeMilliseconds() < e)
            return;
        // deleteLater takes effect only back in the event loop, so the timer is stopped first to
        // rule out another tick.
        poll->stop();
        poll->deleteLater();
        if (watched)
            watched->pause();
        // The handler refers to this clip's timer, which is done; the next clip sets its own.
        task->setCancelHandler({});
        playNextClip(task, itemID, clips);
    });
    poll->start();
}

// Clears the run's state without cancelling its task, which the caller has to finish first, as
// playNextClip does.
void MainViewModel::failClipPlayback(const QString &description)
{
    m_playback->m_segmentPlayer.reset();
    m_playback->m_playingTranscriptID.reset();
    m_playback->m_playbackStopTask.reset();
    setErrorBannerOnSelectedSession(QStringLiteral("音声を再生できません: ") + description);
    emit m_playback->changed();
}

// Moves the media player to the utterance's start and plays from there; nothing here sets a stop
// at its end. A start at or past the session's duration does nothing.
void MainViewModel::playMediaSegment(const TranscriptItem &item)
{
    MediaPlayer *player = m_playback->m_mediaPlayer.get();
    if (!player || !m_activeSession)
        return;
    const qint64 duration = m_activeSession->durationMilliseconds;
    const qint64 start = std::max<qint64>(item.startMilliseconds, 0);
    if (start >= duration)
        return;
    const qint64 target = mediaTime(start);
    m_playback->m_playingTranscriptID.reset();
    const qint64 current = currentMediaTranscriptPosition();
    const qint64 diff = start - current;
    // In editing playback, a position at most 300 ms before the start plays on without a seek. At
    // 9800 with a start of 10000 the difference is 200 and playback simply continues; at 9600 it
    // is 400 and a seek follows. A position past the start always seeks. The highlight follows the
    // current position, which is still ahead of the utterance.
    if (diff >= 0 && m_playback->m_isTranscriptEditingPlaybackEnabled && diff <= 300) {
        player->play(applyPlaybackSpeed());
        updateActiveTranscriptForMediaTime(current);
        emit m_playback->changed();
        return;
    }
    const qint64 generation = beginMediaSeek();
    m_playback->positions().updateMediaMilliseconds(start);
    const SeekTolerance tolerance = seekTolerance(std::abs(diff));
    player->cancelPendingSeeks();
    QPointer<MainViewModel> self(this);
    QPointer<MediaPlayer> sought(player);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds,
                 [self, sought, generation, id = item.id](bool finished) {
                     // A callback from a seek that a later one has overtaken must not clear the
                     // seeking flag or start the player.
                     if (!self || self->m_playback->m_mediaSeekGeneration != generation)
                         return;
                     // Cleared before the result is looked at, so a failed seek does not leave the
                     // state as seeking.
                     self->m_playback->m_isMediaSeeking = false;
                     if (!finished) {
                         self->setErrorBannerOnSelectedSession(QStringLiteral("発話の開始位置へ移動できませんでした。"));
                         emit self->m_playback->changed();
                         return;
                     }
                     if (sought)
                         sought->play(self->applyPlaybackSpeed());
                     self->setActiveTranscripts({id});
                     emit self->m_playback->changed();
                 });
    emit m_playback->changed();
}

// Plays from the given transcript time onwards. A time below 1 becomes 0, and one at or past the
// session's duration ends without a seek, although other playback has been stopped by then.
void MainViewModel::playMediaRange(qint64 transcriptMilliseconds)
{
    MediaPlayer *player = m_playback->m_mediaPlayer.get();
    if (m_isRecognizing || !player)
        return;
    // Editing playback silences only the clip and live timeline players and leaves the media
    // player as it is; otherwise stopPlayback handles everything.
    if (m_playback->m_isTranscriptEditingPlaybackEnabled) {
        if (const TaskHandle task = std::exchange(m_playback->m_playbackStopTask, {}))
            task->cancel();
        if (auto segment = std::move(m_playback->m_segmentPlayer))
            segment->pause();
        if (m_playback->m_liveTimelinePlayer)
            m_playback->m_liveTimelinePlayer->pause();
        m_playback->m_playingTranscriptID.reset();
        setActiveTranscripts({});
    } else {
        stopPlayback();
    }
    if (!m_activeSession)
        return;
    const qint64 duration = m_activeSession->durationMilliseconds;
    qint64 e = std::min(transcriptMilliseconds, duration);
    if (e < 1)
        e = 0;
    if (e >= duration)
        return;
    const qint64 target = mediaTime(e);
    const qint64 current = currentMediaTranscriptPosition();
    const SeekTolerance tolerance = seekTolerance(std::abs(e - current));
    const qint64 generation = beginMediaSeek();
    m_playback->m_playingTranscriptID.reset();
    m_playback->positions().updateMediaMilliseconds(e);
    rememberMediaPlaybackPosition(e, m_activeSession->id, false);
    m_playback->activeTranscripts().setMediaPlaying(true); // the control shows playing while the seek runs
    player->cancelPendingSeeks();
    QPointer<MainViewModel> self(this);
    QPointer<MediaPlayer> sought(player);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds, [self, sought, generation, e](bool finished) {
        if (!self || self->m_playback->m_mediaSeekGeneration != generation)
            return;
        self->m_playback->m_isMediaSeeking = false;
        if (!finished) {
            // Takes back the playing state that was set before the seek, as no playback follows.
            self->m_playback->activeTranscripts().setMediaPlaying(false);
            emit self->m_playback->changed();
            return;
        }
        if (sought)
            sought->play(self->applyPlaybackSpeed());
        // Only a time is known here, not an item, so the highlight is looked up from the position.
        self->updateActiveTranscriptForMediaTime(e);
        emit self->m_playback->changed();
    });
    emit m_playback->changed();
}

// One existing file is enough for a yes, even if the utterance lies in another segment. The disk
// is asked on each call, except in media sessions, where having a player decides.
bool MainViewModel::canPlayRecording(const TranscriptItem &item) const
{
    if (m_isRecognizing || !m_activeSession)
        return false;
    if (m_activeSession->sessionType == VoxlaneSessionType::media)
        return bool(m_playback->m_mediaPlayer);
    const auto recording = std::find_if(m_activeSession->recordings.begin(), m_activeSession->recordings.end(),
                                        [&](const AudioRecording &r) { return r.id == item.recordingID; });
    if (recording == m_activeSession->recordings.end())
        return false;
    QStringList files;
    for (const AudioRecordingSegment &segment : recording->segments)
        files.append(segment.relativePath);
    // A recording without segments is a single file, the same rule as in playbackClips.
    if (files.isEmpty())
        files.append(recording->relativePath);
    const QUuid owner = audioOwnerSessionID(*m_activeSession);
    return std::any_of(files.begin(), files.end(),
                       [&](const QString &file) { return QFileInfo::exists(heldSessionAudioPath(*m_services.store, *m_activeSession, owner, file)); });
}

// Tells whether the item is the one at the playback position; nothing is moved. With a paused live
// timeline player, the utterance being played from its recording decides instead of the timeline
// position.
bool MainViewModel::syncPlaybackPosition(const TranscriptItem &item) const
{
    if (!m_activeSession)
        return false;
    if (m_activeSession->sessionType == VoxlaneSessionType::live) {
        if (m_playback->m_liveTimelinePlayer && m_playback->m_liveTimelinePlayer->isPaused())
            return m_playback->m_playingTranscriptID == item.id;
        return canPlayAudio(m_playback->positions().latestLiveMilliseconds(), item);
    }
    MediaPlayer *player = m_playback->m_mediaPlayer.get();
    if (!player || player->isPaused())
        return false;
    const double current = player->currentTimeMilliseconds();
    // Converting a NaN or infinite value to an integer is undefined, so it is ruled out first.
    if (!std::isfinite(current))
        return false;
    qint64 media = qint64(current);
    if (media < 1)
        media = 0;
    const qint64 t = transcriptTime(media);
    // The end is exclusive, so at 2000 an item from 1000 to 2000 no longer matches but one from
    // 2000 to 3000 does. An item without length still matches at its start.
    return item.startMilliseconds <= t && t < std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1));
}

} // namespace voxlane

// Playing single utterances: through the media player (media sessions), on the live timeline
// (live sessions whose timeline is built), or clip by clip from the utterance's recording files,
// ending by itself at the utterance's end.

#include "Playback.h"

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
const QString kMediaUnavailable = QStringLiteral("動画または音声を再生できません。元ファイルを確認してください。");
}

// Media sessions play on from the utterance's start in the media player. Other sessions try the
// live timeline first and use the utterance's recorded clips when seekMedia() returns false.
void Playback::playTranscript(const TranscriptItem &item)
{
    if (m_session.isRecognitionRunning() || !shownSession())
        return;
    if (shownSession()->sessionType == VoxlaneSessionType::media) {
        if (m_mediaPlayer)
            playMediaRange(item.startMilliseconds);
        else
            m_session.showPlaybackError(kMediaUnavailable);
        return;
    }
    if (!seekMedia(item, 0, true))
        playTranscriptRecording(item);
}

void Playback::playTranscriptRecording(const TranscriptItem &item)
{
    if (m_session.isRecognitionRunning() || !shownSession())
        return;
    if (shownSession()->sessionType == VoxlaneSessionType::media) {
        if (!m_mediaPlayer) {
            m_session.showPlaybackError(kMediaUnavailable);
            return;
        }
        // The other kinds of playback are stopped but the media player is not, because
        // playMediaSegment() may let it run on without a seek.
        if (const TaskHandle task = std::exchange(m_playbackStopTask, {}))
            task->cancel();
        if (auto player = std::move(m_segmentPlayer))
            player->pause();
        if (m_liveTimelinePlayer)
            m_liveTimelinePlayer->pause();
        playMediaSegment(item);
        return;
    }
    const auto recording = std::find_if(shownSession()->recordings.begin(), shownSession()->recordings.end(),
                                        [&](const AudioRecording &r) { return r.id == item.recordingID; });
    if (recording == shownSession()->recordings.end()) {
        m_session.showPlaybackError(QStringLiteral("この発話に対応する録音が見つかりません。"));
        return;
    }
    // Comes before the mark and the task are set, since stopping clears the mark and cancels the
    // current task.
    stopPlayback();
    QList<AudioPlaybackClip> clips = playbackClips(item, *recording, m_session.recordingOwnerSessionID(*shownSession()));
    if (clips.isEmpty()) {
        m_session.showPlaybackError(QStringLiteral("この発話の再生範囲を読み込めません。"));
        return;
    }
    m_playingTranscriptID = item.id;
    const TaskHandle task = makeTask();
    // playNextClip() goes on while this task is not cancelled and the mark still names this
    // utterance, so either one ends the chain of clips.
    m_playbackStopTask = task;
    QPointer<Playback> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, task, id = item.id, clips] {
            if (self)
                self->playNextClip(task, id, clips);
            else
                task->finish();
        },
        Qt::QueuedConnection);
    emit changed();
}

QList<AudioPlaybackClip> Playback::playbackClips(const TranscriptItem &item, const AudioRecording &recording,
                                                     const QUuid &ownerSessionID) const
{
    const qint64 s0 = saturatingSubtract(item.startMilliseconds, recording.timelineOffsetMilliseconds);
    const qint64 e0 = saturatingSubtract(item.endMilliseconds, recording.timelineOffsetMilliseconds);
    const qint64 start = std::max<qint64>(s0, 0);
    // An utterance whose end is not after its start still gets 1 ms, and nothing reaches past the
    // recording's duration. A start at or beyond that duration gives no clips.
    const qint64 end = std::min(std::max(e0, saturatingAdd(start, 1)), recording.durationMilliseconds);
    if (start >= end)
        return {};
    if (recording.segments.isEmpty())
        return {AudioPlaybackClip{heldSessionAudioPath(m_services.store, *shownSession(), ownerSessionID, recording.relativePath), recording.codec,
                                  double(start) / 1000.0, double(end) / 1000.0}};
    // Works on a sorted copy, because clips are played in list order and the stored order need not
    // follow the index.
    QList<AudioRecordingSegment> segments = recording.segments;
    std::stable_sort(segments.begin(), segments.end(),
                     [](const AudioRecordingSegment &a, const AudioRecordingSegment &b) { return a.index < b.index; });
    QList<AudioPlaybackClip> clips;
    for (const AudioRecordingSegment &segment : segments) {
        const qint64 gs = segment.startMilliseconds;
        const qint64 ge = saturatingAdd(gs, segment.durationMilliseconds);
        const qint64 a = std::max(start, gs);
        const qint64 b = std::min(ge, end);
        // The strict comparison leaves out segments that merely touch the range, which would give
        // empty clips.
        if (a < b)
            clips.append({heldSessionAudioPath(m_services.store, *shownSession(), ownerSessionID, segment.relativePath), segment.codec,
                          double(a - gs) / 1000.0, double(b - gs) / 1000.0});
    }
    return clips;
}

// Plays the first clip and calls itself with the rest when that clip ends. An empty list means the
// utterance is finished. The list is passed by value, so each step owns what remains.
void Playback::playNextClip(const TaskHandle &task, const QUuid &itemID, QList<AudioPlaybackClip> clips)
{
    if (task->isCancelled() || m_playingTranscriptID != itemID) {
        task->finish();
        return;
    }
    if (clips.isEmpty()) {
        // The last clip has played: the utterance's playback ends by itself.
        m_segmentPlayer.reset();
        m_playingTranscriptID.reset();
        // Cleared only if it still holds this task, so that a newer playback's handle survives.
        if (m_playbackStopTask == task)
            m_playbackStopTask.reset();
        task->finish();
        emit changed();
        return;
    }
    const AudioPlaybackClip clip = clips.takeFirst();
    auto opened = MediaPlayer::openFile(clip.path, outputOptions());
    if (!opened) {
        qWarning("utterance playback: %s", qPrintable(opened.error()));
        // One file that cannot be opened ends the whole utterance; later clips are not tried. The
        // task is finished here because failClipPlayback() merely drops the handle.
        task->finish();
        failClipPlayback(AudioRecordingError::invalidRecording().description());
        return;
    }
    std::unique_ptr<MediaPlayer> player = std::move(opened).value();
    const double duration = double(player->durationMilliseconds());
    // Both ends are limited to the file's real length. A clip from 2000 to 3000 ends at 2500 in a
    // file of that length. In a file of 1800 both ends become 1800, so the clip is skipped and the
    // next one is tried.
    const double s = std::min(duration, clip.startSeconds * 1000.0);
    const double e = std::min(duration, clip.endSeconds * 1000.0);
    if (e <= s) {
        playNextClip(task, itemID, clips);
        return;
    }
    m_segmentPlayer = std::move(player);
    MediaPlayer *playing = m_segmentPlayer.get();
    // Positioned before the rate is set, because setting the rate starts playback.
    playing->seek(qint64(std::llround(s)));
    playing->setRate(playerSpeed());

    // The clip's end is found by looking every 20 ms.
    auto *poll = new QTimer(this);
    poll->setTimerType(Qt::PreciseTimer);
    poll->setInterval(20);
    QPointer<QTimer> guard(poll);
    // Cancelling the task removes the timer without waiting for its next tick. The guarded pointer
    // covers a timer that has already been deleted.
    task->setCancelHandler([guard] {
        if (guard)
            guard->deleteLater();
    });
    QPointer<MediaPlayer> watched(playing);
    // The captured list holds the clips still to come, since the current one was taken out above.
    connect(poll, &QTimer::timeout, this, [this, poll, task, itemID, clips, watched, e] {
        if (task->isCancelled()) {
            poll->deleteLater();
            task->finish();
            return;
        }
        // A player that is gone or paused counts as finished whatever its time, so the chain does
        // not wait for an end that will not come.
        if (watched && !watched->isPaused() && watched->currentTimeMilliseconds() < e)
            return;
        // deleteLater() acts on a later turn of the event loop, so the timer is stopped first and
        // cannot tick again for this clip.
        poll->stop();
        poll->deleteLater();
        if (watched)
            watched->pause();
        // The handler belongs to this clip's timer; the next clip sets its own.
        task->setCancelHandler({});
        playNextClip(task, itemID, clips);
    });
    poll->start();
}

// Clears the clip player, the mark and the task handle before reporting, so that the state already
// says "not playing" when the error is shown.
void Playback::failClipPlayback(const QString &description)
{
    m_segmentPlayer.reset();
    m_playingTranscriptID.reset();
    m_playbackStopTask.reset();
    m_session.showPlaybackError(QStringLiteral("音声を再生できません: ") + description);
    emit changed();
}

// Plays the media from an utterance's start and marks that utterance active once the seek lands.
// Nothing here stops the player at the utterance's end. A start at or past the session's duration
// does nothing.
void Playback::playMediaSegment(const TranscriptItem &item)
{
    MediaPlayer *player = m_mediaPlayer.get();
    if (!player || !shownSession())
        return;
    const qint64 duration = shownSession()->durationMilliseconds;
    const qint64 start = std::max<qint64>(item.startMilliseconds, 0);
    if (start >= duration)
        return;
    const qint64 target = mediaTime(start);
    m_playingTranscriptID.reset();
    const qint64 current = currentMediaTranscriptPosition();
    const qint64 diff = start - current;
    // During editing, a start at most 300 ms ahead is reached by simply playing on, which avoids a
    // seek between neighbouring utterances. From 4800, a start of 5000 plays on, while 5101 seeks.
    // The difference keeps its sign, so going back always seeks.
    if (diff >= 0 && m_isTranscriptEditingPlaybackEnabled && diff <= 300) {
        player->play(playerSpeed());
        updateActiveTranscriptForMediaTime(current);
        emit changed();
        return;
    }
    const qint64 generation = beginMediaSeek();
    positions().updateMediaMilliseconds(start);
    const SeekTolerance tolerance = seekTolerance(std::abs(diff));
    player->cancelPendingSeeks();
    QPointer<Playback> self(this);
    QPointer<MediaPlayer> sought(player);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds,
                 [self, sought, generation, id = item.id](bool finished) {
                     // A later seek, pause or stop has taken over, so this completion must neither
                     // start the player nor report an error.
                     if (!self || self->m_mediaSeekGeneration != generation)
                         return;
                     self->m_isMediaSeeking = false;
                     // Reached only while this seek is still the current one, so it is a failure
                     // to report and not a replaced seek.
                     if (!finished) {
                         self->m_session.showPlaybackError(QStringLiteral("発話の開始位置へ移動できませんでした。"));
                         emit self->changed();
                         return;
                     }
                     if (sought)
                         sought->play(self->playerSpeed());
                     self->setActiveTranscripts({id});
                     emit self->changed();
                 });
    emit changed();
}

// Plays the media from a transcript time onwards; no end is given. The mark for a single playing
// utterance is cleared, and the active utterances follow the time instead.
void Playback::playMediaRange(qint64 transcriptMilliseconds)
{
    MediaPlayer *player = m_mediaPlayer.get();
    if (m_session.isRecognitionRunning() || !player)
        return;
    // During editing the media player keeps running up to the seek, and just the other kinds of
    // playback are stopped. Otherwise everything stops and the old position is stored.
    if (m_isTranscriptEditingPlaybackEnabled) {
        if (const TaskHandle task = std::exchange(m_playbackStopTask, {}))
            task->cancel();
        if (auto segment = std::move(m_segmentPlayer))
            segment->pause();
        if (m_liveTimelinePlayer)
            m_liveTimelinePlayer->pause();
        m_playingTranscriptID.reset();
        setActiveTranscripts({});
    } else {
        stopPlayback();
    }
    if (!shownSession())
        return;
    const qint64 duration = shownSession()->durationMilliseconds;
    qint64 e = std::min(transcriptMilliseconds, duration);
    if (e < 1)
        e = 0;
    // The stop above has already taken effect here, so a request at or past the end leaves
    // playback stopped or, during editing, the media player as it was.
    if (e >= duration)
        return;
    const qint64 target = mediaTime(e);
    const qint64 current = currentMediaTranscriptPosition();
    const SeekTolerance tolerance = seekTolerance(std::abs(e - current));
    // Taken after the stop, which raises the generation itself and would make an earlier number
    // stale.
    const qint64 generation = beginMediaSeek();
    m_playingTranscriptID.reset();
    positions().updateMediaMilliseconds(e);
    rememberMediaPlaybackPosition(e, shownSession()->id, false);
    activeTranscripts().setMediaPlaying(true); // the control shows playing while the seek runs
    player->cancelPendingSeeks();
    QPointer<Playback> self(this);
    QPointer<MediaPlayer> sought(player);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds, [self, sought, generation, e](bool finished) {
        if (!self || self->m_mediaSeekGeneration != generation)
            return;
        self->m_isMediaSeeking = false;
        if (!finished) {
            // Takes back the playing state that was shown in advance, since the player was not
            // started.
            self->activeTranscripts().setMediaPlaying(false);
            emit self->changed();
            return;
        }
        if (sought)
            sought->play(self->playerSpeed());
        // Uses the requested time, because a seek with tolerance may land beside it and pick a
        // neighbouring utterance.
        self->updateActiveTranscriptForMediaTime(e);
        emit self->changed();
    });
    emit changed();
}

// A media session needs just an open player. Other sessions need the matching recording and at
// least one of its files on disk, so an utterance with some segments missing still counts as
// playable.
bool Playback::canPlayRecording(const TranscriptItem &item) const
{
    if (m_session.isRecognitionRunning() || !shownSession())
        return false;
    if (shownSession()->sessionType == VoxlaneSessionType::media)
        return bool(m_mediaPlayer);
    const auto recording = std::find_if(shownSession()->recordings.begin(), shownSession()->recordings.end(),
                                        [&](const AudioRecording &r) { return r.id == item.recordingID; });
    if (recording == shownSession()->recordings.end())
        return false;
    QStringList files;
    for (const AudioRecordingSegment &segment : recording->segments)
        files.append(segment.relativePath);
    if (files.isEmpty())
        files.append(recording->relativePath);
    const QUuid owner = m_session.recordingOwnerSessionID(*shownSession());
    return std::any_of(files.begin(), files.end(),
                       [&](const QString &file) { return QFileInfo::exists(heldSessionAudioPath(m_services.store, *shownSession(), owner, file)); });
}

// Tells whether the item is the one at the current playback position. A paused live timeline goes
// by the playing mark, while a paused or absent media player matches no item.
bool Playback::syncPlaybackPosition(const TranscriptItem &item) const
{
    if (!shownSession())
        return false;
    if (shownSession()->sessionType == VoxlaneSessionType::live) {
        if (m_liveTimelinePlayer && m_liveTimelinePlayer->isPaused())
            return m_playingTranscriptID == item.id;
        return canPlayAudio(positions().latestLiveMilliseconds(), item);
    }
    MediaPlayer *player = m_mediaPlayer.get();
    if (!player || player->isPaused())
        return false;
    const double current = player->currentTimeMilliseconds();
    if (!std::isfinite(current))
        return false;
    qint64 media = qint64(current);
    if (media < 1)
        media = 0;
    const qint64 t = transcriptTime(media);
    // The end is excluded, so utterances that meet at 5000 do not both match there. An item with
    // equal start and end still covers 1 ms: 4000 to 4000 matches a time of 4000.
    return item.startMilliseconds <= t && t < std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1));
}

} // namespace voxlane

// Moving, pausing and stopping playback without playing an utterance: the media player's seek,
// its pause, and the one stop of every kind of playback (with its deferred form).

#include "Playback.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

// Moves the player to a transcript time, keeping it playing or paused. Without a player followUp
// runs at once; otherwise it runs from the seek's completion, even if that seek failed or a newer
// one has replaced it.
void Playback::seekMediaPlayer(bool exact, std::function<void()> followUp, double milliseconds)
{
    MediaPlayer *player = m_mediaPlayer.get();
    if (!player) {
        if (followUp)
            followUp();
        return;
    }
    m_playingTranscriptID.reset();
    m_restoreSessionID.reset();
    const double duration = shownSession() ? double(shownSession()->durationMilliseconds) : 0.0;
    // NaN becomes 0 and infinities end at the duration or at 0. Without a shown session the
    // duration is 0, so the target is the start.
    double q = std::isnan(milliseconds) ? 0.0 : std::min(milliseconds, duration);
    if (q < 0)
        q = 0;
    // The player's target is rounded while the shown position is truncated: 1500.7 seeks to
    // transcript time 1501 and shows 1500.
    const qint64 target = mediaTime(qint64(std::round(q)));
    const qint64 truncated = qint64(q);
    const qint64 current = currentMediaTranscriptPosition();
    const SeekTolerance tolerance = !exact && m_isTranscriptEditingPlaybackEnabled
                                        ? seekTolerance(std::abs(truncated - current))
                                        : SeekTolerance{};
    // The generation is raised before the pending seeks are cancelled, so their completions can no
    // longer clear the flag that now belongs to this seek.
    const qint64 generation = beginMediaSeek();
    player->cancelPendingSeeks();
    QPointer<Playback> self(this);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds,
                 [self, generation, followUp](bool) {
                     if (self && self->m_mediaSeekGeneration == generation && self->m_isMediaSeeking) {
                         self->m_isMediaSeeking = false;
                         emit self->changed();
                     }
                     if (followUp)
                         followUp();
                 });
    // The shown and remembered positions move at once instead of waiting for the seek to land.
    positions().updateMediaMilliseconds(std::max<qint64>(truncated, 0));
    rememberMediaPlaybackPosition(truncated, shownSession() ? std::optional<QUuid>(shownSession()->id) : std::nullopt, false);
    emit changed();
}

void Playback::pauseMediaPlayer()
{
    // Stored before anything changes, and written to the settings at once.
    rememberCurrentMediaPlaybackPosition();
    // A pending seek that would start playback when it completes now finds another generation and
    // leaves the player paused.
    ++m_mediaSeekGeneration;
    m_isMediaSeeking = false;
    m_playingTranscriptID.reset();
    if (m_mediaPlayer)
        m_mediaPlayer->pause();
    setActiveTranscripts({});
    emit changed();
}

// The part shared by both stops. The clip player is released, while the media and live timeline
// players are just paused and can resume. The playing mark and the active utterances stay as they
// are, and no change is signalled; the callers deal with those.
void Playback::pausePlayers()
{
    if (const TaskHandle task = std::exchange(m_playbackStopTask, {}))
        task->cancel();
    if (auto player = std::move(m_segmentPlayer))
        player->pause();
    if (m_mediaPlayer) {
        rememberCurrentMediaPlaybackPosition();
        ++m_mediaSeekGeneration;
        m_isMediaSeeking = false;
        m_mediaPlayer->pause();
    }
    if (m_liveTimelinePlayer)
        m_liveTimelinePlayer->pause();
}

void Playback::stopPlayback()
{
    pausePlayers();
    m_playingTranscriptID.reset();
    setActiveTranscripts({});
    emit changed();
}

// Stops from the event loop rather than inside the caller. The players pause on the next turn and
// the playing mark goes one turn later.
void Playback::scheduleStopPlayback()
{
    QPointer<Playback> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            self->pausePlayers();
            self->setActiveTranscripts({});
            // The item played stays marked for one more turn of the event loop.
            const std::optional<QUuid> playing = self->m_playingTranscriptID;
            if (!playing)
                return;
            QMetaObject::invokeMethod(
                self,
                [self, id = *playing] {
                    // If another utterance started in between, the mark holds its id and must
                    // stay.
                    if (self && self->m_playingTranscriptID == id) {
                        self->m_playingTranscriptID.reset();
                        emit self->changed();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace voxlane

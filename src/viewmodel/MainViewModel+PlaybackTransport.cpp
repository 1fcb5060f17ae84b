// Moving, pausing and stopping playback without playing an utterance: the media player's seek,
// its pause, and the one stop of every kind of playback (with its deferred form).

#include "MainViewModel.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

// Moves, pauses and stops the players while keeping the remembered media position and the
// transcript marks in step. A seek records its new position at once, and its callback clears the
// seeking flag only while its generation is still the newest. Pausing the media player raises that
// generation, so a late callback cannot touch the flag. The immediate and the deferred stop both
// go through pausePlayers, which saves the media position before pausing.
void MainViewModel::seekMediaPlayer(bool exact, std::function<void()> followUp, double milliseconds)
{
    MediaPlayer *player = m_playback->m_mediaPlayer.get();
    if (!player) {
        if (followUp)
            followUp();
        return;
    }
    m_playback->m_playingTranscriptID.reset();
    m_playback->m_restoreSessionID.reset();
    const double duration = m_activeSession ? double(m_activeSession->durationMilliseconds) : 0.0;
    // NaN and negative values become 0, and values past the end become the duration. Without an
    // active session the duration is 0, so every seek goes to 0.
    double q = std::isnan(milliseconds) ? 0.0 : std::min(milliseconds, duration);
    if (q < 0)
        q = 0;
    // The seek uses the rounded time and the remembered position the truncated one: 1500.7 gives
    // 1501 to mediaTime and 1500 to remember.
    const qint64 target = mediaTime(qint64(std::round(q)));
    const qint64 truncated = qint64(q);
    const qint64 current = currentMediaTranscriptPosition();
    const SeekTolerance tolerance = !exact && m_playback->m_isTranscriptEditingPlaybackEnabled
                                        ? seekTolerance(std::abs(truncated - current))
                                        : SeekTolerance{};
    // The generation is taken before older seeks are cancelled, so a callback from one of them no
    // longer matches and leaves the flag to this seek.
    const qint64 generation = beginMediaSeek();
    player->cancelPendingSeeks();
    QPointer<MainViewModel> self(this);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds,
                 [self, generation, followUp](bool) {
                     if (self && self->m_playback->m_mediaSeekGeneration == generation && self->m_playback->m_isMediaSeeking) {
                         self->m_playback->m_isMediaSeeking = false;
                         emit self->m_playback->changed();
                     }
                     // Runs whenever the callback comes, even if a newer seek has overtaken this
                     // one.
                     if (followUp)
                         followUp();
                 });
    m_playback->positions().updateMediaMilliseconds(std::max<qint64>(truncated, 0));
    rememberMediaPlaybackPosition(truncated, m_activeSession ? std::optional<QUuid>(m_activeSession->id) : std::nullopt, false);
    emit m_playback->changed();
}

void MainViewModel::pauseMediaPlayer()
{
    rememberCurrentMediaPlaybackPosition();
    ++m_playback->m_mediaSeekGeneration;
    m_playback->m_isMediaSeeking = false;
    m_playback->m_playingTranscriptID.reset();
    if (m_playback->m_mediaPlayer)
        m_playback->m_mediaPlayer->pause();
    setActiveTranscripts({});
    emit m_playback->changed();
}

void MainViewModel::pausePlayers()
{
    if (const TaskHandle task = std::exchange(m_playback->m_playbackStopTask, {}))
        task->cancel();
    // The segment player is taken out of the playback state, while the media and live timeline
    // players stay there, paused.
    if (auto player = std::move(m_playback->m_segmentPlayer))
        player->pause();
    if (m_playback->m_mediaPlayer) {
        rememberCurrentMediaPlaybackPosition();
        ++m_playback->m_mediaSeekGeneration;
        m_playback->m_isMediaSeeking = false;
        m_playback->m_mediaPlayer->pause();
    }
    if (m_playback->m_liveTimelinePlayer)
        m_playback->m_liveTimelinePlayer->pause();
}

void MainViewModel::stopPlayback()
{
    pausePlayers();
    m_playback->m_playingTranscriptID.reset();
    setActiveTranscripts({});
    emit m_playback->changed();
}

void MainViewModel::scheduleStopPlayback()
{
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            self->pausePlayers();
            self->setActiveTranscripts({});
            // The item played stays marked for one more turn of the event loop.
            const std::optional<QUuid> playing = self->m_playback->m_playingTranscriptID;
            if (!playing)
                return;
            QMetaObject::invokeMethod(
                self,
                [self, id = *playing] {
                    // If A was marked and B starts before this turn, the IDs differ and B keeps
                    // its mark.
                    if (self && self->m_playback->m_playingTranscriptID == id) {
                        self->m_playback->m_playingTranscriptID.reset();
                        emit self->m_playback->changed();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace voxlane

// Moving, pausing and stopping playback without playing an utterance: the media player's seek,
// its pause, and the one stop of every kind of playback (with its deferred form).

#include "MainViewModel.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

void MainViewModel::seekMediaPlayer(bool exact, std::function<void()> followUp, double milliseconds)
{
    MediaPlayer *player = m_playback.mediaPlayer.get();
    if (!player) {
        if (followUp)
            followUp();
        return;
    }
    m_playback.playingTranscriptID.reset();
    m_playback.restoreSessionID.reset();
    const double duration = m_activeSession ? double(m_activeSession->durationMilliseconds) : 0.0;
    double q = std::isnan(milliseconds) ? 0.0 : std::min(milliseconds, duration);
    if (q < 0)
        q = 0;
    const qint64 target = mediaTime(qint64(std::round(q)));
    const qint64 truncated = qint64(q);
    const qint64 current = currentMediaTranscriptPosition();
    const SeekTolerance tolerance = !exact && m_playback.isTranscriptEditingPlaybackEnabled
                                        ? seekTolerance(std::abs(truncated - current))
                                        : SeekTolerance{};
    const qint64 generation = beginMediaSeek();
    player->cancelPendingSeeks();
    QPointer<MainViewModel> self(this);
    player->seek(target, tolerance.beforeMilliseconds, tolerance.afterMilliseconds,
                 [self, generation, followUp](bool) {
                     if (self && self->m_playback.mediaSeekGeneration == generation && self->m_playback.isMediaSeeking) {
                         self->m_playback.isMediaSeeking = false;
                         emit self->playbackChanged();
                     }
                     if (followUp)
                         followUp();
                 });
    m_playbackPositionState->updateMediaMilliseconds(std::max<qint64>(truncated, 0));
    rememberMediaPlaybackPosition(truncated, m_activeSession ? std::optional<QUuid>(m_activeSession->id) : std::nullopt, false);
    emit playbackChanged();
}

void MainViewModel::pauseMediaPlayer()
{
    rememberCurrentMediaPlaybackPosition();
    ++m_playback.mediaSeekGeneration;
    m_playback.isMediaSeeking = false;
    m_playback.playingTranscriptID.reset();
    if (m_playback.mediaPlayer)
        m_playback.mediaPlayer->pause();
    setActiveTranscripts({});
    emit playbackChanged();
}

void MainViewModel::stopPlayback(bool deferred, bool pausesMedia)
{
    if (const TaskHandle task = std::exchange(m_playback.playbackStopTask, {}))
        task->cancel();
    if (auto player = std::move(m_playback.segmentPlayer))
        player->pause();
    if (m_playback.mediaPlayer && pausesMedia) {
        rememberCurrentMediaPlaybackPosition();
        ++m_playback.mediaSeekGeneration;
        m_playback.isMediaSeeking = false;
        m_playback.mediaPlayer->pause();
    }
    if (m_playback.liveTimelinePlayer)
        m_playback.liveTimelinePlayer->pause();
    const std::optional<QUuid> playing = m_playback.playingTranscriptID;
    if (!deferred && playing)
        m_playback.playingTranscriptID.reset();
    setActiveTranscripts({});
    if (deferred && playing) {
        QPointer<MainViewModel> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, id = *playing] {
                if (self && self->m_playback.playingTranscriptID == id) {
                    self->m_playback.playingTranscriptID.reset();
                    emit self->playbackChanged();
                }
            },
            Qt::QueuedConnection);
    }
    if (!deferred)
        emit playbackChanged();
}

void MainViewModel::scheduleStopPlayback()
{
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->stopPlayback(true, true);
        },
        Qt::QueuedConnection);
}

bool MainViewModel::isMediaPlayerPlaying() const
{
    return m_playback.mediaPlayer && !m_playback.mediaPlayer->isPaused();
}

bool MainViewModel::isLiveTimelinePlaying() const
{
    return m_playback.liveTimelinePlayer && !m_playback.liveTimelinePlayer->isPaused();
}

} // namespace voxlane

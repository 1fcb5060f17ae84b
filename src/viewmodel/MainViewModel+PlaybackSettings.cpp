// How a session sounds and what part of its media counts: the playback speed (per session, in the
// settings), the playback gain (in the session, applied through the shared gain stage) and the
// media trim range (in the session), with the save those changes schedule.

#include "MainViewModel.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace voxlane {

void MainViewModel::setPlaybackSpeed(float speed)
{
    if (!m_selectedSessionID || !playback_speed_preference::isValid(speed) || m_isRecognizing)
        return;
    playback_speed_preference::save(speed, *m_selectedSessionID);
    if (m_playback->m_segmentPlayer && !m_playback->m_segmentPlayer->isPaused())
        m_playback->m_segmentPlayer->setRate(applyPlaybackSpeed());
    for (MediaPlayer *player : {m_playback->m_liveTimelinePlayer.get(), m_playback->m_mediaPlayer.get()}) {
        if (player && !player->isPaused())
            player->setRate(speed);
    }
    emit m_playback->changed();
}

void MainViewModel::setPlaybackGain(double gain)
{
    if (!m_activeSession || m_isRecognizing || !std::isfinite(gain))
        return;
    gain = std::clamp(gain, 0.0, 4.0);
    VoxlaneSession session = *m_activeSession;
    session.playbackGain = gain;
    session.updatedAt = m_services.clock->now();
    setActiveSession(session); // counts the content revision
    m_playback->m_gainProcessor->setGain(gain);
    scheduleTranscriptPersistence(session, QStringLiteral("再生音量を保存しました"));
}

void MainViewModel::applyPlaybackGain(MediaPlayer *player, const VoxlaneSession &session)
{
    double gain = session.playbackGain.value_or(1.0);
    gain = std::isfinite(gain) ? std::clamp(gain, 0.0, 4.0) : 1.0;
    m_playback->m_gainProcessor->setGain(gain);
    if (!player)
        return;
    // Our players take the gain stage directly; attaching it cannot fail.
    player->setGainProcessor(m_playback->m_gainProcessor);
}

void MainViewModel::setMediaTrim(qint64 startMilliseconds, qint64 endMilliseconds)
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media
        || m_activeSession->sessionRole != VoxlaneSessionRole::source || m_isRecognizing
        || m_activeSession->durationMilliseconds < 1)
        return;
    const qint64 duration = m_activeSession->durationMilliseconds;
    const qint64 end = std::clamp<qint64>(endMilliseconds, 1, duration);
    const qint64 start = std::clamp<qint64>(startMilliseconds, 0, end - 1);
    VoxlaneSession session = *m_activeSession;
    session.mediaTrimEndMilliseconds = end;
    session.mediaTrimStartMilliseconds = start;
    session.updatedAt = m_services.clock->now();
    pauseMediaPlayer();
    setActiveSession(session); // counts the content revision
    scheduleTranscriptPersistence(session, QStringLiteral("有効範囲を保存しました"));
    seekMediaPlayer(true, {}, double(start));
}

void MainViewModel::scheduleTranscriptPersistence(const VoxlaneSession &session, const QString &message)
{
    // Each change cancels the report of the save before it: only the newest save reports.
    const qint64 generation = ++m_transcriptPersistenceGeneration;
    const quint64 ticket = transcriptPersistenceWriter().save(session);
    m_pendingTranscriptPersistence = PendingTranscriptPersistence{ticket, generation, message};
}

std::optional<QString> MainViewModel::selectedMediaFileName() const
{
    if (!m_selectedMediaFileURL)
        return std::nullopt;
    return QFileInfo(m_selectedMediaFileURL->toLocalFile()).fileName();
}

} // namespace voxlane

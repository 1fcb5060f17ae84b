// How a session sounds and what part of its media counts: the playback speed (per session, in the
// settings), the playback gain (in the session, applied through the shared gain stage) and the
// media trim range (in the session), saved through the window's edit writer.

#include "Playback.h"

#include "model/Clock.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

// Ignored without a chosen session, during recognition or for a speed outside the fixed set. The
// speed is saved first because playerSpeed() reads it back from the settings.
void Playback::setPlaybackSpeed(float speed)
{
    if (!m_session.chosenSessionID() || !playback_speed_preference::isValid(speed) || m_session.isRecognitionRunning())
        return;
    playback_speed_preference::save(speed, *m_session.chosenSessionID());
    // Paused players are skipped, since setting a rate would start them. They get the speed when
    // they are next played.
    if (m_segmentPlayer && !m_segmentPlayer->isPaused())
        m_segmentPlayer->setRate(playerSpeed());
    for (MediaPlayer *player : {m_liveTimelinePlayer.get(), m_mediaPlayer.get()}) {
        if (player && !player->isPaused())
            player->setRate(speed);
    }
    emit changed();
    emit speedChanged();
}

void Playback::setPlaybackGain(double gain)
{
    // A NaN would pass through std::clamp unchanged, so non-finite gains are refused before it.
    if (!shownSession() || m_session.isRecognitionRunning() || !std::isfinite(gain))
        return;
    gain = std::clamp(gain, 0.0, 4.0);
    VoxlaneSession session = *shownSession();
    session.playbackGain = gain;
    session.updatedAt = m_services.clock.now();
    m_session.changePlayedSession(session, QStringLiteral("再生音量を保存しました"));
    // Players hold this same gain stage, so the new gain reaches a player that is already open.
    m_gainProcessor->setGain(gain);
}

// A missing or non-finite stored gain counts as 1.0 and others are limited to 0 to 4, so 6.0 plays
// as 4.0. The stage is set even when no player is given.
void Playback::applyPlaybackGain(MediaPlayer *player, const VoxlaneSession &session)
{
    double gain = session.playbackGain.value_or(1.0);
    gain = std::isfinite(gain) ? std::clamp(gain, 0.0, 4.0) : 1.0;
    m_gainProcessor->setGain(gain);
    if (!player)
        return;
    // Our players take the gain stage directly; attaching it cannot fail.
    player->setGainProcessor(m_gainProcessor);
}

void Playback::setMediaTrim(qint64 startMilliseconds, qint64 endMilliseconds)
{
    // The duration check also protects the clamp below, whose upper bound must not be under its
    // lower bound of 1.
    if (!shownSession() || shownSession()->sessionType != VoxlaneSessionType::media
        || shownSession()->sessionRole != VoxlaneSessionRole::source || m_session.isRecognitionRunning()
        || shownSession()->durationMilliseconds < 1)
        return;
    const qint64 duration = shownSession()->durationMilliseconds;
    // The end is fixed first and the start is then kept below it, so the range holds at least 1
    // ms. With a duration of 60000, a request of 70000 to 65000 becomes 59999 to 60000.
    const qint64 end = std::clamp<qint64>(endMilliseconds, 1, duration);
    const qint64 start = std::clamp<qint64>(startMilliseconds, 0, end - 1);
    VoxlaneSession session = *shownSession();
    session.mediaTrimEndMilliseconds = end;
    session.mediaTrimStartMilliseconds = start;
    session.updatedAt = m_services.clock.now();
    // Pausing stores the old position; the seek after the save then moves the player exactly to
    // the new start.
    pauseMediaPlayer();
    m_session.changePlayedSession(session, QStringLiteral("有効範囲を保存しました"));
    seekMediaPlayer(true, {}, double(start));
}

float Playback::playbackSpeed() const
{
    const std::optional<QUuid> sessionID = m_session.chosenSessionID();
    return sessionID ? playback_speed_preference::load(*sessionID) : 1.0f;
}

bool Playback::canChangeSpeed() const
{
    return !m_session.isRecognitionRunning();
}

// The rate players are started with. Live source sessions, and the state with no shown session,
// run at 1.0 unless transcript editing is on; otherwise the chosen session's stored speed applies.
float Playback::playerSpeed() const
{
    const bool liveSource = shownSession() && shownSession()->sessionType == VoxlaneSessionType::live
                            && shownSession()->sessionRole == VoxlaneSessionRole::source;
    if ((!shownSession() || liveSource) && !m_isTranscriptEditingPlaybackEnabled)
        return 1.0f;
    return playbackSpeed();
}

std::optional<double> Playback::playbackGain() const
{
    return shownSession() ? shownSession()->playbackGain : std::nullopt;
}

VoxlaneSession::TrimRange Playback::mediaTrimRange() const
{
    if (!shownSession())
        return {0, 1};
    return shownSession()->mediaTrimRange();
}

} // namespace voxlane

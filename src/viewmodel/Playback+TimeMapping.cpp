// The small operations every kind of playback uses: the mapping between a media session's
// transcript timeline and its player's time axis, the seek generation, the seek tolerance rule,
// the alignment of a paused player, and the speed stored per session.

#include "Playback.h"

#include "model/SaturatingArithmetic.h"
#include "model/SettingsWriter.h"
#include "model/StoredJson.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {

const QString kPlaybackSpeedKeyPrefix = QStringLiteral("voxlane.playbackSpeed.v1.");

// The clamp keeps the cast inside the range of qint64 and within the whole numbers a double holds
// exactly. Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
qint64 roundHalfAway(double value)
{
    return qint64(std::round(std::clamp(value, -9.0e15, 9.0e15)));
}

} // namespace

namespace playback_speed_preference {

bool isValid(float speed)
{
    // Exact comparison works because these four values have exact binary forms.
    return speed == 0.5f || speed == 1.0f || speed == 1.5f || speed == 2.0f;
}

QString key(const QUuid &sessionID)
{
    return kPlaybackSpeedKeyPrefix + formatStoredUuid(sessionID);
}

// Written off this thread; read back from the writer while it waits.
float load(const QUuid &sessionID)
{
    bool ok = false;
    const float stored = SettingsWriter::shared().value(key(sessionID)).toFloat(&ok);
    // A missing, unreadable or unlisted value, such as 1.25, falls back to normal speed.
    return ok && isValid(stored) ? stored : 1.0f;
}

void save(float speed, const QUuid &sessionID)
{
    if (isValid(speed))
        SettingsWriter::shared().setValue(key(sessionID), speed);
}

void remove(const QUuid &sessionID)
{
    SettingsWriter::shared().remove(key(sessionID));
}

} // namespace playback_speed_preference

// Scales the transcript position by the ratio of the two lengths and adds the player's start. With
// a start of 500, a player length of 60000 and a transcript length of 59000, transcript 29500
// becomes 30000 + 500 = 30500.
qint64 mediaTimeForTranscriptTime(qint64 transcriptMilliseconds, const std::optional<MediaPlaybackTimeline> &timeline)
{
    if (timeline && timeline->playerDurationMilliseconds > 0 && timeline->transcriptDurationMilliseconds > 0) {
        const qint64 t = std::clamp<qint64>(transcriptMilliseconds, 0, timeline->transcriptDurationMilliseconds);
        // Multiplying as doubles avoids the overflow that a qint64 product of two long times could
        // reach.
        const double x = double(timeline->playerDurationMilliseconds) * double(t) / double(timeline->transcriptDurationMilliseconds);
        return saturatingAdd(roundHalfAway(x), timeline->playerStartMilliseconds);
    }
    return std::max<qint64>(transcriptMilliseconds, 0);
}

// The inverse of mediaTimeForTranscriptTime(), up to rounding. With the same numbers, 30500 gives
// 29500. Times outside the audio track stick to its ends: 300 gives 0 and 70000 gives 59000.
qint64 transcriptTimeForMediaTime(qint64 mediaMilliseconds, const std::optional<MediaPlaybackTimeline> &timeline)
{
    if (timeline && timeline->playerDurationMilliseconds > 0 && timeline->transcriptDurationMilliseconds > 0) {
        const qint64 d = std::clamp<qint64>(saturatingSubtract(mediaMilliseconds, timeline->playerStartMilliseconds), 0,
                                            timeline->playerDurationMilliseconds);
        const double x = double(timeline->transcriptDurationMilliseconds) * double(d) / double(timeline->playerDurationMilliseconds);
        return roundHalfAway(x);
    }
    return std::max<qint64>(mediaMilliseconds, 0);
}

// Gives no timeline for a non-finite start or a length that is not positive. A negative start
// becomes 0, and lengths are at least 1 ms so that the mappings never divide by zero: 0.0002 s
// rounds to 0 and is raised to 1.
std::optional<MediaPlaybackTimeline> makeMediaPlaybackTimeline(double startSeconds, double durationSeconds,
                                                               qint64 transcriptDurationMilliseconds)
{
    if (!std::isfinite(startSeconds) || !std::isfinite(durationSeconds) || durationSeconds <= 0)
        return std::nullopt;
    return MediaPlaybackTimeline{std::max<qint64>(0, roundHalfAway(startSeconds * 1000.0)),
                                 std::max<qint64>(1, roundHalfAway(durationSeconds * 1000.0)),
                                 std::max<qint64>(1, transcriptDurationMilliseconds)};
}

// Short jumps during transcript editing may land slightly off; all others are exact. A jump of
// 10000 is still short, 10001 is not. The value is compared with its sign, so callers pass the
// absolute distance.
SeekTolerance seekToleranceForJump(qint64 jumpMilliseconds, bool transcriptEditingPlayback)
{
    if (transcriptEditingPlayback && jumpMilliseconds <= 10000)
        return {250, 0};
    return {0, 0};
}

qint64 Playback::mediaTime(qint64 transcriptMilliseconds) const
{
    return mediaTimeForTranscriptTime(transcriptMilliseconds, m_mediaPlaybackTimeline);
}

qint64 Playback::transcriptTime(qint64 mediaMilliseconds) const
{
    return transcriptTimeForMediaTime(mediaMilliseconds, m_mediaPlaybackTimeline);
}

// Starts a seek and returns its generation. A completion should clear m_isMediaSeeking only if
// that generation is still current, since a later seek or a pause raises it. A pending restore is
// dropped, so openMediaPlayer() sets its restore mark afterwards.
qint64 Playback::beginMediaSeek()
{
    m_restoreSessionID.reset();
    ++m_mediaSeekGeneration;
    m_isMediaSeeking = true;
    return m_mediaSeekGeneration;
}

// Moves a paused player to the place that matches a transcript position. It leaves a playing
// player alone and does not interfere with a seek in progress.
void Playback::alignPausedMediaPlayer(MediaPlayer *player, qint64 transcriptMilliseconds)
{
    if (!player || !player->isPaused() || m_isMediaSeeking)
        return;
    const qint64 target = mediaTime(transcriptMilliseconds);
    const double current = player->currentTimeMilliseconds();
    if (!std::isfinite(current))
        return;
    // Differences up to 10 ms are left as they are: for a target of 5000, a player at 5010 stays
    // and one at 5011 is moved.
    if (std::abs(qint64(current) - target) <= 10)
        return;
    player->seek(target, 0, 0);
}

// Asks the player for its time, which may be newer than the last observer tick. Without a player
// or a finite time, the last shown position is the answer.
qint64 Playback::currentMediaTranscriptPosition() const
{
    if (!m_mediaPlayer)
        return positions().latestMediaMilliseconds();
    const double current = m_mediaPlayer->currentTimeMilliseconds();
    if (!std::isfinite(current))
        return positions().latestMediaMilliseconds();
    const qint64 milliseconds = qint64(current);
    return transcriptTime(milliseconds < 1 ? 0 : milliseconds);
}

SeekTolerance Playback::seekTolerance(qint64 jumpMilliseconds) const
{
    return seekToleranceForJump(jumpMilliseconds, m_isTranscriptEditingPlaybackEnabled);
}

} // namespace voxlane

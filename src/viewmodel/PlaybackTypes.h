#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// How a media session's transcript timeline (milliseconds of the audio imported from the file)
// lies on its media player's time axis: the first audio track's start and length there, and the
// transcript length that track corresponds to.
struct MediaPlaybackTimeline {
    qint64 playerStartMilliseconds = 0;       // at least 0
    qint64 playerDurationMilliseconds = 1;    // at least 1
    qint64 transcriptDurationMilliseconds = 1; // at least 1

    bool operator==(const MediaPlaybackTimeline &) const = default;
};

// Transcript time → media player time: scaled onto the player's track and shifted by its start,
// the transcript time first clamped to the transcript's length; without a timeline, the time
// itself (negative: 0). Halves round away from zero.
qint64 mediaTimeForTranscriptTime(qint64 transcriptMilliseconds, const std::optional<MediaPlaybackTimeline> &timeline);
// Media player time → transcript time, the inverse up to rounding; a time outside the track maps
// to its nearer end.
qint64 transcriptTimeForMediaTime(qint64 mediaMilliseconds, const std::optional<MediaPlaybackTimeline> &timeline);
// The timeline of a first audio track found at `startSeconds` lasting `durationSeconds`; none
// when either is not a finite number or the duration is not positive.
std::optional<MediaPlaybackTimeline> makeMediaPlaybackTimeline(double startSeconds, double durationSeconds,
                                                               qint64 transcriptDurationMilliseconds);

// The tolerances of a media seek, in milliseconds before and after the target.
struct SeekTolerance {
    qint64 beforeMilliseconds = 0;
    qint64 afterMilliseconds = 0;

    bool operator==(const SeekTolerance &) const = default;
};

// 250 ms before and 0 after for a jump of at most 10 s in transcript-editing playback; otherwise
// an exact seek.
SeekTolerance seekToleranceForJump(qint64 jumpMilliseconds, bool transcriptEditingPlayback);

// One stretch of one recorded file, played for an utterance.
struct AudioPlaybackClip {
    QString path;
    QString codec;
    double startSeconds = 0;
    double endSeconds = 0;

    bool operator==(const AudioPlaybackClip &) const = default;
};

// The playback speed stored per session in the settings ("voxlane.playbackSpeed.v1.<UUID>").
// Only 0.5, 1.0, 1.5 and 2.0 are speeds; anything else, and nothing, reads as 1.0.
namespace playback_speed_preference {
bool isValid(float speed);
QString key(const QUuid &sessionID);
float load(const QUuid &sessionID);
void save(float speed, const QUuid &sessionID); // only valid speeds are stored
void remove(const QUuid &sessionID);
} // namespace playback_speed_preference

} // namespace voxlane

#pragma once

#include "model/TranscriptItem.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// What playback needs of the window it plays in: the session shown and its transcript, the
// sidebar's choice (whose speed applies), whether recognition runs, the live timeline's length,
// where a session's recordings are held, the error banner, and a change of the shown session
// written through the edit writer. MainViewModelWorkspace implements it over the view model's
// state. Main thread only.
class PlaybackSession
{
public:
    // The session shown (none while nothing is) and its items as the window holds them.
    virtual const std::optional<VoxlaneSession> &playedSession() const = 0;
    virtual const QList<TranscriptItem> &playedTranscripts() const = 0;
    // The sidebar's choice: the session whose playback speed is read and stored.
    virtual std::optional<QUuid> chosenSessionID() const = 0;
    // Recognition runs or starts in the session shown (playback and its settings wait).
    virtual bool isRecognitionRunning() const = 0;
    virtual bool isRecognizingSession(const QUuid &sessionID) const = 0;
    // The length of the shown live session's timeline (its runs end to end).
    virtual qint64 liveTimelineDurationMilliseconds() const = 0;
    // The session whose folder holds the recordings of `session` (a copy plays its source's).
    virtual QUuid recordingOwnerSessionID(const VoxlaneSession &session) const = 0;
    // An error banner on the selected session.
    virtual void showPlaybackError(const QString &message) = 0;
    // The shown session with a changed playback setting (gain, trim): shown at once and saved
    // through the edit writer, `savedStatus` on the status line once it is written.
    virtual void changePlayedSession(const VoxlaneSession &session, const QString &savedStatus) = 0;

protected:
    ~PlaybackSession() = default;
};

} // namespace voxlane

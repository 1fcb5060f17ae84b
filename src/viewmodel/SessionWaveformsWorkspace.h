#pragma once

#include "model/VoxlaneSession.h"

#include <QUuid>

#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;

// What the waveforms need of the window they are shown in: the shown session, whether a live run
// of a session goes on, whose folder holds a session's recordings, and the store's owner.
// MainViewModelWorkspace implements it over the view model's state. Main thread only.
class SessionWaveformsWorkspace
{
public:
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // A live run of the session goes on in this program (its levels are the run's, not the stored ones).
    virtual bool hasLiveRun(const QUuid &sessionID) const = 0;
    // The session whose folder holds the session's recordings (a copy's source).
    virtual QUuid recordingOwnerSessionID(const VoxlaneSession &session) const = 0;
    // The store's one owner (the edit writer's thread), where the waveform files are read.
    virtual TranscriptPersistenceWriter &storeOwner() = 0;

protected:
    ~SessionWaveformsWorkspace() = default;
};

} // namespace voxlane

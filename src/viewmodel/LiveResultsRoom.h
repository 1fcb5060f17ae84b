#pragma once

#include "model/VoxlaneSession.h"

#include <algorithm>

namespace voxlane {

// A long live session read to be shown gets room for a run's results in its list of utterances (a
// quarter of its length, at least 1,024 more), on the thread that read it. A list read from its
// file is exactly full: the first live result after opening a session of 100,000 utterances had
// the main thread move every one of them into a larger block. The room stays with the list through
// its copies (a reserved capacity is kept when a shared list is copied for a change).
inline void leaveRoomForLiveResults(VoxlaneSession &session)
{
    constexpr qsizetype kLongSession = 1024;
    const qsizetype size = session.transcripts.size();
    if (session.sessionType != VoxlaneSessionType::live || size < kLongSession)
        return;
    session.transcripts.reserve(size + std::max(kLongSession, size / 4));
}

} // namespace voxlane

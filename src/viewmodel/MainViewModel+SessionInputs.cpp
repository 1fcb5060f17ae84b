// What the input strip (SessionInputs) asks of the window beyond what the other rooms ask.

#include "MainViewModel.h"

#include "ShownArchiveListing.h"

namespace voxlane {

std::shared_ptr<LiveRecognitionContext> MainViewModel::liveRun(const QUuid &sessionID) const
{
    return m_liveRecognition->run(sessionID);
}

void MainViewModel::showRecolouredSession(const VoxlaneSession &session)
{
    setActiveSession(session);
    setTranscripts(session.transcripts);
    m_sessionWaveforms->rebuildLiveStrips(session);
}

void MainViewModel::showStoredList(const QList<SessionSummary> &summaries)
{
    applySessionListing(listingWithShownArchive(summaries, m_archivedSessions));
}

} // namespace voxlane

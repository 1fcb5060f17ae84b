// What the input strip (SessionInputs) asks of the window beyond what the other rooms ask.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include "ShownArchiveListing.h"

namespace voxlane {

void MainViewModelWorkspace::showRecolouredSession(const VoxlaneSession &session)
{
    m_model.setActiveSession(session);
    m_model.setTranscripts(session.transcripts);
    m_model.m_sessionWaveforms->rebuildLiveStrips(session);
}

} // namespace voxlane

// The least the start and stop requests must do until the live start and stop paths are built:
// a start is refused with its banner (there is no start task yet), a stop of a live recognition
// goes to stopLiveRecognition. The live recognition flows replace this file; keep the calls.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::startRecognition(bool /*rerecognitionConfirmed*/, bool /*fileUsageConfirmed*/)
{
    showRecognitionUnavailableBanner();
}

void MainViewModel::stopRecognition(bool /*confirmed*/)
{
    if (!m_isRecognizing || !m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return;
    stopLiveRecognition(m_activeSession->id);
}

} // namespace voxlane

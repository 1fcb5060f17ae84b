// The least the start request must do until the live start path is built: a live start is refused
// with its banner (there is no start task yet); a media session's start goes to the file
// recognition (+MediaRecognitionStart). The live start replaces this file; keep the calls.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::startRecognition(bool rerecognitionConfirmed, bool fileUsageConfirmed)
{
    if (m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media)
        return startMediaRecognitionRequest(rerecognitionConfirmed, fileUsageConfirmed);
    showRecognitionUnavailableBanner();
}

} // namespace voxlane

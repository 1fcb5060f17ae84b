// The least the start and stop requests must do until the live start and stop paths are built:
// a live start is refused with its banner (there is no start task yet), a stop of a live
// recognition goes to stopLiveRecognition; a media session's start and stop go to the file
// recognition (+MediaRecognitionStart). The live recognition flows replace this file; keep the calls.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::startRecognition(bool rerecognitionConfirmed, bool fileUsageConfirmed)
{
    if (m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media)
        return startMediaRecognitionRequest(rerecognitionConfirmed, fileUsageConfirmed);
    showRecognitionUnavailableBanner();
}

void MainViewModel::stopRecognition(bool confirmed)
{
    if (!m_isRecognizing || !m_activeSession)
        return;
    if (m_activeSession->sessionType == VoxlaneSessionType::media) {
        if (!confirmed)
            return setErrorBanner(QStringLiteral("ファイル認識は、停止後に消費する時間を画面で確認してから停止してください。"),
                                  m_selectedSessionID);
        return stopMediaFileRecognition();
    }
    stopLiveRecognition(m_activeSession->id);
}

} // namespace voxlane

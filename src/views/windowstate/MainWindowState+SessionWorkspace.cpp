// What the session workspace keeps in the window: the header's recognition button, the open colour
// popover of the input strip and its focused name field.

#include "MainWindowState.h"

#include "viewmodel/MainViewModel.h"

namespace voxlane {

void MainWindowState::performRecognitionButtonAction()
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const bool isMedia = active && active->sessionType == VoxlaneSessionType::media;
    if (m_viewModel.recognitionControl().isBusy()) {
        if (isMedia)
            setMediaRecognitionStopConfirmationPresented(true);
        else
            m_viewModel.stopRecognition(false);
        return;
    }
    if (m_viewModel.recognitionControl().isCreditInsufficient()) {
        setInsufficientCreditAlertPresented(true);
        return;
    }
    if (!m_viewModel.recognitionControl().canStart()) {
        m_viewModel.recognitionControl().showUnavailableBanner();
        return;
    }
    setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    if (isMedia) {
        // The confirmation sheet starts the file recognition; the header never does.
        if (presentMediaRecognitionConfirmation)
            presentMediaRecognitionConfirmation();
        return;
    }
    m_viewModel.startRecognition(false, false);
}

void MainWindowState::setColorPickerInputID(const std::optional<QUuid> &inputID)
{
    if (m_colorPickerInputID == inputID)
        return;
    m_colorPickerInputID = inputID;
    emit inputStripChanged();
    emit changed();
}

void MainWindowState::dismissColorPicker(const QUuid &inputID)
{
    if (m_colorPickerInputID == inputID)
        setColorPickerInputID(std::nullopt);
}

void MainWindowState::setFocusedLabelID(const std::optional<QUuid> &inputID)
{
    if (m_focusedLabelID == inputID)
        return;
    m_focusedLabelID = inputID;
    emit inputStripChanged();
    emit changed();
}

} // namespace voxlane

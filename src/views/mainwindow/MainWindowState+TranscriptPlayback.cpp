// Playback as the transcript pane uses it: whether something plays, moving the playing position to
// an utterance, Space, and following the playing position in the list.

#include "MainWindowState.h"

#include "viewmodel/MainViewModel.h"

namespace voxlane {

bool MainWindowState::canEditActiveSession() const
{
    if (m_viewModel.isRecognizing())
        return false;
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    return !active || !m_viewModel.translatingSessionIDs().contains(active->id);
}

void MainWindowState::setEditingPlaybackEnabled(bool)
{
}

bool MainWindowState::isPlaybackActive() const
{
    return false;
}

void MainWindowState::seekToTranscript(const QUuid &)
{
}

void MainWindowState::playTranscript(const TranscriptItem &)
{
}

bool MainWindowState::canPlaySelection() const
{
    return false;
}

void MainWindowState::togglePlaybackOfSelection()
{
}

void MainWindowState::rememberMediaPositionAndFollow()
{
}

void MainWindowState::followPlaybackPosition(qint64, bool)
{
}

void MainWindowState::followLivePlaybackPosition(qint64)
{
}

} // namespace voxlane

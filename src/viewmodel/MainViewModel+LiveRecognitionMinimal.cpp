// What the session operations read of live recognition. The live recognition flows own starting,
// running and stopping runs and replace this file with their own; keep the calls.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include "model/SessionStore.h"

namespace voxlane {

bool MainViewModel::isSessionRecognizing(const QUuid &sessionID) const
{
    return m_recognizingSessionIDs.contains(sessionID) || m_liveRecognitionContexts.contains(sessionID)
        || m_pendingLiveRecognitionSessionIDs.contains(sessionID);
}

bool MainViewModel::hasActiveRecognition() const
{
    return !m_liveRecognitionContexts.isEmpty() || !m_pendingLiveRecognitionSessionIDs.isEmpty();
}

void MainViewModel::refreshRecognizingState()
{
    const bool recognizing = m_activeSession && isSessionRecognizing(m_activeSession->id);
    if (recognizing != m_isRecognizing) {
        m_isRecognizing = recognizing;
        emit recognizingChanged();
    }
}

void MainViewModel::rebuildLiveWaveformChannels(const VoxlaneSession &session)
{
    m_liveSessionWaveformChannels.clear();
    for (const InputConfiguration &input : normalizedInputConfigurations(session.inputs))
        m_liveSessionWaveformChannels.append({input.id, input.label, input.colorHex, {}});
    m_liveSessionWaveformDurationMilliseconds = session.durationMilliseconds;
    m_liveSessionWaveformRunBoundaries.clear();
    emit liveWaveformTimelineChanged();
}

void MainViewModel::scheduleLiveTimelineConfiguration()
{
    // The live timeline player is built by playback.
}

void MainViewModel::stopLiveRecognition(const QUuid &sessionID)
{
    // The least a stop must do without captures and clients: the run's usage time is settled and
    // its session saved before the context goes.
    if (auto context = m_liveRecognitionContexts.find(sessionID); context != m_liveRecognitionContexts.end()) {
        completeCreditUsage(*context, false, speechMilliseconds(context->session.transcripts, context->runID));
        if (const auto saved = m_services.store->save(context->session); !saved.ok())
            handleLiveSessionSaveFailure(sessionID, saved.error().errorDescription());
        m_liveRecognitionContexts.erase(context);
    }
    m_pendingLiveRecognitionSessionIDs.remove(sessionID);
    m_recognizingSessionIDs.remove(sessionID);
    refreshRecognizingState();
    updateRecognitionActivity();
}

std::pair<QSet<QUuid>, QSet<QUuid>> MainViewModel::liveInputStatus(const QUuid &sessionID) const
{
    const auto context = m_liveRecognitionContexts.constFind(sessionID);
    if (context == m_liveRecognitionContexts.constEnd())
        return {};
    return {context->capturingInputIDs, context->failedRecognitionInputs};
}

} // namespace voxlane

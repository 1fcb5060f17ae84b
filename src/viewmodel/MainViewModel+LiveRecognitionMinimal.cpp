// The least a stop of a live recognition must do until the stop path is built: the run's usage time
// is settled and its session saved before the context goes.

#include "MainViewModel.h"

#include "model/SessionOperations.h"
#include "model/SessionStore.h"

namespace voxlane {

void MainViewModel::stopLiveRecognition(const QUuid &sessionIDArgument)
{
    // A copy: the argument may be the ID held by the context that goes below.
    const QUuid sessionID = sessionIDArgument;
    if (const auto context = m_liveRecognitionContexts.value(sessionID)) {
        completeCreditUsage(*context, false, speechMilliseconds(context->session.transcripts, context->runID));
        if (const auto saved = m_services.store->save(context->session); !saved.ok())
            handleLiveSessionSaveFailure(sessionID, saved.error().errorDescription());
        m_liveRecognitionContexts.remove(sessionID);
    }
    m_pendingLiveRecognitionSessionIDs.remove(sessionID);
    m_recognizingSessionIDs.remove(sessionID);
    refreshRecognizingState();
    updateRecognitionActivity();
}

} // namespace voxlane

#pragma once

#include "CreditHeartbeatTask.h"

#include "model/VoxlaneSession.h"

#include <QHash>
#include <QPointer>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// One running live recognition of a session, as the view model holds it. The live recognition
// flows own and extend it (captures, clients, recorders); the session operations read the fields
// below. Main thread only.
struct LiveRecognitionContext {
    VoxlaneSession session;                 // the live in-memory copy, newer than the file
    QHash<QUuid, QString> interimText;      // by input ID
    QHash<QUuid, QList<double>> waveforms;  // by input ID
    QSet<QUuid> capturingInputIDs;          // inputs whose capture runs
    QSet<QUuid> failedRecognitionInputs;    // inputs whose recognition failed

    // Usage time of the run (the live usage heartbeat and the settlement read these).
    QUuid sessionID;                        // the session's ID, also the key of the context
    QUuid runID;                            // the recognition run whose speech time is reported
    std::optional<QString> reservationID;   // the run's usage reservation; none: nothing is reported
    std::optional<QString> creditAccessToken; // the access token the reservation was made with
    QPointer<CreditHeartbeatTask> creditHeartbeatTask; // the running heartbeat, owned by the view model
    qint64 creditHeartbeatSequence = 0;     // heartbeats attempted since the heartbeat was started
};

} // namespace voxlane

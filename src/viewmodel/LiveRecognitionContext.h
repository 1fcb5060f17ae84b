#pragma once

#include "model/VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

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
};

} // namespace voxlane

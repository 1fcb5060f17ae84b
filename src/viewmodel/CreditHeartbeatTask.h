#pragma once

#include <QDateTime>
#include <QObject>
#include <QUuid>

namespace voxlane {

// The live usage heartbeat of one recognition run, as the view model runs it: the run it belongs
// to and what its last successful heartbeat reported. Its wakes are timers parented to it, so that
// deleting it ends the heartbeat and drops an answer still on its way. Owned by the view model
// (its parent); the run's context refers to it weakly. Main thread only.
class CreditHeartbeatTask : public QObject
{
    Q_OBJECT

public:
    CreditHeartbeatTask(QUuid sessionID, QUuid runID, QDateTime startedAt, QObject *parent)
        : QObject(parent), sessionID(sessionID), runID(runID), lastHeartbeatAt(std::move(startedAt))
    {
    }

    const QUuid sessionID;
    const QUuid runID;
    QDateTime lastHeartbeatAt;            // wall-clock time of the last success (start: the start)
    qint64 reportedSpeechMilliseconds = 0; // the run's speech time the last success carried
    bool isCancelled = false;             // ended; a wake or answer still on its way does nothing
};

} // namespace voxlane

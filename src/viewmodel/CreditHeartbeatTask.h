#pragma once

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <memory>

namespace voxlane {

struct LiveRecognitionContext;

// The live usage heartbeat of one recognition run, as UsageSettlement runs it: the run it belongs
// to and what its last successful heartbeat reported. Its wakes are timers parented to it, so that
// deleting it ends the heartbeat and drops an answer still on its way. Owned by UsageSettlement
// (its parent); the run's context refers to it weakly, and it to the context. Main thread only.
class CreditHeartbeatTask : public QObject
{
    Q_OBJECT

public:
    CreditHeartbeatTask(std::weak_ptr<LiveRecognitionContext> context, QUuid sessionID, QUuid runID,
                        QDateTime startedAt, QObject *parent)
        : QObject(parent), context(std::move(context)), sessionID(sessionID), runID(runID),
          lastHeartbeatAt(std::move(startedAt))
    {
    }

    const std::weak_ptr<LiveRecognitionContext> context;
    const QUuid sessionID;
    const QUuid runID;
    QDateTime lastHeartbeatAt;            // wall-clock time of the last success (start: the start)
    qint64 reportedSpeechMilliseconds = 0; // the run's speech time the last success carried
    bool isCancelled = false;             // ended; a wake or answer still on its way does nothing
};

} // namespace voxlane

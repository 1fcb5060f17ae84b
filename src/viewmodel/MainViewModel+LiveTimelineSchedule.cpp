// Starting the build of the active live session's timeline player, after tearing down the last one.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

// Queues the build for a later turn of the event loop, so the task token can still cancel it
// before configureLiveTimeline() runs; a session that is not live, is being recognized or has no
// runs is left without a player.
void MainViewModel::scheduleLiveTimelineConfiguration(const VoxlaneSession &session)
{
    tearDownLiveTimelinePlayback();
    if (session.sessionType != VoxlaneSessionType::live || isSessionRecognizing(session.id))
        return;
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    if (runs.isEmpty())
        return;
    const QList<InputConfiguration> inputs = normalizedInputConfigurations(session.inputs);
    const TaskHandle task = makeTask();
    m_liveTimelineConfigurationTask = task;
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, task, session, runs, inputs] {
            if (self && !task->isCancelled())
                self->configureLiveTimeline(session, runs, inputs);
            task->finish();
            // A later schedule may have stored its own task by now, and that one must stay.
            if (self && self->m_liveTimelineConfigurationTask == task)
                self->m_liveTimelineConfigurationTask.reset();
        },
        Qt::QueuedConnection);
}

bool MainViewModel::isLiveTimelineConfigurationScheduled() const
{
    // Turns false once the queued call has run, even while the worker it started is still checking
    // files.
    return m_liveTimelineConfigurationTask && !m_liveTimelineConfigurationTask->isFinished();
}

} // namespace voxlane

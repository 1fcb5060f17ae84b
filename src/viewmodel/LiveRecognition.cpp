// The runs of live recognition and the starts not yet registered as runs.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"

namespace voxlane {

LiveRecognition::LiveRecognition(Services services, LiveWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(services), m_clock(services.clock), m_workspace(workspace)
{
}

LiveRecognition::~LiveRecognition() = default;

bool LiveRecognition::registerRun(std::shared_ptr<LiveRecognitionContext> context)
{
    // A null context is refused as well. The session's starting mark is left alone, so until
    // endStarting a session can be both starting and registered.
    if (!context || m_runs.contains(context->sessionID))
        return false;
    m_runs.insert(context->sessionID, std::move(context));
    emit runsChanged();
    return true;
}

void LiveRecognition::forgetRun(const std::shared_ptr<LiveRecognitionContext> &context)
{
    // The comparison is by context, not by session ID, so a late call for an old run cannot remove
    // its successor.
    if (!isCurrentRun(context))
        return;
    m_runs.remove(context->sessionID);
    emit runsChanged();
}

std::pair<QSet<QUuid>, QSet<QUuid>> LiveRecognition::inputStatus(const QUuid &sessionID) const
{
    const auto context = m_runs.value(sessionID);
    if (!context)
        return {};
    QSet<QUuid> capturing;
    // An input counts as capturing while it has an entry here, even if no audio arrives; nothing
    // keeps it out of the failed set too.
    for (auto it = context->captures.cbegin(); it != context->captures.cend(); ++it)
        capturing.insert(it.key());
    return {capturing, context->failedRecognitionInputs};
}

void LiveRecognition::markStarting(const QUuid &sessionID, const TaskHandle &task)
{
    m_startingSessionIDs.insert(sessionID);
    if (task)
        m_workspace.keepStartTask(sessionID, task);
    emit runsChanged();
}

void LiveRecognition::endStarting(const QUuid &sessionID, const TaskHandle &task)
{
    // Dropped even when the mark is already gone, as after endAllStarts, which clears only the
    // marks and leaves the kept tasks.
    if (task)
        m_workspace.dropStartTask(sessionID, task);
    // A second call for the same start finds no mark and stays silent.
    if (m_startingSessionIDs.remove(sessionID))
        emit runsChanged();
}

void LiveRecognition::endAllStarts()
{
    if (m_startingSessionIDs.isEmpty())
        return;
    m_startingSessionIDs.clear();
    emit runsChanged();
}

} // namespace voxlane

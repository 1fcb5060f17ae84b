/*
 * Merges requests into one queued call: the first schedule() posts it, and later ones return early
 * until it runs.
 */
#include "MCPSnapshotPublisher.h"

namespace voxlane {

MCPSnapshotPublisher::MCPSnapshotPublisher(std::function<void()> publish, QObject *parent)
    : QObject(parent), m_publish(std::move(publish))
{
}

void MCPSnapshotPublisher::schedule()
{
    if (m_isScheduled)
        return;
    m_isScheduled = true;
    QMetaObject::invokeMethod(this, &MCPSnapshotPublisher::publishScheduled, Qt::QueuedConnection);
}

void MCPSnapshotPublisher::publishScheduled()
{
    // Cleared before m_publish runs, so that a change made during it can schedule another
    // publication.
    m_isScheduled = false;
    ++m_publicationCount;
    m_publish();
}

} // namespace voxlane

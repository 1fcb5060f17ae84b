// The MCP bridge timer's work. The command bridge replaces this file with its own (reading and
// answering commands); keep the call and the heartbeat.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::scheduleMCPCommandProcessing()
{
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->m_isMCPEnabled)
                return;
            const QDateTime now = self->m_services.clock->now();
            if (self->m_lastMCPSnapshotHeartbeatAt.msecsTo(now) >= 5000 || !self->m_lastMCPSnapshotHeartbeatAt.isValid()) {
                self->m_lastMCPSnapshotHeartbeatAt = now;
                self->publishMCPSnapshot();
            }
        },
        Qt::QueuedConnection);
}

} // namespace voxlane

// What the archive tab asks of the view model: the family operations with their own failure texts.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::restoreArchivedSessionFamily(const QUuid &sourceSessionID,
                                                 std::function<void(const SessionChangeResult &)> done)
{
    changeArchive(sourceSessionID, false, std::move(done));
}

void MainViewModel::deleteArchivedSessionFamily(const QUuid &sourceSessionID,
                                                std::function<void(const SessionChangeResult &)> done)
{
    deleteSessions(sourceSessionID, std::move(done));
}

} // namespace voxlane

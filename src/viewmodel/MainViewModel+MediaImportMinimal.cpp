// The start of a media import into a new media session. The media import flow replaces this file
// with its own; keep the call.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::startMediaImport(const QUrl &, const VoxlaneSession &, const QUuid &)
{
    // The session stays "importing" until the import flow reads the file.
    setStatus(QStringLiteral("新しいセッションを作成しました"), ApplicationStatusKind::result);
}

} // namespace voxlane

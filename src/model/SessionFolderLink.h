#pragma once

#include "SessionStoreError.h"

#include <QString>

namespace voxlane {

// A session folder that is a symbolic link is never listed, read or written through, wherever it
// leads: this refuses it (a file-system error naming the folder, logged once per folder and
// run) and lets every other entry pass. Any thread.
SessionStoreStatus refuseLinkedSessionFolder(const QString &folder);

} // namespace voxlane

#pragma once

#include <QLoggingCategory>

namespace voxlane {

// The session store's log lines: what its start-up maintenance kept or skipped.
Q_DECLARE_LOGGING_CATEGORY(lcSessionStore)

} // namespace voxlane

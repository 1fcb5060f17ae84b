/*
 * Defines the logging category under which the session store's messages are filtered.
 */
#include "SessionStoreLog.h"

namespace voxlane {

Q_LOGGING_CATEGORY(lcSessionStore, "jp.fernhill-studios.voxlane.session-store")

} // namespace voxlane

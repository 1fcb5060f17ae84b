/*
 * Gives the category declared in the header its one definition.
 */
#include "BackendLog.h"

namespace voxlane {

Q_LOGGING_CATEGORY(lcBackend, "jp.fernhill-studios.voxlane.backend")

} // namespace voxlane

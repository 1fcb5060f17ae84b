#pragma once

#include <QLoggingCategory>

namespace voxlane {

// Log category of the own-backend clients: "jp.fernhill-studios.voxlane.backend".
// Nothing logged here ever carries a token, a password or a key.
Q_DECLARE_LOGGING_CATEGORY(lcBackend)

} // namespace voxlane

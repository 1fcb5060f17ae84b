#pragma once

#include <QLatin1StringView>
#include <QLoggingCategory>
#include <QUrl>

namespace voxlane {

// The speech service's address, replaced by the environment variable `variable` when it holds a
// valid address that uses `secureScheme`, or `plainScheme` to this machine (a local stand-in): the
// service key travels to that address, so nothing else may take it. An ignored value is logged.
// Thread-safe.
QUrl serviceEndpointFromEnvironment(const char *variable, const QUrl &builtIn, QLatin1StringView secureScheme,
                                    QLatin1StringView plainScheme, const QLoggingCategory &category);

} // namespace voxlane

#pragma once

#include "audio/AudioApplication.h"

#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// The application an MCP command names ("start a meeting with Teams"): the first listed one whose
// name or identifier equals the query, else the first that contains it, case, diacritics and
// character width folded away on both sides. None for an empty query.
std::optional<AudioApplication> findAudioApplicationForMCP(const QList<AudioApplication> &applications,
                                                           const QString &query);

} // namespace voxlane

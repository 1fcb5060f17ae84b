#pragma once

#include "model/SessionSummary.h"

#include <QList>

namespace voxlane {

// Replaces the summary of the same session in a list kept newest first, or adds it, and leaves the
// list as a stable sort by creation time would. A list shared with another (a listing still held
// by whoever read it) is copied once; one kept alone is not copied: row by row into fresh memory
// is most of what a change of one row costs in a long list. A list out of order is sorted whole.
void putSummaryInOrder(QList<SessionSummary> &summaries, SessionSummary summary);

} // namespace voxlane

#include "ArrivingSessionSummaries.h"

#include "model/SortOrders.h"

#include <algorithm>

namespace voxlane {

void addArrivingSummaries(QList<SessionSummary> &arrived, const QList<SessionSummary> &batch)
{
    const qsizetype before = arrived.size();
    arrived.append(batch);
    // The batch sorted stably and merged after the rows arrived before it (which go first among
    // equals) is the stable sort of the whole, with a buffer of the batch's size instead of half
    // the list's.
    std::stable_sort(arrived.begin() + before, arrived.end(), sessionSummaryNewestFirstOrder);
    std::inplace_merge(arrived.begin(), arrived.begin() + before, arrived.end(), sessionSummaryNewestFirstOrder);
}

} // namespace voxlane

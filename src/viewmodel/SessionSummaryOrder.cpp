#include "SessionSummaryOrder.h"

#include "model/SortOrders.h"

#include <algorithm>

namespace voxlane {

void putSummaryInOrder(QList<SessionSummary> &summaries, SessionSummary summary)
{
    const auto newer = sessionSummaryNewestFirstOrder;
    const auto begin = summaries.cbegin();
    const auto end = summaries.cend();
    const auto existing = std::find_if(begin, end, [&summary](const SessionSummary &listed) { return listed.id == summary.id; });
    if (!std::is_sorted(begin, end, newer)) {
        if (existing != end)
            summaries[existing - begin] = std::move(summary);
        else
            summaries.append(std::move(summary));
        std::stable_sort(summaries.begin(), summaries.end(), newer);
        return;
    }
    // A row added goes after the rows of its own time, as a row moving up does (they were above
    // it); a row moving down goes before them (they were below it).
    bool movesUp = true;
    if (existing != end) {
        const qsizetype at = existing - begin;
        movesUp = at > 0 && newer(summary, summaries.at(at - 1));
        const bool movesDown = at + 1 < summaries.size() && newer(summaries.at(at + 1), summary);
        if (!movesUp && !movesDown) {
            summaries[at] = std::move(summary);
            return;
        }
        summaries.removeAt(at);
    }
    const auto at = (movesUp ? std::upper_bound(summaries.cbegin(), summaries.cend(), summary, newer)
                             : std::lower_bound(summaries.cbegin(), summaries.cend(), summary, newer))
                    - summaries.cbegin();
    summaries.insert(at, std::move(summary));
}

} // namespace voxlane

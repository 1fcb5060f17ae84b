#pragma once

#include "model/SessionSummary.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <utility>

namespace voxlane {

// A list the edit writer read just after its write, with the archived sessions taken from those
// the window shows as archived: a save never archives or restores (those read the whole listing
// again), so the main thread need not look for archive markers on disk. A new child of an archived
// source is archived with it.
inline SessionListing listingWithShownArchive(const QList<SessionSummary> &summaries,
                                              const QList<SessionSummary> &shownArchived)
{
    QSet<QUuid> markedSources;
    for (const SessionSummary &archived : shownArchived) {
        if (archived.sessionRole == VoxlaneSessionRole::source)
            markedSources.insert(archived.id);
    }
    return {summaries, withArchivedDescendants(summaries, std::move(markedSources))};
}

} // namespace voxlane

// The session list of the sidebar and the archive.

#include "MainViewModel.h"

#include "model/SessionStore.h"
#include "model/SortOrders.h"

#include <algorithm>

namespace voxlane {

void MainViewModel::refreshSessionSummaries(const QList<SessionSummary> &summaries)
{
    applySessionListing({summaries, m_services.store->archivedSessionIDs(summaries)});
}

void MainViewModel::applySessionListing(const SessionListing &listing)
{
    QList<SessionSummary> listed;
    QList<SessionSummary> archivedList;
    for (const SessionSummary &summary : listing.summaries)
        (listing.archivedIDs.contains(summary.id) ? archivedList : listed).append(summary);
    m_sessionSummaries = std::move(listed);
    m_archivedSessions = std::move(archivedList);
    emit sessionSummariesChanged();
}

void MainViewModel::upsertSessionSummary(const VoxlaneSession &session)
{
    if (!m_services.store->isAccessible(session))
        return;
    const auto hasID = [&session](const SessionSummary &summary) { return summary.id == session.id; };
    if (std::any_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(), hasID))
        return;
    const SessionSummary summary = makeSessionSummary(session);
    const auto existing = std::find_if(m_sessionSummaries.begin(), m_sessionSummaries.end(), hasID);
    if (existing != m_sessionSummaries.end())
        *existing = summary;
    else
        m_sessionSummaries.append(summary);
    std::stable_sort(m_sessionSummaries.begin(), m_sessionSummaries.end(), sessionSummaryNewestFirstOrder);
    emit sessionSummariesChanged();
}

void MainViewModel::reloadSessionSummaries()
{
    refreshSessionSummaries(m_services.store->listSummaries());
}

} // namespace voxlane

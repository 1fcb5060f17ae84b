// The session list of the sidebar and the archive.

#include "MainViewModel.h"

#include "model/SessionStore.h"
#include "model/SortOrders.h"

#include <algorithm>
#include <utility>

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
    // A list still being read may have been read before this change reached the disk: it is
    // read again, so that the row shown now is not replaced by an older one.
    if (isReloadingSessionSummaries())
        reloadSessionSummaries(nullptr);
}

void MainViewModel::reloadSessionSummaries()
{
    reloadSessionSummaries(nullptr);
}

void MainViewModel::reloadSessionSummaries(std::function<void()> listed)
{
    // The store reads a file status per session folder and the header of every document that
    // changed (a whole file for a day-long meeting): on a worker of its own. Only the latest
    // request's list is shown; whoever waits for an earlier one is called after it.
    const quint64 request = ++m_sessionListingRequest;
    if (listed)
        m_sessionListingWaiters.append(std::move(listed));
    SessionStore *store = m_services.store.get();
    m_sessionListings[request] = std::make_unique<WorkerThreadTask>(
        QStringLiteral("session-listing"), [this, store, request, accountID = m_currentAccountID](std::stop_token stop) {
            SessionListing listing;
            if (!stop.stop_requested())
                listing = store->listSessions();
            QMetaObject::invokeMethod(
                this,
                [this, request, accountID, listing = std::move(listing)] {
                    showReloadedListing(request, accountID, listing);
                },
                Qt::QueuedConnection);
        });
}

void MainViewModel::showReloadedListing(quint64 request, const std::optional<QString> &accountID,
                                        const SessionListing &listing)
{
    // Its worker has posted this as its last step: joining it costs nothing now.
    m_sessionListings.erase(request);
    if (request != m_sessionListingRequest)
        return;
    // Read for an account that has been left meanwhile, or while the launch still lists the
    // remembered account's sessions as they arrive: the list shown stays as it is.
    if (accountID == m_currentAccountID && !m_backgroundAccountID)
        applySessionListing(listing);
    QList<std::function<void()>> waiters = std::exchange(m_sessionListingWaiters, {});
    for (auto &waiter : waiters)
        waiter();
}

bool MainViewModel::isReloadingSessionSummaries() const
{
    return !m_sessionListings.empty();
}

} // namespace voxlane

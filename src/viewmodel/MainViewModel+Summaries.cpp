// The session list of the sidebar and the archive.

#include "MainViewModel.h"

#include "LatestRequest.h"
#include "LaunchOpening.h"
#include "SessionSummaryOrder.h"
#include "StoreOwner.h"

#include "model/SessionStore.h"

#include <algorithm>
#include <utility>

namespace voxlane {

void MainViewModel::applySessionListing(const SessionListing &listing)
{
    // Nothing archived: the list is taken as it is (shared, not copied row by row).
    if (listing.archivedIDs.isEmpty()) {
        m_sessionSummaries = listing.summaries;
        m_archivedSessions.clear();
        emit sessionSummariesChanged();
        return;
    }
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
    m_captionOutput->keepDocument(session);
    const auto hasID = [&session](const SessionSummary &summary) { return summary.id == session.id; };
    if (std::any_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(), hasID))
        return;
    putSummaryInOrder(m_sessionSummaries, makeSessionSummary(session));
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
    // changed (a whole file for a day-long meeting): on the store's owner, after what was asked of
    // the store before. Only the latest request's list is shown, and only when it lists the
    // account shown; whoever waits for an earlier one is called after it.
    LatestRequest request = LatestRequest::next(m_sessionListingRequest);
    if (listed)
        m_sessionListingWaiters.append(std::move(listed));
    ++m_sessionListingsUnderWay;
    SessionStore *store = m_services.store.get();
    runOnStoreOwner(transcriptPersistenceWriter(), [this, store, request, latest = &m_sessionListingRequest]() mutable {
        // The account and the list read together: no change of account runs in between. A list
        // asked for again before this one's turn is not read twice (the later one is shown).
        SessionListing listing;
        if (!LatestRequest::isOvertakenNow(request.number, *latest)) {
            request.readForAccountID = store->accountID();
            listing = store->listSessions();
        }
        QMetaObject::invokeMethod(
            this,
            [this, request, listing = std::move(listing)] {
                showReloadedListing(request.number, request.readForAccountID, listing);
            },
            Qt::QueuedConnection);
    });
}

void MainViewModel::showReloadedListing(quint64 request, const std::optional<QString> &accountID,
                                        const SessionListing &listing)
{
    --m_sessionListingsUnderWay;
    const LatestRequest read{request, accountID};
    if (!read.isLatest(m_sessionListingRequest))
        return;
    // A list of an account that has been left meanwhile, or one read while the launch still lists
    // the remembered account's sessions as they arrive: the list shown stays as it is.
    if (read.isLatestFor(m_sessionListingRequest, m_account->currentAccountID()) && !m_launchOpening->launchAccountID())
        applySessionListing(listing);
    QList<std::function<void()>> waiters = std::exchange(m_sessionListingWaiters, {});
    for (auto &waiter : waiters)
        waiter();
}

bool MainViewModel::isReloadingSessionSummaries() const
{
    return m_sessionListingsUnderWay > 0;
}

} // namespace voxlane

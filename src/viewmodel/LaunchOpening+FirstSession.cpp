// The first session the launch shows: the remembered one (else the newest) that can be read, read
// on the store's owner, else a new default one written and remembered there.

#include "LaunchOpening.h"

#include "Account.h"
#include "LatestRequest.h"
#include "LiveRecognitionContext.h"
#include "LiveResultsRoom.h"
#include "StoreOwner.h"

#include "model/Clock.h"
#include "model/SessionStore.h"

#include <QPointer>

#include <algorithm>

namespace voxlane {

namespace {

const QString kDefaultSessionTitle = QStringLiteral("デフォルト");

} // namespace

void LaunchOpening::openFirstSession(const std::optional<SessionListing> &listing, std::function<void()> opened)
{
    if (!m_services.account.currentAccountID()) {
        if (opened)
            opened();
        return;
    }
    if (listing)
        m_workspace.showListingRead(*listing);
    readFirstSession(listing, std::nullopt, std::nullopt, std::move(opened));
}

void LaunchOpening::sourcesRead()
{
    m_isReadingSources = false;
    for (const std::function<void()> &waiting : std::exchange(m_afterSources, {}))
        waiting();
}

void LaunchOpening::readFirstSession(const std::optional<SessionListing> &listing,
                                     const std::optional<QList<QUuid>> &candidates,
                                     const std::optional<QString> &latestError, std::function<void()> opened)
{
    const quint64 request = LatestRequest::next(m_firstSessionRequest).number;
    const quint64 selection = m_workspace.latestSelection();
    const std::optional<VoxlaneSession> &shownSession = m_workspace.shownSession();
    const std::optional<QUuid> shownBefore = shownSession ? std::optional(shownSession->id) : std::nullopt;
    ++m_firstSessionOpenings;
    SessionStore *store = &m_services.store;
    // On the store's owner, after what was asked of the store before.
    runOnStoreOwner(
        m_workspace.storeOwner(),
        [this, store, request, selection, shownBefore, listing, candidates, latestError,
         accountID = *m_services.account.currentAccountID(), latestRead = &m_firstSessionRequest,
         latestSelection = &m_workspace.latestSelection(), opened = std::move(opened)]() mutable {
            const std::optional<QString> readForAccountID = store->accountID();
            FirstSessionRead read;
            read.latestError = latestError;
            read.selection = selection;
            read.shownBefore = shownBefore;
            // Overtaken before its turn (a later launch read, or a session picked meanwhile): it
            // reads nothing, and the main thread only ends the opening.
            if (LatestRequest::isOvertakenNow(request, *latestRead)
                || LatestRequest::isOvertakenNow(selection, *latestSelection)) {
                QMetaObject::invokeMethod(
                    this, [this, opened = std::move(opened)] { endFirstSessionOpening(opened); },
                    Qt::QueuedConnection);
                return;
            }
            // The remembered choice is read before the list: a session is written before it is
            // remembered, so a list read after the choice holds it (one read before may not, when
            // a session was made and remembered meanwhile, and another session would be taken).
            const std::optional<QUuid> remembered =
                candidates ? std::nullopt : store->currentSessionID(accountID);
            const bool isListingStale = listing && remembered
                && std::none_of(listing->summaries.cbegin(), listing->summaries.cend(),
                                [&](const SessionSummary &summary) { return summary.id == *remembered; });
            read.listing = listing && !isListingStale ? *listing : store->listSessions();
            QList<QUuid> ids;
            if (candidates) {
                ids = *candidates;
            } else {
                // The remembered session first, then the others in the list's order.
                QList<SessionSummary> listed;
                for (const SessionSummary &summary : std::as_const(read.listing.summaries)) {
                    if (!read.listing.archivedIDs.contains(summary.id))
                        listed.append(summary);
                }
                if (const std::optional<QUuid> preferred =
                        SessionStore::initialSessionID(listed, remembered)) {
                    ids = {*preferred};
                    for (const SessionSummary &summary : std::as_const(listed)) {
                        if (summary.id != *preferred)
                            ids.append(summary.id);
                    }
                }
            }
            // The first one that can be read; its choice is remembered on the edit writer once the
            // main thread has the result and nothing else was chosen meanwhile.
            while (!ids.isEmpty() && readForAccountID == accountID) {
                SessionStoreResult<VoxlaneSession> loaded = store->loadSession(ids.takeFirst());
                if (!loaded.ok()) {
                    read.latestError = loaded.error().errorDescription();
                    continue;
                }
                read.loaded = std::move(loaded).value();
                leaveRoomForLiveResults(*read.loaded);
                break;
            }
            read.remaining = ids;
            QMetaObject::invokeMethod(
                this,
                [this, request, readForAccountID, isListingShown = listing && !isListingStale,
                 read = std::move(read), opened = std::move(opened)]() mutable {
                    // Read for another account than the one shown now (or overtaken): dropped.
                    if (!LatestRequest{request, readForAccountID}.isLatestFor(m_firstSessionRequest,
                                                                              m_services.account.currentAccountID()))
                        return endFirstSessionOpening(opened);
                    showFirstSession(request, isListingShown, read, std::move(opened));
                },
                Qt::QueuedConnection);
        });
}

bool LaunchOpening::isFirstSessionOvertaken(quint64 request, const FirstSessionRead &read) const
{
    // A later read, a sign-out, or another session chosen or shown meanwhile.
    const std::optional<VoxlaneSession> &shownSession = m_workspace.shownSession();
    const std::optional<QUuid> shown = shownSession ? std::optional(shownSession->id) : std::nullopt;
    return !LatestRequest{request, std::nullopt}.isLatest(m_firstSessionRequest)
        || !m_services.account.currentAccountID() || m_workspace.latestSelection() != read.selection
        || shown != read.shownBefore;
}

void LaunchOpening::showFirstSession(quint64 request, bool isListingShown, const FirstSessionRead &read,
                                     std::function<void()> opened)
{
    // Overtaken by a later read, or left by a sign-out.
    if (!LatestRequest{request, std::nullopt}.isLatest(m_firstSessionRequest) || !m_services.account.currentAccountID())
        return endFirstSessionOpening(opened);
    if (!isListingShown)
        m_workspace.showListingRead(read.listing);
    if (isFirstSessionOvertaken(request, read))
        return endFirstSessionOpening(opened);
    if (!read.loaded) {
        QPointer<LaunchOpening> self(this);
        auto openDefault = [self, request, read, opened = std::move(opened)] {
            if (!self)
                return;
            if (self->isFirstSessionOvertaken(request, read))
                return self->endFirstSessionOpening(opened);
            self->openDefaultSession(request, read, [self, opened] {
                if (self)
                    self->endFirstSessionOpening(opened);
            });
        };
        // A first launch's default session takes the microphone the launch's look at the sources
        // finds, whichever of the two answers first.
        if (m_isReadingSources)
            return m_afterSources.push_back(std::move(openDefault));
        return openDefault();
    }
    QPointer<LaunchOpening> self(this);
    const auto show = [self, request, read, opened](const VoxlaneSession &written, const SessionStoreStatus &remembered) {
        if (!self)
            return;
        if (self->isFirstSessionOvertaken(request, read))
            return self->endFirstSessionOpening(opened);
        // A live run of this program in the session: its running copy is what is shown.
        const auto context = self->m_workspace.liveRun(written.id);
        const VoxlaneSession shown = context ? context->session : written;
        if (remembered.ok())
            self->m_workspace.activateListedSession(shown, read.listing);
        const std::optional<VoxlaneSession> &shownNow = self->m_workspace.shownSession();
        if (!shownNow || shownNow->id != shown.id) {
            // Read but not shown (its choice could not be remembered): the next one is tried.
            self->readFirstSession(read.listing, read.remaining,
                                   SessionStoreError::accountAccessDenied().errorDescription(), opened);
            return self->endFirstSessionOpening({});
        }
        // Closing interrupted work may have changed what its row says.
        if (!read.listing.summaries.contains(makeSessionSummary(shown)))
            self->m_workspace.showSessionRow(shown);
        self->m_workspace.showStatus(QStringLiteral("保存済みセッションを表示しています"), ApplicationStatusKind::result);
        self->endFirstSessionOpening(opened);
    };
    // Remembered for the account (an archived session is not shown, so not remembered either), and
    // work of an earlier run still marked as running closed on disk first (a live run's usage
    // journalled once), on the edit writer's thread, as when a session is chosen.
    m_workspace.openReadSession(*read.loaded, !read.listing.archivedIDs.contains(read.loaded->id), show);
}

void LaunchOpening::endFirstSessionOpening(const std::function<void()> &opened)
{
    --m_firstSessionOpenings;
    if (opened)
        opened();
    m_workspace.settleLaunchStoreOpening();
}

void LaunchOpening::openDefaultSession(quint64 request, const FirstSessionRead &read, std::function<void()> done)
{
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.ownerAccountID = m_services.account.currentAccountID();
    session.title = kDefaultSessionTitle;
    session.sessionRole = VoxlaneSessionRole::source;
    session.createdAt = m_services.clock.now();
    session.updatedAt = m_services.clock.now();
    session.inputs = m_workspace.shownInputs();
    // Its microphone input takes the microphone the system offers, as a new live session does
    // (the inputs shown before may have been reset by the account's restore after the device list came).
    for (InputConfiguration &input : session.inputs) {
        if (input.kind == InputKind::device && !input.sourceID && !m_workspace.inputDevices().isEmpty())
            input.sourceID = m_workspace.inputDevices().first().uid;
    }
    session.sessionType = VoxlaneSessionType::live;
    session.state = VoxlaneSessionState::ready;
    QPointer<LaunchOpening> self(this);
    // The answer needs what decides whether it was overtaken and the error to show, not the list:
    // a list kept here would share the shown one, and the new row would copy it whole.
    FirstSessionRead overtakenCheck;
    overtakenCheck.latestError = read.latestError;
    overtakenCheck.selection = read.selection;
    overtakenCheck.shownBefore = read.shownBefore;
    m_workspace.saveAndRememberSession(
        session,
        [self, request, read = std::move(overtakenCheck), session, done = std::move(done)](
            const SessionStoreStatus &saved, const SessionStoreStatus &remembered) {
            if (!self)
                return;
            if (self->isFirstSessionOvertaken(request, read)) {
                // Another session was chosen meanwhile: this one is only listed.
                if (saved.ok() && self->m_services.account.currentAccountID() == session.ownerAccountID)
                    self->m_workspace.reloadSessionList();
            } else {
                self->showDefaultSession(session, read.latestError, saved, remembered);
            }
            done();
        });
}

void LaunchOpening::showDefaultSession(const VoxlaneSession &session, const std::optional<QString> &latestError,
                                       const SessionStoreStatus &saved, const SessionStoreStatus &remembered)
{
    m_workspace.activateRememberedSession(session, remembered);
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    const bool isShown = shown && shown->id == session.id;

    // The banner about the sessions that could not be opened goes where the user looks: on the
    // default session once it is shown.
    if (latestError)
        m_workspace.showErrorBanner(QStringLiteral("セッションを読み込めません: ") + *latestError,
                       isShown ? std::optional<QUuid>(session.id) : m_workspace.chosenSessionID());
    if (saved.ok())
        m_workspace.reloadSessionList();
    if (isShown)
        m_workspace.showStatus(QStringLiteral("デフォルトセッションを表示しています"), ApplicationStatusKind::result);
    else
        m_workspace.showStatus(QStringLiteral("デフォルトセッションを表示できません"), ApplicationStatusKind::action);
    if (!saved.ok())
        m_workspace.showErrorBanner(QStringLiteral("デフォルトセッションを保存できません: ")
                                        + saved.error().errorDescription());
}

} // namespace voxlane

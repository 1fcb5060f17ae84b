// Bringing the window back at launch: the account from the keychain, the account's last session
// (or a default one), the device list, the language list and the configuration.

#include "MainViewModel.h"

#include "LatestRequest.h"
#include "StoreOwner.h"

#include "AudioSourceListingUpdate.h"
#include "LiveResultsRoom.h"

#include "backend/AccountKeychainStore.h"
#include "backend/TranslationLanguageCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"
#include "model/ClockTimer.h"
#include "model/StoredJson.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace voxlane {

namespace {

const QString kDefaultSessionTitle = QStringLiteral("デフォルト");

} // namespace

void MainViewModel::loadSessions(std::function<void()> opened)
{
    if (!m_account->currentAccountID()) {
        if (opened)
            opened();
        return;
    }
    readInitialSession(std::nullopt, std::nullopt, std::nullopt, std::move(opened));
}

void MainViewModel::loadSessions(const SessionListing &listing, std::function<void()> opened)
{
    if (!m_account->currentAccountID()) {
        if (opened)
            opened();
        return;
    }
    applySessionListing(listing);
    // A list still being read may be older than this one: it is read again.
    if (isReloadingSessionSummaries())
        reloadSessionSummaries();
    readInitialSession(listing, std::nullopt, std::nullopt, std::move(opened));
}

void MainViewModel::readInitialSession(const std::optional<SessionListing> &listing,
                                       const std::optional<QList<QUuid>> &candidates,
                                       const std::optional<QString> &latestError, std::function<void()> opened)
{
    const quint64 request = LatestRequest::next(m_initialSessionRequest).number;
    const quint64 selection = m_selectSessionRequest;
    const std::optional<QUuid> shownBefore = m_activeSession ? std::optional(m_activeSession->id) : std::nullopt;
    ++m_initialSessionOpenings;
    SessionStore *store = m_services.store.get();
    // On the store's owner, after what was asked of the store before.
    runOnStoreOwner(
        transcriptPersistenceWriter(),
        [this, store, request, selection, shownBefore, listing, candidates, latestError,
         accountID = *m_account->currentAccountID(), latestRead = &m_initialSessionRequest,
         latestSelection = &m_selectSessionRequest, opened = std::move(opened)]() mutable {
            const std::optional<QString> readForAccountID = store->accountID();
            InitialSessionRead read;
            read.latestError = latestError;
            read.selection = selection;
            read.shownBefore = shownBefore;
            // Overtaken before its turn (a later launch read, or a session picked meanwhile): it
            // reads nothing, and the main thread only ends the opening.
            if (LatestRequest::isOvertakenNow(request, *latestRead)
                || LatestRequest::isOvertakenNow(selection, *latestSelection)) {
                QMetaObject::invokeMethod(
                    this, [this, opened = std::move(opened)] { endInitialSessionOpening(opened); },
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
                    if (!LatestRequest{request, readForAccountID}.isLatestFor(m_initialSessionRequest, m_account->currentAccountID()))
                        return endInitialSessionOpening(opened);
                    showInitialSession(request, isListingShown, read, std::move(opened));
                },
                Qt::QueuedConnection);
        });
}

bool MainViewModel::isInitialSessionOvertaken(quint64 request, const InitialSessionRead &read) const
{
    // A later read, a sign-out, or another session chosen or shown meanwhile.
    const std::optional<QUuid> shown = m_activeSession ? std::optional(m_activeSession->id) : std::nullopt;
    return !LatestRequest{request, std::nullopt}.isLatest(m_initialSessionRequest) || !m_account->currentAccountID() || m_selectSessionRequest != read.selection
        || shown != read.shownBefore;
}

void MainViewModel::showInitialSession(quint64 request, bool isListingShown, const InitialSessionRead &read,
                                       std::function<void()> opened)
{
    // Overtaken by a later read, or left by a sign-out.
    if (!LatestRequest{request, std::nullopt}.isLatest(m_initialSessionRequest) || !m_account->currentAccountID())
        return endInitialSessionOpening(opened);
    if (!isListingShown) {
        applySessionListing(read.listing);
        if (isReloadingSessionSummaries())
            reloadSessionSummaries();
    }
    if (isInitialSessionOvertaken(request, read))
        return endInitialSessionOpening(opened);
    if (!read.loaded) {
        QPointer<MainViewModel> self(this);
        auto openDefault = [self, request, read, opened = std::move(opened)] {
            if (!self)
                return;
            if (self->isInitialSessionOvertaken(request, read))
                return self->endInitialSessionOpening(opened);
            self->openDefaultSession(request, read, [self, opened] {
                if (self)
                    self->endInitialSessionOpening(opened);
            });
        };
        // A first launch's default session takes the microphone the launch's look at the sources
        // finds, whichever of the two answers first.
        if (m_isReadingLaunchSources)
            return m_afterLaunchSources.push_back(std::move(openDefault));
        return openDefault();
    }
    QPointer<MainViewModel> self(this);
    const auto show = [self, request, read, opened](const VoxlaneSession &written, const SessionStoreStatus &remembered) {
        if (!self)
            return;
        if (self->isInitialSessionOvertaken(request, read))
            return self->endInitialSessionOpening(opened);
        // A live run of this program in the session: its running copy is what is shown.
        const auto context = self->m_liveRecognition->run(written.id);
        const VoxlaneSession shown = context ? context->session : written;
        if (remembered.ok())
            self->activateSession(shown, read.listing);
        if (!self->m_activeSession || self->m_activeSession->id != shown.id) {
            // Read but not shown (its choice could not be remembered): the next one is tried.
            self->readInitialSession(read.listing, read.remaining,
                                     SessionStoreError::accountAccessDenied().errorDescription(), opened);
            return self->endInitialSessionOpening({});
        }
        // Closing interrupted work may have changed what its row says.
        if (!read.listing.summaries.contains(makeSessionSummary(shown)))
            self->upsertSessionSummary(shown);
        self->setStatus(QStringLiteral("保存済みセッションを表示しています"), ApplicationStatusKind::result);
        self->endInitialSessionOpening(opened);
    };
    // Remembered for the account (an archived session is not shown, so not remembered either), and
    // work of an earlier run still marked as running closed on disk first (a live run's usage
    // journalled once), on the edit writer's thread, as when a session is chosen.
    openReadSessionLater(*read.loaded, closesInterruptedStateOnOpening(*read.loaded),
                         !read.listing.archivedIDs.contains(read.loaded->id), show);
}

void MainViewModel::endInitialSessionOpening(const std::function<void()> &opened)
{
    --m_initialSessionOpenings;
    if (opened)
        opened();
    settleLaunchStoreOpening();
}

void MainViewModel::openDefaultSession(quint64 request, const InitialSessionRead &read, std::function<void()> done)
{
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.ownerAccountID = m_account->currentAccountID();
    session.title = kDefaultSessionTitle;
    session.sessionRole = VoxlaneSessionRole::source;
    session.createdAt = m_services.clock->now();
    session.updatedAt = m_services.clock->now();
    session.inputs = m_sessionInputs->inputs();
    // Its microphone input takes the microphone the system offers, as a new live session does
    // (the inputs shown before may have been reset by the account's restore after the device list came).
    for (InputConfiguration &input : session.inputs) {
        if (input.kind == InputKind::device && !input.sourceID && !m_sessionInputs->inputDevices().isEmpty())
            input.sourceID = m_sessionInputs->inputDevices().first().uid;
    }
    session.sessionType = VoxlaneSessionType::live;
    session.state = VoxlaneSessionState::ready;
    QPointer<MainViewModel> self(this);
    // The answer needs what decides whether it was overtaken and the error to show, not the list:
    // a list kept here would share the shown one, and the new row would copy it whole.
    InitialSessionRead overtakenCheck;
    overtakenCheck.latestError = read.latestError;
    overtakenCheck.selection = read.selection;
    overtakenCheck.shownBefore = read.shownBefore;
    saveAndRememberLater(
        session,
        [self, request, read = std::move(overtakenCheck), session, done = std::move(done)](
            const SessionStoreStatus &saved, const SessionStoreStatus &remembered) {
            if (!self)
                return;
            if (self->isInitialSessionOvertaken(request, read)) {
                // Another session was chosen meanwhile: this one is only listed.
                if (saved.ok() && self->m_account->currentAccountID() == session.ownerAccountID)
                    self->reloadSessionSummaries();
            } else {
                self->showDefaultSession(session, read.latestError, saved, remembered);
            }
            done();
        });
}

void MainViewModel::showDefaultSession(const VoxlaneSession &session, const std::optional<QString> &latestError,
                                       const SessionStoreStatus &saved, const SessionStoreStatus &remembered)
{
    activateRememberedSession(session, remembered);
    const bool isShown = m_activeSession && m_activeSession->id == session.id;

    // The banner about the sessions that could not be opened goes where the user looks: on the
    // default session once it is shown.
    if (latestError)
        setErrorBanner(QStringLiteral("セッションを読み込めません: ") + *latestError,
                       isShown ? std::optional<QUuid>(session.id) : m_selectedSessionID);
    if (saved.ok())
        reloadSessionSummaries();
    if (isShown)
        setStatus(QStringLiteral("デフォルトセッションを表示しています"), ApplicationStatusKind::result);
    else
        setStatus(QStringLiteral("デフォルトセッションを表示できません"), ApplicationStatusKind::action);
    if (!saved.ok())
        setErrorBannerOnSelectedSession(QStringLiteral("デフォルトセッションを保存できません: ")
                                        + saved.error().errorDescription());
}

void MainViewModel::applyRestoredAccountDictionary(const QString &accountID)
{
    const UserDictionaryStoreResult switched = m_services.userDictionaryStore->switchAccount(accountID, true);
    if (!switched.ok())
        return;
    m_wordDictionaries->applyUserDictionaryToRecognition(switched.value());
    m_wordDictionaries->setUserDictionarySyncStatus(m_services.userDictionaryStore->pendingMutations().isEmpty()
        ? UserDictionarySyncStatus::localOnly()
        : UserDictionarySyncStatus::pending());
}

} // namespace voxlane

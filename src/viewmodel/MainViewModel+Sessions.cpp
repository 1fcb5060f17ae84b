// Opening and activating sessions: the session on screen and what is shown of it.

#include "MainViewModel.h"

#include "LatestRequest.h"
#include "StoreOwner.h"

#include "InputDefaults.h"
#include "InterruptedRunRecovery.h"
#include "LiveResultsRoom.h"

#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "model/SortOrders.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace voxlane {

namespace {

// Whether the session still marks work as running (an import, a recognition, a translation being
// made): what closing its interrupted state would change.
bool hasInterruptedState(const VoxlaneSession &session)
{
    if (session.state == VoxlaneSessionState::importing || session.state == VoxlaneSessionState::recognizing)
        return true;
    if (session.translationMetadata
        && (session.translationMetadata->generationState == TranslationGenerationState::generating
            || session.translationMetadata->generationState == TranslationGenerationState::updating))
        return true;
    return std::any_of(session.recognitionRuns.cbegin(), session.recognitionRuns.cend(), [](const RecognitionRun &run) {
        return run.state == RecognitionRunState::running || run.state == RecognitionRunState::queued;
    });
}

// A list of at least this many utterances let go by the window is destroyed in slices.
constexpr qsizetype kReleasedInSlicesFrom = 2000;
constexpr qsizetype kReleasedPerSlice = 1000;

// Destroys a slice of the list's utterances, the last ones, and the rest at later turns of the
// event loop (a zero timer each: what waits for the loop runs in between). A list someone else
// holds too is only let go.
void releaseSlice(QObject *context, QList<TranscriptItem> items)
{
    if (!items.isDetached())
        return;
    items.resize(std::max<qsizetype>(0, items.size() - kReleasedPerSlice));
    if (items.isEmpty())
        return;
    QTimer::singleShot(0, context, [context, items = std::move(items)]() mutable { releaseSlice(context, std::move(items)); });
}

// The utterances of a session the window no longer shows: their last holder on this thread, they
// are destroyed a slice at a time once this turn of the event loop is over (the window's other
// holders let go of them meanwhile). Destroying 40,000 utterances at once held up archiving,
// deleting or leaving a long session for a fifth of a second.
void releaseInSlices(QObject *context, QList<TranscriptItem> items)
{
    if (items.size() < kReleasedInSlicesFrom)
        return;
    QTimer::singleShot(0, context, [context, items = std::move(items)]() mutable { releaseSlice(context, std::move(items)); });
}

} // namespace

QList<TranscriptItem> MainViewModel::sortedTranscripts() const
{
    const VoxlaneSessionType type = m_activeSession ? m_activeSession->sessionType : VoxlaneSessionType::live;
    return m_transcriptSortCache.sortedItems(m_transcripts, type);
}

TranscriptIDFingerprint MainViewModel::sortedTranscriptIDs() const
{
    const VoxlaneSessionType type = m_activeSession ? m_activeSession->sessionType : VoxlaneSessionType::live;
    return m_transcriptSortCache.sortedIDs(m_transcripts, type);
}

void MainViewModel::setActiveSession(std::optional<VoxlaneSession> session)
{
    QList<TranscriptItem> shownBefore = m_activeSession ? m_activeSession->transcripts : QList<TranscriptItem>();
    m_activeSession = std::move(session);
    if (!m_activeSession || shownBefore.constData() != m_activeSession->transcripts.constData())
        releaseInSlices(this, std::move(shownBefore));
    // The MCP bridge re-encodes the active session when this changes: one step per change of the
    // session, whoever makes it, and nothing else counts (wraps at 2^64).
    m_mcpBridge->countContentChange();
    emit activeSessionChanged();
}

void MainViewModel::setTranscripts(QList<TranscriptItem> transcripts, TranscriptChange change)
{
    QList<TranscriptItem> shownBefore = std::exchange(m_transcripts, std::move(transcripts));
    if (shownBefore.constData() != m_transcripts.constData())
        releaseInSlices(this, std::move(shownBefore));
    const VoxlaneSessionType type = m_activeSession ? m_activeSession->sessionType : VoxlaneSessionType::live;
    m_transcriptSortCache.apply(change, m_transcripts, type);
    m_transcriptChanges.record(std::move(change));
    emit transcriptsChanged();
}

void MainViewModel::setSelectedSessionID(const std::optional<QUuid> &sessionID)
{
    if (m_selectedSessionID == sessionID)
        return;
    m_selectedSessionID = sessionID;
    emit selectedSessionIDChanged();
}

void MainViewModel::setRecognitionStatusText(const QString &text)
{
    if (m_recognitionStatusText == text)
        return;
    m_recognitionStatusText = text;
    emit recognitionStatusTextChanged();
}

QUuid MainViewModel::audioOwnerSessionID(const VoxlaneSession &session) const
{
    if (session.subtitleMetadata)
        return session.subtitleMetadata->artifactOwnerSessionID;
    if (session.translationMetadata)
        return session.translationMetadata->artifactOwnerSessionID;
    return session.id;
}

void MainViewModel::selectSession(const std::optional<QUuid> &sessionID, std::function<void()> opened)
{
    if (!canModifySessions() || !sessionID) {
        if (opened)
            QMetaObject::invokeMethod(this, std::move(opened), Qt::QueuedConnection);
        return;
    }
    m_playback->stopPlayback();
    const quint64 request = LatestRequest::next(m_selectSessionRequest).number;
    // An earlier selection still being read is overtaken: its waiters learn that it ended.
    QList<std::function<void()>> overtaken = std::exchange(m_sessionOpeningWaiters, {});
    for (auto &waiter : overtaken)
        QMetaObject::invokeMethod(this, std::move(waiter), Qt::QueuedConnection);
    if (opened)
        m_sessionOpeningWaiters.append(std::move(opened));
    if (m_openingSessionID != sessionID) {
        m_openingSessionID = sessionID;
        emit sessionOpeningChanged();
    }
    // An edit save of this session still waiting or being written reaches the file first, so that
    // the file read holds the edits (the edit writer would otherwise write them under the session
    // reopened). The writer does it now on its thread; the session is read once it is done,
    // unless another selection came meanwhile.
    if (transcriptPersistenceWriter().isSavingSession(*sessionID)) {
        QPointer<MainViewModel> self(this);
        transcriptPersistenceWriter().whenSessionSaved(*sessionID, [self, id = *sessionID, request] {
            if (self && self->m_selectSessionRequest == request)
                self->readSelectedSession(id, request);
        });
        return;
    }
    readSelectedSession(*sessionID, request);
}

void MainViewModel::readSelectedSession(const QUuid &sessionID, quint64 request)
{
    // The file is read and decoded (a second for a day-long meeting) and the sidebar's list read
    // again (a file status per session) on the store's owner, after what was asked of the store
    // before; the choice is remembered on the edit writer once this thread has the result and the
    // selection is still the latest (an overtaken one's result is dropped).
    SessionStore *store = m_services.store.get();
    // A selection overtaken before its turn reads nothing: the later one takes its place.
    runOnStoreOwner(transcriptPersistenceWriter(), [this, store, sessionID, request, latest = &m_selectSessionRequest] {
        if (LatestRequest::isOvertakenNow(request, *latest))
            return;
        // loadSession reads the file and checks access under the store's lock.
        SessionStoreResult<VoxlaneSession> loaded = store->loadSession(sessionID);
        SessionListing listing;
        std::optional<CheckedTranscriptOrder> inOrder;
        if (loaded.ok()) {
            leaveRoomForLiveResults(loaded.value());
            listing = store->listSessions();
            // Whether its utterances are in display order too, which the window would otherwise
            // find out on its own thread when it shows them.
            inOrder = CheckedTranscriptOrder::ifInOrder(loaded.value().transcripts, loaded.value().sessionType);
        }
        QMetaObject::invokeMethod(
            this,
            [this, request, sessionID, loaded = std::move(loaded), listing = std::move(listing),
             inOrder = std::move(inOrder)]() mutable {
                // Taken by the sort cache only if this very list is what the opening shows next.
                if (inOrder && LatestRequest{request, std::nullopt}.isLatest(m_selectSessionRequest))
                    m_transcriptSortCache.checked = std::move(inOrder);
                showReadSession(request, sessionID, loaded, listing);
            },
            Qt::QueuedConnection);
    });
}

bool MainViewModel::closesInterruptedStateOnOpening(const VoxlaneSession &read) const
{
    return !m_liveRecognition->runs().contains(read.id) && !m_mediaRecognition->isRecognizing(read.id)
        && !m_translation->translatingSessionIDs().contains(read.id) && hasInterruptedState(read);
}

void MainViewModel::showReadSession(quint64 request, const QUuid &sessionID,
                                    const SessionStoreResult<VoxlaneSession> &loaded, const SessionListing &listing)
{
    if (!LatestRequest{request, std::nullopt}.isLatest(m_selectSessionRequest))
        return;
    if (!canModifySessions() || !loaded.ok()) {
        m_transcriptSortCache.checked.reset();
        endSessionOpening();
        if (!loaded.ok() && canModifySessions())
            setErrorBannerOnSelectedSession(loaded.error().errorDescription());
        return;
    }
    // The choice is remembered (an archived session is not shown, so not remembered either), and
    // work of an earlier run still marked as running closed on disk before the session is shown
    // (so that what is shown as saved is on disk); the opening goes on until then.
    QPointer<MainViewModel> self(this);
    openReadSessionLater(
        loaded.value(), closesInterruptedStateOnOpening(loaded.value()), !listing.archivedIDs.contains(sessionID),
        [self, request, sessionID, listing](const VoxlaneSession &opened, const SessionStoreStatus &remembered) {
            if (!self || !LatestRequest{request, std::nullopt}.isLatest(self->m_selectSessionRequest))
                return;
            if (!remembered.ok()) {
                // A choice that cannot be remembered is not shown, as a session that cannot be read.
                self->m_transcriptSortCache.checked.reset();
                self->endSessionOpening();
                if (self->canModifySessions())
                    self->setErrorBannerOnSelectedSession(remembered.error().errorDescription());
                return;
            }
            // A live run of this program in the session: its running copy is what is shown.
            if (const auto context = self->m_liveRecognition->run(sessionID))
                return self->showOpenedSession(sessionID, context->session, listing);
            self->showOpenedSession(sessionID, opened, listing);
        });
}

void MainViewModel::showOpenedSession(const QUuid &sessionID, const VoxlaneSession &shown, const SessionListing &listing)
{
    endSessionOpening();
    if (!canModifySessions())
        return;
    // What activateSession does, with the listing read and the choice remembered on the worker.
    if (isShowableSession(shown, listing)) {
        m_playback->stopPlayback();
        applySessionListing(listing);
        showActivatedSession(shown);
    }
    // The read list's order found on the worker is held no longer than the opening.
    m_transcriptSortCache.checked.reset();
    if (m_selectedSessionID != sessionID) {
        // The session could not be made the shown one (another account's, archived, or its choice
        // could not be remembered); whatever was shown stays, and so does the status line.
        return;
    }
    if (isSessionRecognizing(sessionID))
        setStatus(QStringLiteral("このセッションで音声認識を実行しています"), ApplicationStatusKind::processing);
    else
        setStatus(QStringLiteral("保存済みセッションを表示しています"), ApplicationStatusKind::result);
}

void MainViewModel::endSessionOpening()
{
    QList<std::function<void()>> waiters = std::exchange(m_sessionOpeningWaiters, {});
    for (auto &waiter : waiters)
        QMetaObject::invokeMethod(this, std::move(waiter), Qt::QueuedConnection);
    if (m_openingSessionID) {
        m_openingSessionID.reset();
        emit sessionOpeningChanged();
    }
}

std::optional<SettlementJournal> MainViewModel::settlementJournalFor(const QUuid &sessionID) const
{
    if (m_translation->translatingSessionIDs().contains(sessionID))
        return std::nullopt;
    return settlementJournal();
}

SettlementJournal MainViewModel::settlementJournal() const
{
    CreditService &service = *m_services.creditService;
    return SettlementJournal{&service.completionJournal(), backendServerText(service.baseURL()), m_account->currentAccountID()};
}

void MainViewModel::openReadSessionLater(
    const VoxlaneSession &session, bool closes, bool remembers,
    std::function<void(const VoxlaneSession &shown, const SessionStoreStatus &remembered)> done)
{
    // Closed on the edit writer's thread: a live run that ended with the program still holds its
    // reservation, and its settlement is journalled there before the closed run is written.
    const SettlementJournal journal = settlementJournal();
    SessionStore *store = m_services.store.get();
    // Remembered there too, after the choices handed over before: a choice remembered on a thread
    // of its own could land after a later one.
    const std::optional<QString> accountID = m_account->currentAccountID();
    struct Outcome {
        std::optional<VoxlaneSession> written;
        SessionStoreStatus remembered = storeSuccess();
    };
    auto outcome = std::make_shared<Outcome>();
    if (remembers)
        ++m_openingChoicesBeingRemembered;
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        session.id,
        [store, session, closes, remembers, journal, accountID,
         outcome](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            SessionStoreStatus status = storeSuccess();
            if (closes) {
                // A document handed over since the read is the newer one: it is what is written and
                // shown. Else what is on disk now: the file may have been written since the read
                // (the recovery lists recovered recordings and closes the run in a turn of its
                // own), and closing the copy read before would write over that and journal the run
                // again.
                VoxlaneSession current = waiting ? *waiting : session;
                if (!waiting) {
                    if (SessionStoreResult<VoxlaneSession> reread = store->loadSession(session.id); reread.ok())
                        current = std::move(reread).value();
                }
                SessionStoreResult<VoxlaneSession> saved =
                    InterruptedRunRecovery::closeInterruptedState(current, *store, journal);
                if (!saved.ok()) {
                    status = saved.error();
                } else {
                    outcome->written = std::move(saved).value();
                    // Nothing to close in the waiting document: it is written as it is.
                    if (waiting && *outcome->written == *waiting)
                        status = store->save(*waiting);
                }
            } else if (waiting) {
                status = store->save(*waiting);
                if (status.ok())
                    outcome->written = *waiting;
            }
            // The store reads the file again to check it.
            if (remembers) {
                outcome->remembered = accountID ? store->setCurrentSessionID(session.id, *accountID)
                                                : SessionStoreStatus(SessionStoreError::accountAccessDenied());
            }
            return status;
        },
        [self, session, closes, remembers, outcome, done = std::move(done)](const SessionStoreStatus &saved) {
            if (!self)
                return;
            if (remembers)
                --self->m_openingChoicesBeingRemembered;
            if (!saved.ok() && closes) {
                // Shown on the session being opened, which is the one it concerns.
                self->setErrorBanner(QStringLiteral("中断状態を保存できません: ") + saved.error().errorDescription(),
                                     session.id);
            }
            done(outcome->written.value_or(session), outcome->remembered);
        });
}

bool MainViewModel::isShowableSession(const VoxlaneSession &session, const SessionListing &listing) const
{
    return m_account->currentAccountID() && m_services.store->isAccessible(session) && !listing.archivedIDs.contains(session.id);
}

void MainViewModel::rememberShownSessionLater(const QUuid &sessionID)
{
    // The store reads the session's file to check it: on the edit writer's thread, after the
    // session's writes handed over before (a session just created is on disk by then).
    SessionStore *store = m_services.store.get();
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        sessionID,
        [store, sessionID, accountID = *m_account->currentAccountID()](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                if (const SessionStoreStatus saved = store->save(*waiting); !saved.ok())
                    return saved;
            }
            return store->setCurrentSessionID(sessionID, accountID);
        },
        [self, accountID = m_account->currentAccountID()](const SessionStoreStatus &remembered) {
            if (self && !remembered.ok() && self->m_account->currentAccountID() == accountID)
                self->setErrorBannerOnSelectedSession(remembered.error().errorDescription());
        });
}

bool MainViewModel::mayActivateSession(const VoxlaneSession &session) const
{
    if (!m_account->currentAccountID() || !m_services.store->isAccessible(session))
        return false;
    // Checked against the list shown (an archived session is not shown).
    return std::none_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(),
                        [&](const SessionSummary &row) { return row.id == session.id; });
}

void MainViewModel::showActivatedSessionListed(const VoxlaneSession &session)
{
    // Its row is shown at once and the store's list is read again on its worker.
    m_playback->stopPlayback();
    upsertSessionSummary(session);
    reloadSessionSummaries();
    showActivatedSession(session);
}

void MainViewModel::activateSession(const VoxlaneSession &session)
{
    if (!mayActivateSession(session))
        return;
    showActivatedSessionListed(session);
    // Remembered for the account off this thread; a banner says so when it cannot be.
    rememberShownSessionLater(session.id);
}

void MainViewModel::activateRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered)
{
    if (!mayActivateSession(session))
        return;
    // A choice that cannot be remembered is not shown, as a session that cannot be read.
    if (!remembered.ok()) {
        setErrorBannerOnSelectedSession(remembered.error().errorDescription());
        return;
    }
    showActivatedSessionListed(session);
    // A session being opened meanwhile may have its choice remembered after this one's (it is
    // not shown now): this one is remembered again, after it.
    if (m_openingChoicesBeingRemembered > 0)
        rememberShownSessionLater(session.id);
}

void MainViewModel::saveAndRememberLater(
    const VoxlaneSession &session,
    std::function<void(const SessionStoreStatus &saved, const SessionStoreStatus &remembered)> done)
{
    SessionStore *store = m_services.store.get();
    auto remembered = std::make_shared<SessionStoreStatus>(storeSuccess());
    transcriptPersistenceWriter().saveLater(
        session.id,
        [store, session, remembered, accountID = m_account->currentAccountID()](const std::optional<VoxlaneSession> &) {
            const SessionStoreStatus saved = store->save(session);
            if (!saved.ok())
                *remembered = saved;
            else if (accountID)
                *remembered = store->setCurrentSessionID(session.id, *accountID);
            else
                *remembered = SessionStoreError::accountAccessDenied();
            return saved;
        },
        [remembered, done = std::move(done)](const SessionStoreStatus &saved) { done(saved, *remembered); });
}

void MainViewModel::activateSession(const VoxlaneSession &session, const SessionListing &shown)
{
    // Remembered for the account where it was read.
    if (!isShowableSession(session, shown))
        return;
    m_playback->stopPlayback();
    showActivatedSession(session);
}

void MainViewModel::showActivatedSession(const VoxlaneSession &session)
{
    // A session shown by other means (a new one, an import) overtakes a selection still being read.
    if (m_openingSessionID) {
        LatestRequest::next(m_selectSessionRequest);
        endSessionOpening();
    }
    setActiveSession(session);
    m_sessionInputs->showInputs(session.sessionType == VoxlaneSessionType::live
                                    ? normalizedInputConfigurations(session.inputs)
                                    : session.inputs);
    setTranscripts(session.transcripts);
    // Announced after the session's inputs and transcript, so that what reacts to a new selected
    // session finds that session's utterances.
    setSelectedSessionID(session.id);

    if (const auto context = m_liveRecognition->run(session.id)) {
        m_interimText = context->interimText;
        m_sessionWaveforms->showLevels(context->waveforms);
    } else {
        m_interimText.clear();
        m_sessionWaveforms->showLevels({});
    }
    emit interimTextChanged();

    if (session.sessionType == VoxlaneSessionType::media) {
        m_playback->tearDownLiveTimelinePlayback();
        m_sessionWaveforms->clearLiveStrips();
        m_playback->openMediaPlayer(session);
        m_sessionWaveforms->clearMediaWaveform();
        m_sessionWaveforms->readMediaWaveform(session);
        m_usageBalance->refreshCreditBalance();
        refreshRecognizingState();
        if (m_isRecognizing)
            setRecognitionStatusText(QStringLiteral("ファイル認識をバックグラウンドで実行中…"));
        else if (!session.transcripts.isEmpty())
            setRecognitionStatusText(QStringLiteral("認識結果を確認・編集できます"));
        else
            setRecognitionStatusText(QStringLiteral("内容を確認して「文字起こしを開始」を押してください"));
    } else {
        m_playback->tearDownMediaPlayback();
        m_sessionWaveforms->clearMediaWaveform();
        m_sessionWaveforms->rebuildLiveStrips(session); // and, once laid out, the stored live levels
        m_playback->scheduleLiveTimelineConfiguration(session);
        refreshRecognizingState();
        if (m_isRecognizing)
            setRecognitionStatusText(liveRecognitionStateText());
        else if (!m_sessionInputs->usableInputs().isEmpty())
            setRecognitionStatusText(QStringLiteral("「文字起こしを開始」を押してください"));
        else
            setRecognitionStatusText(QStringLiteral("入力元を選び「文字起こしを開始」を押してください"));
    }
}

QString MainViewModel::liveRecognitionStateText() const
{
    if (!m_activeSession)
        return QStringLiteral("リアルタイム音声認識中");
    const auto [capturing, failed] = m_liveRecognition->inputStatus(m_activeSession->id);
    const QSet<QUuid> stopped = QSet<QUuid>(capturing).intersect(failed);
    if (stopped.isEmpty())
        return QStringLiteral("リアルタイム音声認識中");
    if (stopped.size() == capturing.size())
        return QStringLiteral("音声認識停止・録音継続中");
    return QStringLiteral("一部の音声認識停止・録音継続中");
}

} // namespace voxlane

// Settling the usage time of a finished live run through the settlement journal, and the loop
// that sends the journal's entries of the signed-in account again until the backend accepts them.

#include "MainViewModel.h"

#include "CreditAccessTokenProvider.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"

#include <QTimer>

namespace voxlane {

namespace {

// Settles the consumed time of a finished live run with the credit backend and keeps unsent
// settlements moving. A run's settlement is registered as a task, goes out through the credit
// service or through an entry recorded in the journal here, and its task is removed once the
// outcome is known, which releases callers waiting for the last one. Separately, a single-shot
// timer starts rounds that send the signed-in account's journal entries, skipping reservations a
// task still holds. The timer is armed again when a round ends, so rounds do not overlap and the
// interval counts from the end of the previous one.
constexpr std::chrono::seconds kRecoveryInterval{30};

} // namespace

void MainViewModel::completeCreditUsage(LiveRecognitionContext &context, bool cancelled, qint64 consumedMilliseconds)
{
    // These two steps come before the check below, so they also happen for a run that has no
    // reservation to settle.
    stopCreditHeartbeat(context);
    syncLiveCreditRemaining(context);
    if (!context.reservationID || !context.creditAccessToken)
        return;

    const QUuid sessionID = context.sessionID;
    const QString reservationID = *context.reservationID;
    const QString accessToken = *context.creditAccessToken;
    const QUuid taskID = QUuid::createUuid();
    // Registered before anything is sent, so that a recovery round leaves this reservation alone
    // and waiters hold back. From here on every outcome has to reach finish, or the task stays and
    // the waiters never run.
    m_creditCompletionTasks.insert(taskID, {sessionID, reservationID});

    QPointer<MainViewModel> self(this);
    // Handles the outcome for all paths below. The task is removed last, so waiters run after the
    // balance has been told of the result.
    const auto finish = [self, taskID](const AccountFlowResult<std::monostate> &result) {
        if (!self)
            return;
        if (result.ok()) {
            self->m_usageBalance->refreshCreditBalance();
        } else {
            self->m_usageBalance->setCreditBalanceError(result.errorDescription());
        }
        self->finishCreditCompletion(taskID);
    };
    const CreditService::AccessTokenProvider provider = creditAccessTokenProvider(self);

    CreditService &service = *m_services.creditService;
    // The owner named by the token decides the path: with one, the service journals and sends by
    // itself; without one, the steps further down do both separately.
    if (CreditService::tokenOwnerID(accessToken).ok()) {
        // Journalled within the call, before anything is sent.
        service.completeReservation(accessToken, reservationID, consumedMilliseconds, cancelled, provider,
                                    [finish](CreditResult<std::monostate> result) {
                                        finish(result.ok() ? AccountFlowResult<std::monostate>(std::monostate())
                                                           : accountFlowFailure<std::monostate>(result));
                                    });
        return;
    }
    // The reservation's token names no account, so the client cannot journal the settlement: it
    // is journalled under the signed-in account, and sent with a current token of that account.
    if (!m_currentAccountID) {
        // Delivered from the event loop, so the task does not finish inside this call. The timer
        // is bound to this object and is dropped with it.
        QTimer::singleShot(0, this, [finish] {
            finish(AccountFlowError{ViewModelError::authenticationUnavailable()});
        });
        return;
    }
    // Recorded before a token is requested: if the request or the sending fails, the entry is
    // there for a later recovery round.
    const CreditResult<PendingCreditCompletion> recorded = service.completionJournal().recordCompletion(
        backendServerText(service.baseURL()), *m_currentAccountID, reservationID, consumedMilliseconds, cancelled);
    if (!recorded.ok()) {
        const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(recorded);
        QTimer::singleShot(0, this, [finish, failure] { finish(failure); });
        return;
    }
    // Copied because the signed-in account can change while the token is fetched; the token's
    // owner is compared with the account the entry was recorded under.
    const QString accountID = *m_currentAccountID;
    validAccessToken([self, finish, accountID, entry = recorded.value()](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return finish(token.failure<std::monostate>());
        const CreditResult<QString> owner = CreditService::tokenOwnerID(token.value());
        if (!owner.ok() || owner.value() != accountID) {
            return finish(AccountFlowError{CreditServiceError::server(
                QStringLiteral("ACCOUNT_CHANGED"), QStringLiteral("元のアカウントで利用時間を再送してください。"))});
        }
        // A list of one entry: after it is sent, the call with the empty remainder reports success
        // to finish.
        self->sendCreditCompletions({entry}, token.value(), finish);
    });
}

void MainViewModel::finishCreditCompletion(const QUuid &taskID)
{
    m_creditCompletionTasks.remove(taskID);
    if (!m_creditCompletionTasks.isEmpty())
        return;
    // Moved out before the calls, so that a waiter which registers another waiter appends to the
    // member and not to the list being walked. With two tasks open, the end of the first returns
    // above and the end of the second runs the waiters.
    const auto waiters = std::move(m_creditCompletionWaiters);
    m_creditCompletionWaiters.clear();
    for (const auto &next : waiters)
        next();
}

void MainViewModel::whenCreditCompletionsFinish(std::function<void()> next)
{
    // With no task open, next runs inside this call; otherwise it runs later, from the end of the
    // last task. Callers must cope with both.
    if (m_creditCompletionTasks.isEmpty()) {
        next();
        return;
    }
    m_creditCompletionWaiters.append(std::move(next));
}

void MainViewModel::syncLiveCreditRemaining(const LiveRecognitionContext &context)
{
    // The remaining credit shown belongs to the active session, so a run that ends in another
    // session leaves it untouched.
    if (!m_activeSession || m_activeSession->id != context.sessionID)
        return;
    m_usageBalance->takeLiveCreditRemainingFromBalance();
}

// Sends one entry at a time by calling itself with the shortened list, and calls done once. With
// a, b and c, where b is refused for good, c is still sent and done gets success; if b fails in
// another way, c is not sent and done gets that failure.
void MainViewModel::sendCreditCompletions(QList<PendingCreditCompletion> entries, QString accessToken,
                                          std::function<void(AccountFlowResult<std::monostate>)> done)
{
    if (entries.isEmpty()) {
        done(std::monostate());
        return;
    }
    const PendingCreditCompletion entry = entries.takeFirst();
    QPointer<MainViewModel> self(this);
    m_services.creditService->sendJournalledCompletion(
        entry, accessToken, [self, entries, accessToken, done](CreditResult<std::monostate> sent) {
            if (!self)
                return;
            // An entry the backend refused for good has left the journal: the others go on.
            if (!sent.ok() && !(sent.error().clientError() && sent.error().clientError()->isRefusedForGood()))
                return done(accountFlowFailure<std::monostate>(sent));
            self->sendCreditCompletions(entries, accessToken, done);
        });
}

void MainViewModel::watchSettlementJournal()
{
    // The journal sets aside a file it cannot read on whichever thread used it (the resend loop
    // here, a run's closing on the edit writer, an account's deletion on the account chain); the
    // notice comes here by queued call when it was another thread.
    connect(&m_services.creditService->completionJournal(), &CreditCompletionJournal::unreadableJournalSetAside, this,
            [this](const QString &movedToPath, const QString &) {
                const QString notice = CreditCompletionJournal::setAsideMessage(movedToPath);
                setErrorBannerOnSelectedSession(notice);
                // With no session shown yet (the launch's closing of interrupted runs), it moves to
                // the first session shown.
                if (!m_selectedSessionID)
                    m_waitingJournalNotice = notice;
            });
    connect(this, &MainViewModel::selectedSessionIDChanged, this, [this] {
        if (!m_waitingJournalNotice || !m_selectedSessionID)
            return;
        // Emptied while being read, so the notice moves to one session only and later selections
        // find nothing waiting.
        const QString notice = *std::exchange(m_waitingJournalNotice, std::nullopt);
        const auto unselected = m_sessionBanners.values.constFind(std::nullopt);
        // Removed only while it still shows this notice; another message set there since then
        // stays.
        if (unselected != m_sessionBanners.values.constEnd() && unselected->message == notice)
            removeSessionBanner(std::nullopt);
        setErrorBannerOnSelectedSession(notice);
    });
}

void MainViewModel::runCreditRecoveryLoop()
{
    // A second call changes nothing. The first round comes one interval after the first call, not
    // at once.
    if (m_creditRecoveryTimer)
        return;
    m_creditRecoveryTimer = m_services.clock->createTimer(this);
    m_creditRecoveryTimer->setSingleShot(true);
    connect(m_creditRecoveryTimer, &ClockTimer::timeout, this, [this] { runCreditRecoveryRound(); });
    scheduleCreditRecoveryRound();
}

void MainViewModel::scheduleCreditRecoveryRound()
{
    if (m_creditRecoveryTimer)
        m_creditRecoveryTimer->start(kRecoveryInterval);
}

void MainViewModel::reportCreditRecoveryFailure(const QString &description)
{
    m_usageBalance->setCreditBalanceError(QStringLiteral("利用時間を保存済みです。再送を待っています: ") + description);
}

void MainViewModel::runCreditRecoveryRound()
{
    // Signed out, the round only arms the timer again, so a later sign-in is picked up without
    // restarting the loop. Each exit of this method has to do the same, or the loop ends.
    if (!m_isAuthenticated || !m_currentAccountID) {
        scheduleCreditRecoveryRound();
        return;
    }
    const QString accountID = *m_currentAccountID;
    CreditService &service = *m_services.creditService;
    // Looked up by the same server text and account that completeCreditUsage records under; the
    // two must stay alike for its entries to be found.
    CreditResult<QList<PendingCreditCompletion>> pending =
        service.completionJournal().pendingCompletions(backendServerText(service.baseURL()), accountID);
    if (!pending.ok()) {
        reportCreditRecoveryFailure(pending.errorDescription());
        scheduleCreditRecoveryRound();
        return;
    }
    // A settlement that is still being sent is left to it.
    QSet<QString> inFlight;
    // With r1 and r2 pending and a task open for r1, only r2 is sent in this round.
    for (const CreditCompletionTask &task : std::as_const(m_creditCompletionTasks))
        inFlight.insert(task.reservationID);
    QList<PendingCreditCompletion> entries;
    for (const PendingCreditCompletion &entry : pending.value()) {
        if (!inFlight.contains(entry.reservationID))
            entries.append(entry);
    }
    // Checked before the token request, so a round with nothing to send asks for none.
    if (entries.isEmpty()) {
        scheduleCreditRecoveryRound();
        return;
    }

    QPointer<MainViewModel> self(this);
    validAccessToken([self, accountID, entries](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok()) {
            self->reportCreditRecoveryFailure(token.errorDescription());
            return self->scheduleCreditRecoveryRound();
        }
        // Only the account that recorded the entries sends them.
        const CreditResult<QString> owner = CreditService::tokenOwnerID(token.value());
        // The account can change during the token request, so both the current account and the
        // token's owner are compared with the one the entries were read for. A mismatch shows no
        // error and leaves the entries unsent.
        if (self->m_currentAccountID != accountID || !owner.ok() || owner.value() != accountID)
            return self->scheduleCreditRecoveryRound();
        self->sendCreditCompletions(entries, token.value(), [self](AccountFlowResult<std::monostate> sent) {
            if (!self)
                return;
            if (sent.ok())
                self->m_usageBalance->refreshCreditBalance();
            else
                self->reportCreditRecoveryFailure(sent.errorDescription());
            self->scheduleCreditRecoveryRound();
        });
    });
}

} // namespace voxlane

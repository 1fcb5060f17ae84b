// The usage time of file recognitions: the heartbeat that keeps a file recognition's reservation
// alive (every 60 s, ending the recognition when the backend refuses it for good), the settlement
// of the reservation when the recognition ends, and the cancellation of a reservation that no run
// took over.

#include "UsageSettlement.h"

#include "UsageAccount.h"
#include "UsageBalance.h"
#include "ViewModelError.h"
#include "ViewModelTask.h"

#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "model/Clock.h"

namespace voxlane {

namespace {

// Each file recognition gets its own heartbeat chain: sleep, check the account, get a token, send,
// then schedule the next round from the answer, so two requests of one chain never overlap. The
// task handle runs through every round, and each callback checks it before acting, which is how a
// cancelled chain stops even with an answer on its way. Starting a run stores its reservation,
// token and heartbeat under the session ID, and settling takes them out again. Settlements and
// cancellations share one path that picks the token, and each is bracketed by beginSettlement and
// finishSettlement.
constexpr std::chrono::seconds kMediaHeartbeatInterval{60};

// True for the same four codes that end a live run. An error without a code is not fatal, so the
// heartbeat goes on after it.
bool isFatalHeartbeatCode(const std::optional<QString> &code)
{
    return code
        && (*code == QStringLiteral("INSUFFICIENT_CREDIT") || *code == QStringLiteral("CORPORATE_LIMIT_REACHED")
            || *code == QStringLiteral("RESERVATION_CLOSED") || *code == QStringLiteral("RESERVATION_NOT_FOUND"));
}

} // namespace

// Nothing is sent at once: the first heartbeat, number 1, goes out 60 s after the start. The
// current account ID is fixed here and handed from round to round, so a later sign-in cannot take
// over the chain.
void UsageSettlement::startMediaRun(const QUuid &sessionID, const QString &reservationID)
{
    m_mediaReservationIDs.insert(sessionID, reservationID);
    // The token held now is kept for the settlement, which can then go out under the sign-in the
    // run started with even if that has changed since. Without one, a token left by an earlier run
    // of the session must go, or it would be used for this reservation.
    if (const std::optional<QString> accessToken = m_account.heldAccessToken())
        m_mediaAccessTokens.insert(sessionID, *accessToken);
    else
        m_mediaAccessTokens.remove(sessionID);

    // A second start for the same session ends the earlier chain first; otherwise both would keep
    // reporting, each for its own reservation.
    if (const TaskHandle old = m_mediaHeartbeats.take(sessionID))
        old->cancel();
    const TaskHandle task = makeTask();
    m_mediaHeartbeats.insert(sessionID, task);
    scheduleMediaHeartbeat(sessionID, reservationID, task, m_account.currentAccountID(), 1);
}

// One round's wait. Every way out of the chain calls finish() on the task, while going on passes
// the same task to the next round.
void UsageSettlement::scheduleMediaHeartbeat(const QUuid &sessionID, const QString &reservationID,
                                             const TaskHandle &task, const std::optional<QString> &accountID,
                                             qint64 sequence)
{
    if (task->isCancelled())
        return task->finish();
    // The sleep's timer belongs to `sleep`: deleting it on cancellation drops the wake.
    auto *sleep = new QObject(this);
    task->setCancelHandler([sleep, task] {
        delete sleep;
        task->finish();
    });
    QPointer<UsageSettlement> self(this);
    m_clock.singleShot(kMediaHeartbeatInterval, sleep, [self, sleep, sessionID, reservationID, task, accountID, sequence] {
        // Deleted later, not now, because this runs inside the timer call that belongs to `sleep`.
        // The cancel handler is replaced straight after, since the old one would delete `sleep` a
        // second time if the task were cancelled during the request.
        sleep->deleteLater();
        task->setCancelHandler([task] { task->finish(); });
        if (!self || task->isCancelled())
            return task->finish();
        // Another account signed in (or none): this reservation is not its business.
        if (self->m_account.currentAccountID() != accountID)
            return task->finish();
        self->sendMediaHeartbeat(sessionID, reservationID, task, accountID, sequence);
    });
}

// Both the token request and the heartbeat itself can fail, and both end in handleFailure. The
// chain goes on after a success and after a passing failure alike, always with the next number: if
// 3 fails, the next attempt 60 s later carries 4.
void UsageSettlement::sendMediaHeartbeat(const QUuid &sessionID, const QString &reservationID,
                                         const TaskHandle &task, const std::optional<QString> &accountID,
                                         qint64 sequence)
{
    QPointer<UsageSettlement> self(this);
    const auto handleFailure = [self, sessionID, reservationID, task, accountID,
                                sequence](const AccountFlowResult<std::monostate> &failure) {
        if (!self || task->isCancelled())
            return task->finish();
        self->m_balance.setCreditBalanceError(failure.errorDescription());
        const AccountFlowError *error = failure.ok() ? nullptr : failure.error().clientError();
        const CreditServiceError *credit = error ? error->creditError() : nullptr;
        // Only a server error with a fatal code ends the run; token failures and other errors just
        // show in the error line and are tried again.
        if (credit && credit->kind == CreditServiceError::Kind::Server && isFatalHeartbeatCode(credit->code)) {
            // Recorded before the signal, so a directly connected slot already finds the refusal.
            // The reservation stays stored, so settleMediaRun can still settle it.
            self->m_refusedMediaRuns.insert(sessionID);
            task->finish();
            emit self->mediaRunRefused(sessionID);
            return;
        }
        self->scheduleMediaHeartbeat(sessionID, reservationID, task, accountID, sequence + 1);
    };
    m_account.validAccessToken([self, sessionID, reservationID, task, accountID, sequence,
                                handleFailure](AccountFlowResult<QString> token) {
        if (!self || task->isCancelled())
            return task->finish();
        if (!token.ok())
            return handleFailure(token.failure<std::monostate>());
        CreditService &service = self->m_service;
        // The consumed time is reported as 0 in every heartbeat; the actual figure goes to the
        // backend with the settlement.
        service.send<EmptyCreditResponse>(
            service.makeHeartbeatRequest(reservationID, HeartbeatRequest{sequence, 0}, token.value()),
            [self, sessionID, reservationID, task, accountID, sequence,
             handleFailure](CreditResult<EmptyCreditResponse> result) {
                if (!self || task->isCancelled())
                    return task->finish();
                if (!result.ok())
                    return handleFailure(accountFlowFailure<std::monostate>(result));
                // A success clears the error an earlier failed round left.
                self->m_balance.setCreditBalanceError(std::nullopt);
                self->scheduleMediaHeartbeat(sessionID, reservationID, task, accountID, sequence + 1);
            });
    });
}

// Taking the reservation out of the map makes this a one-time step: a second call for the same
// session finds none and returns without a signal.
void UsageSettlement::settleMediaRun(const QUuid &sessionID, Settlement settlement, qint64 consumedMilliseconds,
                                     const std::optional<QString> &notice)
{
    // Stopped before settling, so that a late heartbeat answer can neither refuse the run nor
    // schedule another round for a reservation being closed.
    if (const TaskHandle heartbeat = m_mediaHeartbeats.take(sessionID))
        heartbeat->cancel();
    if (!m_mediaReservationIDs.contains(sessionID))
        return;
    const QString reservationID = m_mediaReservationIDs.take(sessionID);
    // Without the start's token the settlement takes a current one; the reservation is never
    // dropped unsettled.
    const std::optional<QString> accessToken = m_mediaAccessTokens.contains(sessionID)
                                                   ? std::optional(m_mediaAccessTokens.take(sessionID))
                                                   : std::nullopt;
    const QUuid key = beginSettlement(sessionID, reservationID);
    QPointer<UsageSettlement> self(this);
    settleMediaReservation(reservationID, accessToken, settlement, consumedMilliseconds,
                           [self, sessionID, key, notice](const AccountFlowResult<std::monostate> &result) {
                               if (!self)
                                   return;
                               if (result.ok()) {
                                   emit self->mediaRunSettled(sessionID, notice);
                                   self->m_balance.refreshCreditBalance();
                               } else {
                                   const QString description = result.errorDescription();
                                   self->m_balance.setCreditBalanceError(description);
                                   emit self->mediaSettlementFailed(
                                       sessionID, QStringLiteral("利用時間の確定に失敗しました: ") + description);
                               }
                               // Runs after success and failure alike, once the outcome has been
                               // announced, so the settlement counts as open until then.
                               self->finishSettlement(key);
                           });
}

// For a reservation without a session, hence the null ID. Does nothing unless signed in with a
// token at hand.
void UsageSettlement::cancelUnusedMediaReservation(const std::optional<QString> &reservationID)
{
    const std::optional<QString> accessToken = m_account.heldAccessToken();
    if (!reservationID || !m_account.isAuthenticated() || !accessToken)
        return;
    runMediaCancellation(beginSettlement(QUuid(), *reservationID), *accessToken, *reservationID);
}

// The caller brings the token, so the current sign-in is not consulted here.
void UsageSettlement::cancelUnusedMediaReservation(const QUuid &sessionID, const QString &reservationID,
                                                   const QString &accessToken)
{
    runMediaCancellation(beginSettlement(sessionID, reservationID), accessToken, reservationID);
}

void UsageSettlement::runMediaCancellation(const QUuid &key, const QString &accessToken, const QString &reservationID)
{
    QPointer<UsageSettlement> self(this);
    settleMediaReservation(reservationID, accessToken, Settlement::cancelled, 0,
                           [self, key](const AccountFlowResult<std::monostate> &result) {
                               if (!self)
                                   return;
                               if (result.ok())
                                   self->m_balance.refreshCreditBalance();
                               else
                                   self->m_balance.setCreditBalanceError(result.errorDescription());
                               self->finishSettlement(key);
                           });
}

// `done` gets the outcome unless this object is destroyed first; then it is never called.
void UsageSettlement::settleMediaReservation(const QString &reservationID, const std::optional<QString> &accessToken,
                                             Settlement settlement, qint64 consumedMilliseconds,
                                             std::function<void(const AccountFlowResult<std::monostate> &)> done)
{
    const bool cancelled = settlement == Settlement::cancelled;
    QPointer<UsageSettlement> self(this);
    const CreditService::AccessTokenProvider provider = accessTokenProvider();
    const auto complete = [self, reservationID, cancelled, consumedMilliseconds, provider, done](const QString &token) {
        if (!self)
            return;
        // Journalled within the call, before anything is sent.
        self->m_service.completeReservation(
            token, reservationID, consumedMilliseconds, cancelled, provider, [done](CreditResult<std::monostate> result) {
                done(result.ok() ? AccountFlowResult<std::monostate>(std::monostate())
                                 : accountFlowFailure<std::monostate>(result));
            });
    };
    // A token whose owner cannot be read counts as no token.
    if (accessToken && CreditService::tokenOwnerID(*accessToken).ok())
        return complete(*accessToken);
    // No usable token of the start: a current token settles it; failing that, the settlement is
    // journalled under the signed-in account for the resend loop.
    m_account.validAccessToken([self, reservationID, cancelled, consumedMilliseconds, complete,
                                done](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (token.ok() && CreditService::tokenOwnerID(token.value()).ok())
            return complete(token.value());
        if (const std::optional<QString> accountID = self->m_account.currentAccountID()) {
            CreditService &service = self->m_service;
            (void)service.completionJournal().recordCompletion(backendServerText(service.baseURL()), *accountID,
                                                               reservationID, consumedMilliseconds, cancelled);
        }
        // Reported as a failure even when the journal took the entry, because the backend has not
        // confirmed anything yet. A token that arrived but has no readable owner becomes an
        // authentication error.
        done(token.ok() ? AccountFlowResult<std::monostate>(AccountFlowError{ViewModelError::authenticationUnavailable()})
                        : token.failure<std::monostate>());
    });
}

} // namespace voxlane

// The usage time of file recognitions: the heartbeat that keeps a file recognition's reservation
// alive (every 60 s, ending the recognition when the backend refuses it for good), the settlement
// of the reservation when the recognition ends, and the cancellation of a reservation in the
// background.

#include "MainViewModel.h"

#include "CreditAccessTokenProvider.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"

#include <QTimer>

namespace voxlane {

namespace {

// Drives a file recognition's reservation from the first heartbeat to its settlement. The
// heartbeat is a loop: a wait leads to a send, and the answer leads to the next wait, until the
// task is cancelled, the account changes or the backend answers with a fatal code. One task handle
// per session passes through the whole loop, so cancelling it ends the loop at any stage.
// Completion stops the loop, takes the reservation out of the session maps and hands it to
// settleMediaReservation, which background cancellation uses too. Each settlement has its own
// entry in m_creditCompletionTasks until its callback finishes it.
constexpr std::chrono::seconds kMediaHeartbeatInterval{60};

// The match is exact and needs a code: a server error without one gives false, so the heartbeat
// goes on after it.
bool isFatalHeartbeatCode(const std::optional<QString> &code)
{
    return code
        && (*code == QStringLiteral("INSUFFICIENT_CREDIT") || *code == QStringLiteral("CORPORATE_LIMIT_REACHED")
            || *code == QStringLiteral("RESERVATION_CLOSED") || *code == QStringLiteral("RESERVATION_NOT_FOUND"));
}

} // namespace

// A session has at most one heartbeat, so a leftover one is cancelled before the new handle takes
// its place. The account signed in now is fixed for the whole loop, and numbering starts at 1.
void MainViewModel::startMediaCreditHeartbeat(const QUuid &sessionID, const QString &reservationID)
{
    if (const TaskHandle old = m_mediaCreditHeartbeatTasks.take(sessionID))
        old->cancel();
    const TaskHandle task = makeTask();
    m_mediaCreditHeartbeatTasks.insert(sessionID, task);
    scheduleMediaCreditHeartbeat(sessionID, reservationID, task, m_currentAccountID, 1);
}

void MainViewModel::scheduleMediaCreditHeartbeat(const QUuid &sessionID, const QString &reservationID,
                                                 const TaskHandle &task, const std::optional<QString> &accountID,
                                                 qint64 sequence)
{
    // A task cancelled before this call gets no new timer.
    if (task->isCancelled())
        return task->finish();
    // The sleep's timer belongs to `sleep`: deleting it on cancellation drops the wake.
    auto *sleep = new QObject(this);
    // The wake will not run once its timer is gone, so the cancel handler has to finish the task
    // itself.
    task->setCancelHandler([sleep, task] {
        delete sleep;
        task->finish();
    });
    QPointer<MainViewModel> self(this);
    // The wait comes before the send: beat 1 goes out 60 s after the start and beat 2 goes out 60
    // s after the answer to beat 1, so with an answer taking 2 s the sends lie about 62 s apart.
    m_services.clock->singleShot(kMediaHeartbeatInterval, sleep, [self, sleep, sessionID, reservationID, task, accountID, sequence] {
        sleep->deleteLater();
        // The old handler would delete a sleep object that is already due for deletion. From here
        // to the next wait, cancelling only finishes the task, and the callbacks of the send check
        // isCancelled themselves.
        task->setCancelHandler([task] { task->finish(); });
        if (!self || task->isCancelled())
            return task->finish();
        // Another account signed in (or none): this reservation is not its business.
        if (self->m_currentAccountID != accountID)
            return task->finish();
        self->sendMediaCreditHeartbeat(sessionID, reservationID, task, accountID, sequence);
    });
}

// Each beat asks validAccessToken again instead of keeping one token for the whole loop.
void MainViewModel::sendMediaCreditHeartbeat(const QUuid &sessionID, const QString &reservationID,
                                             const TaskHandle &task, const std::optional<QString> &accountID,
                                             qint64 sequence)
{
    QPointer<MainViewModel> self(this);
    // Serves both a failed token fetch and a failed request.
    const auto handleFailure = [self, sessionID, reservationID, task, accountID,
                                sequence](const AccountFlowResult<std::monostate> &failure) {
        if (!self || task->isCancelled())
            return task->finish();
        self->m_usageBalance->setCreditBalanceError(failure.errorDescription());
        const AccountFlowError *error = failure.ok() ? nullptr : failure.error().clientError();
        const CreditServiceError *credit = error ? error->creditError() : nullptr;
        // Only a server error with a fatal code ends the recognition; after any other failure the
        // message is shown and the loop goes on.
        if (credit && credit->kind == CreditServiceError::Kind::Server && isFatalHeartbeatCode(credit->code)) {
            // The session is marked before the cancellation, so whatever that call runs at once
            // already finds the mark.
            self->m_mediaCreditFailures.insert(sessionID);
            task->finish();
            self->cancelMediaRecognitionTask(sessionID);
            return;
        }
        // A failed beat is not repeated under its number: if beat 3 fails, the next try 60 s later
        // is beat 4.
        self->scheduleMediaCreditHeartbeat(sessionID, reservationID, task, accountID, sequence + 1);
    };
    validAccessToken([self, sessionID, reservationID, task, accountID, sequence,
                      handleFailure](AccountFlowResult<QString> token) {
        if (!self || task->isCancelled())
            return task->finish();
        if (!token.ok())
            return handleFailure(token.failure<std::monostate>());
        CreditService &service = *self->m_services.creditService;
        service.send<EmptyCreditResponse>(
            service.makeHeartbeatRequest(reservationID, HeartbeatRequest{sequence, 0}, token.value()),
            [self, sessionID, reservationID, task, accountID, sequence,
             handleFailure](CreditResult<EmptyCreditResponse> result) {
                // An answer that comes after cancellation must neither touch the balance error nor
                // start another wait.
                if (!self || task->isCancelled())
                    return task->finish();
                if (!result.ok())
                    return handleFailure(accountFlowFailure<std::monostate>(result));
                // Clears the message an earlier failed beat may have left.
                self->m_usageBalance->setCreditBalanceError(std::nullopt);
                self->scheduleMediaCreditHeartbeat(sessionID, reservationID, task, accountID, sequence + 1);
            });
    });
}

void MainViewModel::completeMediaCreditReservation(const QUuid &sessionID, bool cancelled, qint64 consumedMilliseconds,
                                                   const std::optional<QString> &notice)
{
    // Stopped before the reservation check, so the heartbeat ends even when there is nothing to
    // settle.
    if (const TaskHandle heartbeat = m_mediaCreditHeartbeatTasks.take(sessionID))
        heartbeat->cancel();
    if (!m_mediaCreditReservationIDs.contains(sessionID))
        return;
    // Taking the ID out of the map makes a second call for the same reservation return early, so
    // its settlement starts only once here.
    const QString reservationID = m_mediaCreditReservationIDs.take(sessionID);
    // Without the start's token the settlement takes a current one; the reservation is never
    // dropped unsettled.
    const std::optional<QString> accessToken = m_mediaCreditAccessTokens.contains(sessionID)
                                                   ? std::optional(m_mediaCreditAccessTokens.take(sessionID))
                                                   : std::nullopt;
    const QUuid taskID = QUuid::createUuid();
    // Entered before the settlement starts, so finishCreditCompletion finds it even if the
    // callback comes within the call. The fresh key keeps two settlements of one session apart.
    m_creditCompletionTasks.insert(taskID, {sessionID, reservationID});
    QPointer<MainViewModel> self(this);
    settleMediaReservation(sessionID, reservationID, accessToken, cancelled, consumedMilliseconds,
                           [self, sessionID, taskID, notice](const AccountFlowResult<std::monostate> &result) {
                               if (!self)
                                   return;
                               if (result.ok()) {
                                   // The notice appears only once the settlement has succeeded; a
                                   // failure puts an error banner on the session instead.
                                   if (notice) {
                                       self->m_sessionBanners.setBanner(*notice, SessionBanner::Kind::information, sessionID);
                                       emit self->sessionBannersChanged();
                                   }
                                   self->m_usageBalance->refreshCreditBalance();
                               } else {
                                   const QString description = result.errorDescription();
                                   self->m_usageBalance->setCreditBalanceError(description);
                                   self->setErrorBanner(QStringLiteral("利用時間の確定に失敗しました: ") + description, sessionID);
                               }
                               self->finishCreditCompletion(taskID);
                           });
}

void MainViewModel::cancelPendingReservation(const std::optional<QString> &reservationID)
{
    if (!reservationID || !m_isAuthenticated || !m_accessToken)
        return;
    const QUuid taskID = QUuid::createUuid();
    // The cancellation is not tied to a session, so the entry holds a null session ID.
    m_creditCompletionTasks.insert(taskID, {QUuid(), *reservationID});
    runReservationCancellation(taskID, *m_accessToken, *reservationID);
}

// The caller enters taskKey in m_creditCompletionTasks first, and the callback closes it on
// success and failure alike. The reservation is settled as cancelled with zero milliseconds used;
// a failure shows as a balance error, without a session banner.
void MainViewModel::runReservationCancellation(const QUuid &taskKey, const QString &accessToken,
                                               const QString &reservationID)
{
    QPointer<MainViewModel> self(this);
    settleMediaReservation(taskKey, reservationID, accessToken, true, 0,
                           [self, taskKey](const AccountFlowResult<std::monostate> &result) {
                               if (!self)
                                   return;
                               if (result.ok()) {
                                   self->m_usageBalance->refreshCreditBalance();
                               } else {
                                   self->m_usageBalance->setCreditBalanceError(result.errorDescription());
                               }
                               self->finishCreditCompletion(taskKey);
                           });
}

// Tries the given token, then a current one, then the journal. The callback may come within this
// call or later, and is skipped if the view model is gone before the settlement is handed over.
void MainViewModel::settleMediaReservation(const QUuid &taskKey, const QString &reservationID,
                                           const std::optional<QString> &accessToken, bool cancelled,
                                           qint64 consumedMilliseconds,
                                           std::function<void(const AccountFlowResult<std::monostate> &)> done)
{
    Q_UNUSED(taskKey);
    QPointer<MainViewModel> self(this);
    const CreditService::AccessTokenProvider provider = creditAccessTokenProvider(self);
    const auto complete = [self, reservationID, cancelled, consumedMilliseconds, provider, done](const QString &token) {
        if (!self)
            return;
        // Journalled within the call, before anything is sent.
        self->m_services.creditService->completeReservation(
            token, reservationID, consumedMilliseconds, cancelled, provider, [done](CreditResult<std::monostate> result) {
                done(result.ok() ? AccountFlowResult<std::monostate>(std::monostate())
                                 : accountFlowFailure<std::monostate>(result));
            });
    };
    // A token counts as usable only if its owner's ID can be read from it; a missing or unreadable
    // one leads to the fetch below.
    if (accessToken && CreditService::tokenOwnerID(*accessToken).ok())
        return complete(*accessToken);
    // No usable token of the start: a current token settles it; failing that, the settlement is
    // journalled under the signed-in account for the resend loop.
    validAccessToken([self, reservationID, cancelled, consumedMilliseconds, complete, done](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (token.ok() && CreditService::tokenOwnerID(token.value()).ok())
            return complete(token.value());
        if (self->m_currentAccountID) {
            CreditService &service = *self->m_services.creditService;
            (void)service.completionJournal().recordCompletion(backendServerText(service.baseURL()),
                                                               *self->m_currentAccountID, reservationID,
                                                               consumedMilliseconds, cancelled);
        }
        // The caller gets a failure even when the settlement was journalled. A fetched token
        // without a readable owner is reported as authentication unavailable, a failed fetch with
        // its own error.
        done(token.ok() ? AccountFlowResult<std::monostate>(AccountFlowError{ViewModelError::authenticationUnavailable()})
                        : token.failure<std::monostate>());
    });
}

} // namespace voxlane

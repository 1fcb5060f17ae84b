// Settling the usage time of a finished live run through the settlement journal, the settlements
// under way that the end of the program and an account's deletion wait for, and the loop that
// sends the journal's entries of the signed-in account again until the backend accepts them.

#include "UsageSettlement.h"

#include "CreditHeartbeatTask.h"
#include "LiveRecognitionContext.h"
#include "UsageAccount.h"
#include "UsageBalance.h"
#include "ViewModelError.h"
#include "ViewModelTask.h"

#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "model/Clock.h"
#include "model/ClockTimer.h"

#include <QTimer>

#include <algorithm>

namespace voxlane {

namespace {

// This is a pause rather than a fixed period: each round starts the single-shot timer again only
// when it has ended, so a slow round pushes the next one back.
constexpr std::chrono::seconds kResendInterval{30};

} // namespace

UsageSettlement::UsageSettlement(CreditService &service, const Clock &clock, UsageAccount &account,
                                 UsageBalance &balance, QObject *parent)
    : QObject(parent), m_service(service), m_clock(clock), m_account(account), m_balance(balance)
{
}

UsageSettlement::~UsageSettlement() = default;

// The provider can be kept and called after this object is gone, so it holds a guarded pointer
// instead of `this`. Each call asks the account anew, so a token that has changed since the
// settlement began is not reused.
CreditService::AccessTokenProvider UsageSettlement::accessTokenProvider()
{
    QPointer<UsageSettlement> self(this);
    return [self](CreditService::Callback<QString> deliver) {
        if (!self)
            return deliver(CreditServiceError::invalidResponse());
        self->m_account.validAccessToken([deliver](AccountFlowResult<QString> token) {
            if (token.ok())
                return deliver(token.value());
            deliver(creditFailure(token));
        });
    };
}

// Each key returned here must reach finishSettlement exactly on the path where its sending ends. A
// key left behind would keep whenSettlementsFinish waiting and keep its reservation out of every
// later resend.
QUuid UsageSettlement::beginSettlement(const QUuid &sessionID, const QString &reservationID)
{
    const QUuid key = QUuid::createUuid();
    m_settlements.insert(key, {sessionID, reservationID});
    return key;
}

// Takes one of two routes, depending on whether the reservation's token names an account. With an
// owner, the service journals and sends in one call; without one, the entry is journalled here
// under the signed-in account and sent once a token is in. Both routes end in `finish`.
void UsageSettlement::settleLiveRun(LiveRecognitionContext &context, Settlement settlement,
                                    qint64 consumedMilliseconds)
{
    // Comes before the check below, so the heartbeat ends even for a run that has nothing to
    // settle.
    stopLiveHeartbeat(context);
    if (!context.reservationID || !context.creditAccessToken)
        return;

    const bool cancelled = settlement == Settlement::cancelled;
    const QString reservationID = *context.reservationID;
    const QString accessToken = *context.creditAccessToken;
    // Registered before the entry reaches the journal: a resend round that finds the entry there
    // then also finds its reservation in flight and leaves it alone.
    const QUuid key = beginSettlement(context.sessionID, reservationID);

    QPointer<UsageSettlement> self(this);
    // The balance hears the outcome before the key is released, so waiters released by the last
    // settlement run after the balance was told.
    const auto finish = [self, key](const AccountFlowResult<std::monostate> &result) {
        if (!self)
            return;
        if (result.ok())
            self->m_balance.refreshCreditBalance();
        else
            self->m_balance.setCreditBalanceError(result.errorDescription());
        self->finishSettlement(key);
    };

    if (CreditService::tokenOwnerID(accessToken).ok()) {
        // Journalled within the call, before anything is sent.
        m_service.completeReservation(accessToken, reservationID, consumedMilliseconds, cancelled,
                                      accessTokenProvider(), [finish](CreditResult<std::monostate> result) {
                                          finish(result.ok() ? AccountFlowResult<std::monostate>(std::monostate())
                                                             : accountFlowFailure<std::monostate>(result));
                                      });
        return;
    }
    // The reservation's token names no account, so the client cannot journal the settlement: it
    // is journalled under the signed-in account, and sent with a current token of that account.
    const std::optional<QString> signedIn = m_account.currentAccountID();
    if (!signedIn) {
        // Deferred to the event loop, so the settlement still counts as in flight when
        // settleLiveRun returns. With `this` as context, the call is dropped if the object goes
        // first.
        QTimer::singleShot(0, this, [finish] { finish(AccountFlowError{ViewModelError::authenticationUnavailable()}); });
        return;
    }
    // Recorded before a token is asked for: if the token fails or belongs to someone else, the
    // entry is already stored and the resend loop can pick it up once the key is released.
    const CreditResult<PendingCreditCompletion> recorded = m_service.completionJournal().recordCompletion(
        backendServerText(m_service.baseURL()), *signedIn, reservationID, consumedMilliseconds, cancelled);
    if (!recorded.ok()) {
        const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(recorded);
        QTimer::singleShot(0, this, [finish, failure] { finish(failure); });
        return;
    }
    const QString accountID = *signedIn;
    m_account.validAccessToken([self, finish, accountID, entry = recorded.value()](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return finish(token.failure<std::monostate>());
        const CreditResult<QString> owner = CreditService::tokenOwnerID(token.value());
        // The sign-in may have changed while the token was being fetched. The entry was stored
        // under `accountID`, so a token of another owner must not send it.
        if (!owner.ok() || owner.value() != accountID) {
            return finish(AccountFlowError{CreditServiceError::server(
                QStringLiteral("ACCOUNT_CHANGED"), QStringLiteral("元のアカウントで利用時間を再送してください。"))});
        }
        // A refusal for good counts as done in sendCompletions, so `finish` then reloads the
        // balance instead of showing an error.
        self->sendCompletions({entry}, token.value(), finish);
    });
}

void UsageSettlement::finishSettlement(const QUuid &key)
{
    m_settlements.remove(key);
    if (!m_settlements.isEmpty())
        return;
    // The list is emptied before any waiter runs, so a waiter that registers another one adds it
    // to the fresh list and does not change the list being walked.
    const auto waiters = std::exchange(m_settlementWaiters, {});
    for (const auto &next : waiters)
        next();
}

// With nothing in flight `next` runs inside this call, so callers must be ready for it before they
// call.
void UsageSettlement::whenSettlementsFinish(std::function<void()> next)
{
    if (m_settlements.isEmpty()) {
        next();
        return;
    }
    m_settlementWaiters.append(std::move(next));
}

// Sends one entry at a time; the answer to one starts the next with the shortened list. With
// entries A, B and C, where A is accepted, B refused for good and C fails otherwise, `done` gets
// C's failure; had C been accepted, `done` would get success despite B.
void UsageSettlement::sendCompletions(QList<PendingCreditCompletion> entries, QString accessToken,
                                      std::function<void(AccountFlowResult<std::monostate>)> done)
{
    if (entries.isEmpty()) {
        done(std::monostate());
        return;
    }
    const PendingCreditCompletion entry = entries.takeFirst();
    QPointer<UsageSettlement> self(this);
    m_service.sendJournalledCompletion(
        entry, accessToken, [self, entries, accessToken, done](CreditResult<std::monostate> sent) {
            if (!self)
                return;
            // An entry the backend refused for good has left the journal: the others go on.
            if (!sent.ok() && !(sent.error().clientError() && sent.error().clientError()->isRefusedForGood()))
                return done(accountFlowFailure<std::monostate>(sent));
            self->sendCompletions(entries, accessToken, done);
        });
}

// Journal entries carry a reservation ID but not the settlement key, so the reservation ID is what
// tells a sender that an entry is taken.
QSet<QString> UsageSettlement::reservationsInFlight() const
{
    QSet<QString> reservations;
    for (const SettlementInFlight &settlement : std::as_const(m_settlements))
        reservations.insert(settlement.reservationID);
    return reservations;
}

void UsageSettlement::resendJournalled(const QString &accessToken,
                                       std::function<void(AccountFlowResult<std::monostate>)> done)
{
    // Early results go through the event loop, so a caller sees `done` run after this call has
    // returned, whichever way it ends.
    const auto later = [this, done](const AccountFlowResult<std::monostate> &result) {
        QTimer::singleShot(0, this, [done, result] { done(result); });
    };
    const CreditResult<QString> owner = CreditService::tokenOwnerID(accessToken);
    if (!owner.ok())
        return later(accountFlowFailure<std::monostate>(owner));
    const CreditResult<QList<PendingCreditCompletion>> pending =
        m_service.completionJournal().pendingCompletions(backendServerText(m_service.baseURL()), owner.value());
    if (!pending.ok())
        return later(accountFlowFailure<std::monostate>(pending));
    // What another sender has on its way is left to it; the rest is taken in hand here, at once,
    // so that no sender that comes while these are on their way sends them too.
    QSet<QString> inFlight = reservationsInFlight();
    QList<PendingCreditCompletion> entries;
    QList<QUuid> keys;
    for (const PendingCreditCompletion &entry : pending.value()) {
        if (inFlight.contains(entry.reservationID))
            continue;
        // Adding the ID to the local set also skips a second pending entry with the same
        // reservation later in the list.
        inFlight.insert(entry.reservationID);
        entries.append(entry);
        keys.append(beginSettlement(QUuid(), entry.reservationID));
    }
    if (entries.isEmpty())
        return later(std::monostate());
    QPointer<UsageSettlement> self(this);
    sendCompletions(entries, accessToken, [self, keys, done](AccountFlowResult<std::monostate> sent) {
        if (!self)
            return;
        // The keys of the whole batch are released together, including those of entries not
        // reached after a failure. Those entries are then free for the next round, and they are
        // released before `done` can start one.
        for (const QUuid &key : keys)
            self->finishSettlement(key);
        done(sent);
    });
}

// A second call changes nothing, and the loop cannot be started again after endResendLoop. The
// first round comes after one interval, not at once.
void UsageSettlement::startResendLoop()
{
    if (m_resendTimer || m_resendLoopEnded)
        return;
    m_resendTimer = m_clock.createTimer(this);
    m_resendTimer->setSingleShot(true);
    connect(m_resendTimer, &ClockTimer::timeout, this, [this] { runResendRound(); });
    scheduleResendRound();
}

void UsageSettlement::endResendLoop()
{
    // Stopping the timer is not enough: a round waiting for a token or an answer would start it
    // again, and the flag prevents that in scheduleResendRound.
    m_resendLoopEnded = true;
    if (m_resendTimer)
        m_resendTimer->stop();
}

void UsageSettlement::scheduleResendRound()
{
    if (m_resendTimer && !m_resendLoopEnded)
        m_resendTimer->start(kResendInterval);
}

void UsageSettlement::reportResendFailure(const QString &description)
{
    m_balance.setCreditBalanceError(QStringLiteral("利用時間を保存済みです。再送を待っています: ") + description);
}

// While the loop has not ended, each way out of a round schedules the next one; a new exit that
// forgot to would silently stop the loop.
void UsageSettlement::runResendRound()
{
    if (m_resendLoopEnded)
        return;
    const std::optional<QString> signedIn = m_account.currentAccountID();
    // Being signed out only skips the round, so entries are taken up after a later sign-in without
    // restarting the loop.
    if (!m_account.isAuthenticated() || !signedIn) {
        scheduleResendRound();
        return;
    }
    const QString accountID = *signedIn;
    CreditResult<QList<PendingCreditCompletion>> pending =
        m_service.completionJournal().pendingCompletions(backendServerText(m_service.baseURL()), accountID);
    if (!pending.ok()) {
        reportResendFailure(pending.errorDescription());
        scheduleResendRound();
        return;
    }
    // A settlement that is still being sent is left to its sender (looked at again once the token
    // is in: a start may have taken the entries up meanwhile).
    const QSet<QString> inFlight = reservationsInFlight();
    // Also true for an empty list, so a round with nothing to send asks for no token.
    if (std::all_of(pending.value().cbegin(), pending.value().cend(),
                    [&](const PendingCreditCompletion &entry) { return inFlight.contains(entry.reservationID); })) {
        scheduleResendRound();
        return;
    }

    QPointer<UsageSettlement> self(this);
    m_account.validAccessToken([self, accountID](AccountFlowResult<QString> token) {
        if (!self || self->m_resendLoopEnded)
            return;
        if (!token.ok()) {
            self->reportResendFailure(token.errorDescription());
            return self->scheduleResendRound();
        }
        // Only the account that recorded the entries sends them.
        const CreditResult<QString> owner = CreditService::tokenOwnerID(token.value());
        // Checks both the current sign-in and the token's owner, since either may have changed
        // during the wait. A mismatch is no error: the entries stay journalled for their account.
        if (self->m_account.currentAccountID() != accountID || !owner.ok() || owner.value() != accountID)
            return self->scheduleResendRound();
        // Reads the journal and the reservations in flight again, so entries settled or taken up
        // during the wait for the token are not sent from the older list.
        self->resendJournalled(token.value(), [self](AccountFlowResult<std::monostate> sent) {
            if (!self)
                return;
            if (sent.ok())
                self->m_balance.refreshCreditBalance();
            else
                self->reportResendFailure(sent.errorDescription());
            self->scheduleResendRound();
        });
    });
}

} // namespace voxlane

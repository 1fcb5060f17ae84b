// The usage-time balance of the signed-in account: loading it (one load at a time, later requests
// folded into one more), the local deduction between answers, the live remaining time of the shown
// session, and the derived values and texts.

#include "UsageBalance.h"

#include "UsageAccount.h"
#include "UsageTimeTexts.h"

#include "backend/CreditService.h"

#include <QPointer>

namespace voxlane {

UsageBalance::UsageBalance(CreditService &service, const Clock &clock, UsageAccount &account,
                           UsageBalanceWorkspace &workspace, QObject *parent)
    : QObject(parent), m_service(service), m_clock(clock), m_account(account), m_workspace(workspace)
{
}

// Pairs the workspace's account generation with the account ID, so a change in either one makes an
// answer asked for earlier count as stale.
UsageBalance::SignIn UsageBalance::signIn() const
{
    return {m_workspace.accountGeneration(), m_account.currentAccountID()};
}

void UsageBalance::refreshCreditBalance()
{
    if (!m_account.isAuthenticated())
        return;
    if (m_isCreditBalanceLoading) {
        // A flag and not a counter: three calls during one load lead to a single further load when
        // it ends.
        m_isCreditBalanceRefreshPending = true;
        return;
    }
    m_isCreditBalanceLoading = true;
    m_isCreditBalanceRefreshPending = false;
    m_creditBalanceError.reset();
    emit creditChanged();

    // The answer and the end of the load are announced together.
    QPointer<UsageBalance> self(this);
    fetchCreditBalance([self](AccountFlowResult<CreditBalance> result) {
        if (!self)
            return;
        // A load overtaken by a change of account or of its sign-in (a token refreshed while the
        // answer was on its way) applied nothing; its error is not this sign-in's. The balance of
        // the sign-in of now is asked for again, or the window would show none until something
        // else asked.
        const bool overtaken = !result.ok() && result.error().clientError() && result.error().clientError()->isCancelled();
        if (!result.ok() && !overtaken)
            self->m_creditBalanceError = result.errorDescription();
        // Must be cleared before refreshCreditBalance is called below, which would otherwise only
        // set the pending flag again and start nothing. After a sign-out that call returns at
        // once, so an overtaken load does not repeat itself.
        self->m_isCreditBalanceLoading = false;
        emit self->creditChanged();
        if (self->m_isCreditBalanceRefreshPending || overtaken) {
            self->m_isCreditBalanceRefreshPending = false;
            self->refreshCreditBalance();
        }
    });
}

// Works apart from the loading and pending flags, so it can run beside a refresh. A failure goes
// only to the caller: it is neither stored as the balance error nor announced.
void UsageBalance::loadCreditBalance(std::function<void(AccountFlowResult<CreditBalance>)> done)
{
    QPointer<UsageBalance> self(this);
    fetchCreditBalance([self, done](AccountFlowResult<CreditBalance> result) {
        if (self && result.ok())
            emit self->creditChanged();
        done(std::move(result));
    });
}

// Stores a fresh balance but emits nothing; both callers announce it themselves. When signed out,
// `done` runs before this returns. Once the object is destroyed, a late token or answer is dropped
// and `done` is not called.
void UsageBalance::fetchCreditBalance(std::function<void(AccountFlowResult<CreditBalance>)> done)
{
    if (!m_account.isAuthenticated()) {
        done(AccountFlowError{CreditServiceError::server(
            std::nullopt, QStringLiteral("音声認識の残時間を確認するにはログインしてください。"))});
        return;
    }
    // The answer belongs to the account and the cached balance of now; it is dropped when either
    // changed while it was on its way.
    const quint64 generation = m_creditBalanceGeneration;
    const SignIn askedUnder = signIn();
    // Checked twice, because either wait can outlast the sign-in: after the token, to spare a
    // useless request, and after the answer, before it can overwrite the balance.
    const auto isStale = [generation, askedUnder](const UsageBalance &balance) {
        return balance.m_creditBalanceGeneration != generation || balance.signIn() != askedUnder;
    };

    QPointer<UsageBalance> self(this);
    m_account.validAccessToken([self, done, isStale](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return done(token.failure<CreditBalance>());
        if (isStale(*self))
            return done(AccountFlowError::cancelled());
        self->m_service.fetchBalance(token.value(), [self, done, isStale](CreditResult<CreditBalance> result) {
            if (!self)
                return;
            if (!result.ok())
                return done(accountFlowFailure<CreditBalance>(result));
            if (isStale(*self))
                return done(AccountFlowError::cancelled());
            self->m_creditBalance = result.value();
            self->m_creditBalanceError.reset();
            // The configuration travels with the balance and is adopted only if present and valid;
            // otherwise the workspace keeps what it has.
            if (const auto &configuration = result.value().configuration; configuration && configuration->isValid())
                self->m_workspace.adoptServiceConfiguration(*configuration);
            if (self->m_workspace.hasLiveRuns())
                self->followLiveCreditRemaining();
            else
                self->m_liveCreditRemainingMilliseconds.reset();
            done(result.value());
        });
    });
}

void UsageBalance::updateLiveCreditRemaining()
{
    if (followLiveCreditRemaining())
        emit creditChanged();
}

// Recomputes the live value from the balance and tells whether it changed, leaving the signal to
// the caller. It becomes empty when the shown session has no live run or no balance is loaded.
bool UsageBalance::followLiveCreditRemaining()
{
    std::optional<qint64> remaining;
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (shown && m_workspace.hasLiveRun(shown->id) && m_creditBalance)
        remaining = m_creditBalance->availableMilliseconds;
    if (remaining == m_liveCreditRemainingMilliseconds)
        return false;
    m_liveCreditRemainingMilliseconds = remaining;
    return true;
}

void UsageBalance::applyLocalCreditConsumption(qint64 milliseconds)
{
    if (deductLocally(milliseconds))
        emit creditChanged();
}

void UsageBalance::acceptReportedConsumption(qint64 milliseconds)
{
    // Deducted before the test below, so that one signal covers both the new balance and the
    // cleared error.
    const bool deducted = deductLocally(milliseconds);
    const bool hadError = m_creditBalanceError.has_value();
    m_creditBalanceError.reset();
    if (deducted || hadError)
        emit creditChanged();
}

bool UsageBalance::deductLocally(qint64 milliseconds)
{
    // An unset corporate flag counts as not corporate, so the time is still deducted. Zero and
    // negative amounts change nothing.
    if (!m_creditBalance || m_creditBalance->isCorporate == true || milliseconds <= 0)
        return false;
    // The balance has to be replaced first, since the live value is copied from it on the next
    // line.
    m_creditBalance = balanceAfterLocalConsumption(*m_creditBalance, milliseconds);
    followLiveCreditRemaining();
    return true;
}

// Unlike followLiveCreditRemaining, this does not ask whether the shown session has a live run,
// and it emits even when the value stays the same.
void UsageBalance::takeLiveCreditRemainingFromBalance()
{
    m_liveCreditRemainingMilliseconds =
        m_creditBalance ? std::optional<qint64>(m_creditBalance->availableMilliseconds) : std::nullopt;
    emit creditChanged();
}

std::optional<qint64> UsageBalance::remainingCreditMilliseconds() const
{
    // Tests for presence, not for a positive amount: a live value of 0 is returned as 0 and does
    // not fall through to the balance.
    if (m_liveCreditRemainingMilliseconds)
        return m_liveCreditRemainingMilliseconds;
    if (m_creditBalance)
        return m_creditBalance->availableMilliseconds;
    return std::nullopt;
}

std::optional<bool> UsageBalance::isCreditUnlimited() const
{
    // Signed out or not loaded yet gives a definite false; an empty result means that a loaded
    // balance leaves the flag unset. isCorporateCredit follows the same rule.
    if (!m_account.isAuthenticated() || !m_creditBalance)
        return false;
    return m_creditBalance->isUnlimited;
}

std::optional<bool> UsageBalance::isCorporateCredit() const
{
    if (!m_account.isAuthenticated() || !m_creditBalance)
        return false;
    return m_creditBalance->isCorporate;
}

std::optional<QString> UsageBalance::creditStatusText() const
{
    CreditStatusInputs inputs;
    inputs.isAuthenticated = m_account.isAuthenticated();
    inputs.isAuthenticationOffline = m_workspace.isAccountOffline();
    inputs.isCreditBalanceLoading = m_isCreditBalanceLoading;
    // A balance still held while signed out is not handed to the text.
    if (inputs.isAuthenticated)
        inputs.balance = m_creditBalance;
    inputs.remainingMilliseconds = remainingCreditMilliseconds();
    return voxlane::creditStatusText(inputs);
}

// The order of the tests decides which state wins: a load under way hides an error, and an error
// hides a balance still held from an earlier load.
QString UsageBalance::creditStatusForMCPSnapshot() const
{
    if (!m_account.isAuthenticated())
        return QStringLiteral("signedOut");
    if (m_isCreditBalanceLoading)
        return QStringLiteral("loading");
    if (m_creditBalanceError)
        return QStringLiteral("error");
    if (!m_creditBalance)
        return QStringLiteral("unavailable");
    return QStringLiteral("available");
}

void UsageBalance::setCreditBalanceError(const std::optional<QString> &description)
{
    // Setting the same error again, or clearing one that is not there, emits nothing.
    if (description == m_creditBalanceError)
        return;
    m_creditBalanceError = description;
    emit creditChanged();
}

void UsageBalance::discardBalance(const std::optional<QString> &error)
{
    m_creditBalance.reset();
    // Makes a fetch already on its way stale even if the sign-in is unchanged, so its answer
    // cannot bring the discarded balance back. The caller has to emit creditChanged.
    ++m_creditBalanceGeneration;
    m_creditBalanceError = error;
}

void UsageBalance::clearCreditState()
{
    discardBalance(std::nullopt);
    // Cleared as well because remainingCreditMilliseconds prefers it to the balance and would go
    // on showing the old time. The loading flag is left alone: the load in flight clears it when
    // its answer comes.
    m_liveCreditRemainingMilliseconds.reset();
}

} // namespace voxlane

// The usage-time balance of the signed-in account: loading it (one load at a time, later requests
// folded into one more), the local deduction between answers, the live remaining time of the shown
// session, and the derived values and texts.

#include "MainViewModel.h"

#include "UsageTimeTexts.h"

#include "backend/CreditService.h"

#include <QSettings>

namespace voxlane {

// Keeps the account's cached balance and derives the remaining time, the shortfall and the status
// values from it. A refresh runs loadCreditBalance, which gets an access token, then the balance,
// and stores the answer only if the account and both generations are still those it began with.
// Local deductions change the same cached balance between answers. A separate live value, copied
// from the balance while the shown session has a live recognition context, takes precedence in
// remainingCreditMilliseconds, so it has to be updated whenever the balance changes.
void MainViewModel::refreshCreditBalance()
{
    if (!m_isAuthenticated)
        return;
    if (m_isCreditBalanceLoading) {
        m_isCreditBalanceRefreshPending = true;
        return;
    }
    m_isCreditBalanceLoading = true;
    m_isCreditBalanceRefreshPending = false;
    m_creditBalanceError.reset();
    emit creditChanged();

    QPointer<MainViewModel> self(this);
    loadCreditBalance([self](AccountFlowResult<CreditBalance> result) {
        if (!self)
            return;
        // A load overtaken by a change of account applied nothing; its error is not this account's.
        if (!result.ok() && !(result.error().clientError() && result.error().clientError()->isCancelled()))
            self->m_creditBalanceError = result.errorDescription();
        // The loading flag has to be down before the pending request is served, or
        // refreshCreditBalance would only set the pending flag again and return. Three requests
        // made during one load set the same flag and lead to one further load.
        self->m_isCreditBalanceLoading = false;
        emit self->creditChanged();
        if (self->m_isCreditBalanceRefreshPending) {
            self->m_isCreditBalanceRefreshPending = false;
            self->refreshCreditBalance();
        }
    });
}

// Calls done at once when signed out, otherwise after the token or balance answer; once the view
// model is gone, done is not called. On success the balance is stored and creditChanged sent
// before done runs.
void MainViewModel::loadCreditBalance(std::function<void(AccountFlowResult<CreditBalance>)> done)
{
    if (!m_isAuthenticated) {
        done(AccountFlowError{CreditServiceError::server(
            std::nullopt, QStringLiteral("音声認識の残時間を確認するにはログインしてください。"))});
        return;
    }
    // The answer belongs to the account and the cached balance of now; it is dropped when either
    // changed while it was on its way.
    const quint64 generation = m_creditBalanceGeneration;
    const quint64 authenticationGeneration = m_authenticationGeneration;
    const std::optional<QString> accountID = m_currentAccountID;
    const auto isStale = [generation, authenticationGeneration, accountID](const MainViewModel &model) {
        return model.m_creditBalanceGeneration != generation
            || model.m_authenticationGeneration != authenticationGeneration || model.m_currentAccountID != accountID;
    };

    QPointer<MainViewModel> self(this);
    validAccessToken([self, done, isStale](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return done(token.failure<CreditBalance>());
        // Checked after each of the two waits: here it spares a balance request for an account no
        // longer shown, and after the fetch it keeps a late answer out of the cache.
        if (isStale(*self))
            return done(AccountFlowError::cancelled());
        self->m_services.creditService->fetchBalance(token.value(), [self, done, isStale](CreditResult<CreditBalance> result) {
            if (!self)
                return;
            if (!result.ok())
                return done(accountFlowFailure<CreditBalance>(result));
            if (isStale(*self))
                return done(AccountFlowError::cancelled());
            self->m_creditBalance = result.value();
            self->m_creditBalanceError.reset();
            // An answer without a valid configuration leaves the one in use and its saved copy as
            // they are.
            if (const auto &configuration = result.value().configuration; configuration && configuration->isValid()) {
                self->m_serviceConfiguration = *configuration;
                QSettings settings;
                VoxlaneServiceConfiguration::saveCached(*configuration, settings);
                emit self->serviceConfigurationChanged();
            }
            // With no live recognition the value is cleared directly, as the creditChanged below
            // announces it anyway.
            if (!self->m_liveRecognitionContexts.isEmpty())
                self->updateLiveCreditRemaining();
            else
                self->m_liveCreditRemainingMilliseconds.reset();
            emit self->creditChanged();
            done(result.value());
        });
    });
}

void MainViewModel::updateLiveCreditRemaining()
{
    // Starts empty, so the live value is cleared when the shown session has no live context or no
    // balance is known.
    std::optional<qint64> remaining;
    if (m_activeSession && m_liveRecognitionContexts.contains(m_activeSession->id) && m_creditBalance)
        remaining = m_creditBalance->availableMilliseconds;
    if (remaining != m_liveCreditRemainingMilliseconds) {
        m_liveCreditRemainingMilliseconds = remaining;
        emit creditChanged();
    }
}

void MainViewModel::applyLocalCreditConsumption(qint64 milliseconds)
{
    // Only a known true skips the deduction; an unset isCorporate is deducted like false.
    if (!m_creditBalance || m_creditBalance->isCorporate == true || milliseconds <= 0)
        return;
    m_creditBalance = balanceAfterLocalConsumption(*m_creditBalance, milliseconds);
    // Has to follow the new balance: without it remainingCreditMilliseconds would go on returning
    // the old live value.
    updateLiveCreditRemaining();
    emit creditChanged();
}

std::optional<qint64> MainViewModel::remainingCreditMilliseconds() const
{
    if (m_liveCreditRemainingMilliseconds)
        return m_liveCreditRemainingMilliseconds;
    if (m_creditBalance)
        return m_creditBalance->availableMilliseconds;
    return std::nullopt;
}

std::optional<bool> MainViewModel::isCreditUnlimited() const
{
    if (!m_isAuthenticated || !m_creditBalance)
        return false;
    return m_creditBalance->isUnlimited;
}

std::optional<bool> MainViewModel::isCorporateCredit() const
{
    if (!m_isAuthenticated || !m_creditBalance)
        return false;
    return m_creditBalance->isCorporate;
}

qint64 MainViewModel::creditShortfallMilliseconds() const
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media)
        return 0;
    const qint64 available = m_creditBalance ? m_creditBalance->availableMilliseconds : 0;
    const VoxlaneSession::TrimRange trim = m_activeSession->mediaTrimRange();
    // A trim from 60000 to 300000 needs 240000, so with 180000 available the shortfall is 60000,
    // and with 300000 available it is 0. An empty trim counts as 1, which leaves a shortfall when
    // nothing is available.
    const qint64 trimmed = std::max<qint64>(1, trim.endMilliseconds - trim.startMilliseconds);
    return std::max<qint64>(0, trimmed - available);
}

std::optional<QString> MainViewModel::creditStatusText() const
{
    CreditStatusInputs inputs;
    inputs.isAuthenticated = m_isAuthenticated;
    inputs.isAuthenticationOffline = m_isAuthenticationOffline;
    inputs.isCreditBalanceLoading = m_isCreditBalanceLoading;
    if (m_isAuthenticated)
        inputs.balance = m_creditBalance;
    inputs.remainingMilliseconds = remainingCreditMilliseconds();
    // The qualifier selects the free function; the bare name would find this member instead.
    return voxlane::creditStatusText(inputs);
}

QString MainViewModel::creditStatusForMCPSnapshot() const
{
    // The first match wins: a balance being refreshed reads as loading, and after a failed refresh
    // the error hides the balance still cached.
    if (!m_isAuthenticated)
        return QStringLiteral("signedOut");
    if (m_isCreditBalanceLoading)
        return QStringLiteral("loading");
    if (m_creditBalanceError)
        return QStringLiteral("error");
    if (!m_creditBalance)
        return QStringLiteral("unavailable");
    return QStringLiteral("available");
}

} // namespace voxlane

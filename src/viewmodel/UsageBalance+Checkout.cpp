// Buying usage time: the backend's checkout page of a product opened in the default browser, and
// the balance refreshed when the user comes back to the application.

#include "UsageBalance.h"

#include "UsageAccount.h"

#include "backend/CreditService.h"

#include <QPointer>
#include <QUrl>

namespace voxlane {

namespace {

constexpr std::chrono::seconds kDelayedRefresh{3};

const QString kOpenFailedMessage = QStringLiteral("購入ページをブラウザで開けませんでした。");

} // namespace

bool UsageBalance::canOpenCheckoutURL(const QString &url) const
{
    // The page is opened only over https: an answer naming another scheme (a local file, a
    // program's own link) never reaches the browser.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QStringLiteral("https") && !parsed.host().isEmpty();
}

void UsageBalance::startCheckout(const CreditPurchaseProduct &product)
{
    if (!m_account.isAuthenticated() || isCreditUnlimited() == true)
        return;
    if (m_isCheckoutStarting)
        return;
    m_isCheckoutStarting = true;
    emit checkoutChanged();
    setCreditBalanceError(std::nullopt);

    QPointer<UsageBalance> self(this);
    m_account.validAccessToken([self, product](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return self->finishCheckout(token.errorDescription());
        self->m_service.createCheckoutSession(
            product, token.value(), [self](CreditResult<CreditCheckoutSession> session) {
                if (!self)
                    return;
                if (!session.ok())
                    return self->finishCheckout(session.errorDescription());
                const QString url = session.value().url;
                const bool opened = self->canOpenCheckoutURL(url) && self->m_workspace.openInBrowser(QUrl(url));
                if (!opened)
                    return self->finishCheckout(kOpenFailedMessage);
                self->m_isCheckoutBalanceRefreshPending = true;
                self->m_workspace.showStatus(QStringLiteral("購入ページを開きました"), ApplicationStatusKind::action);
                self->finishCheckout(std::nullopt);
            });
    });
}

void UsageBalance::finishCheckout(const std::optional<QString> &failure)
{
    if (failure) {
        m_creditBalanceError = *failure;
        emit creditChanged();
        m_workspace.showErrorBanner(*failure);
    }
    m_isCheckoutStarting = false;
    emit checkoutChanged();
}

void UsageBalance::refreshBalanceAfterCheckout()
{
    // Back from the browser after a checkout page was opened. While signed out the wish stays for
    // a later activation.
    if (!m_isCheckoutBalanceRefreshPending || !m_account.isAuthenticated())
        return;
    m_isCheckoutBalanceRefreshPending = false;
    refreshCreditBalance();
    scheduleDelayedCreditRefresh();
}

void UsageBalance::scheduleDelayedCreditRefresh()
{
    // The payment may reach the backend a little after the browser returns.
    QPointer<UsageBalance> self(this);
    m_clock.singleShot(kDelayedRefresh, this, [self] {
        if (self && self->m_account.isAuthenticated())
            self->refreshCreditBalance();
    });
}

} // namespace voxlane

// Buying usage time: the backend's checkout page of a product opened in the default browser, and
// the balance refreshed when the user comes back to the application.

#include "MainViewModel.h"

#include "backend/CreditService.h"

#include <QDesktopServices>

namespace voxlane {

namespace {

constexpr std::chrono::seconds kDelayedRefresh{3};

const QString kOpenFailedMessage = QStringLiteral("購入ページをブラウザで開けませんでした。");

} // namespace

bool MainViewModel::canOpenCheckoutURL(const QString &url) const
{
    // The page is opened only over https: an answer naming another scheme (a local file, a
    // program's own link) never reaches the browser.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QStringLiteral("https") && !parsed.host().isEmpty();
}

void MainViewModel::startCheckout(const CreditPurchaseProduct &product)
{
    if (!m_isAuthenticated || isCreditUnlimited() == true)
        return;
    if (m_isCheckoutStarting)
        return;
    m_isCheckoutStarting = true;
    m_creditBalanceError.reset();
    emit checkoutChanged();
    emit creditChanged();

    QPointer<MainViewModel> self(this);
    validAccessToken([self, product](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return self->finishCheckout(token.errorDescription());
        self->m_services.creditService->createCheckoutSession(
            product, token.value(), [self](CreditResult<CreditCheckoutSession> session) {
                if (!self)
                    return;
                if (!session.ok())
                    return self->finishCheckout(session.errorDescription());
                const QString url = session.value().url;
                const bool opened = self->canOpenCheckoutURL(url)
                    && (self->m_services.openURL ? self->m_services.openURL(QUrl(url))
                                                 : QDesktopServices::openUrl(QUrl(url)));
                if (!opened)
                    return self->finishCheckout(kOpenFailedMessage);
                self->m_isCheckoutBalanceRefreshPending = true;
                self->setStatus(QStringLiteral("購入ページを開きました"), ApplicationStatusKind::action);
                self->finishCheckout(std::nullopt);
            });
    });
}

void MainViewModel::finishCheckout(const std::optional<QString> &failure)
{
    if (failure) {
        m_creditBalanceError = *failure;
        emit creditChanged();
        setErrorBanner(*failure, m_selectedSessionID);
    }
    m_isCheckoutStarting = false;
    emit checkoutChanged();
}

void MainViewModel::refreshBalanceAfterCheckout()
{
    // Back from the browser after a checkout page was opened. While signed out the wish stays for
    // a later activation.
    if (!m_isCheckoutBalanceRefreshPending || !m_isAuthenticated)
        return;
    m_isCheckoutBalanceRefreshPending = false;
    refreshCreditBalance();
    scheduleDelayedCreditRefresh();
}

void MainViewModel::scheduleDelayedCreditRefresh()
{
    // The payment may reach the backend a little after the browser returns.
    QPointer<MainViewModel> self(this);
    m_services.clock->singleShot(kDelayedRefresh, this, [self] {
        if (self && self->m_isAuthenticated)
            self->refreshCreditBalance();
    });
}

} // namespace voxlane

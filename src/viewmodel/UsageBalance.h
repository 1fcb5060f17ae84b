#pragma once

#include "AccountFlowError.h"
#include "UsageBalanceWorkspace.h"
#include "ViewModelTypes.h"

#include "backend/CreditRecords.h"
#include "model/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace voxlane {

class CreditService;
class UsageAccount;

// The usage-time balance of the signed-in account as the windows see it: its loading (one load at
// a time, later requests folded into one more), the local deduction between answers, the live
// remaining time of the shown session, the error line, the derived values and texts, and buying
// more time through the backend's checkout page. The view model owns it; the usage flows of a
// run (reservation, heartbeat, settlement) report their outcomes here.
//
// Files: UsageBalance.cpp (balance and texts), +Checkout.
//
// Main thread only. The service, the account and the workspace it is given must outlive it.
class UsageBalance : public QObject
{
    Q_OBJECT

public:
    UsageBalance(CreditService &service, const Clock &clock, UsageAccount &account, UsageBalanceWorkspace &workspace,
                 QObject *parent = nullptr);

    // ---- balance (UsageBalance.cpp) -------------------------------------------------------
    const std::optional<CreditBalance> &creditBalance() const { return m_creditBalance; }
    bool isCreditBalanceLoading() const { return m_isCreditBalanceLoading; }
    std::optional<QString> creditBalanceError() const { return m_creditBalanceError; }
    QString creditBalanceErrorText() const { return m_creditBalanceError.value_or(QString()); }
    // Asks for a fresh balance without waiting: one load at a time, requests meanwhile folded
    // into one more load after it. Nothing while signed out.
    void refreshCreditBalance();
    // Loads the balance now and hands it to `done`. An answer for an account or a sign-in that is
    // no longer current is dropped (cancelled).
    void loadCreditBalance(std::function<void(AccountFlowResult<CreditBalance>)> done);
    // The live remaining time of the shown session while it is recognised live.
    void updateLiveCreditRemaining();
    // The shown session's live remaining time is the balance's available time (a run of it ended).
    void takeLiveCreditRemainingFromBalance();
    // No session shown: no live remaining time (nothing is announced).
    void forgetLiveCreditRemaining() { m_liveCreditRemainingMilliseconds.reset(); }
    // Deducts speech time from the cached balance until the next answer.
    void applyLocalCreditConsumption(qint64 milliseconds);
    // The backend took a report of speech time: deducted as above and the error line cleared,
    // announced once.
    void acceptReportedConsumption(qint64 milliseconds);
    std::optional<qint64> remainingCreditMilliseconds() const;
    std::optional<bool> isCreditUnlimited() const;
    std::optional<bool> isCorporateCredit() const;
    std::optional<QString> creditStatusText() const;
    QString creditStatusForMCPSnapshot() const;

    // The usage flows' outcomes: the error line (announced when it changes), or none.
    void setCreditBalanceError(const std::optional<QString> &description);
    // The same without announcing it; the account flows announce their whole change at once.
    void setCreditBalanceErrorQuietly(const std::optional<QString> &description) { m_creditBalanceError = description; }
    // The account's balance is thrown away (an answer on its way is dropped) and the error line
    // set, without announcing it.
    void discardBalance(const std::optional<QString> &error);
    // Signed out or another account: balance, error and live remaining time go (an answer on its
    // way is dropped), without announcing it.
    void clearCreditState();
    // The texts follow the account state: announces a change.
    void notifyAccountStateChanged() { emit creditChanged(); }

    // ---- checkout (+Checkout) -------------------------------------------------------------
    bool isCheckoutStarting() const { return m_isCheckoutStarting; }
    // Opens the product's payment page in the browser (https only).
    void startCheckout(const CreditPurchaseProduct &product);
    // When the application comes to the front: after a checkout page was opened, the balance is
    // refreshed now and 3 s later.
    void refreshBalanceAfterCheckout();

signals:
    void creditChanged();
    void checkoutChanged();

private:
    // Which sign-in a balance belongs to: an answer asked for under one is dropped under another.
    struct SignIn {
        quint64 generation = 0;
        std::optional<QString> accountID;
        bool operator==(const SignIn &) const = default;
    };
    SignIn signIn() const;
    // Loads the balance and keeps it without announcing it; `done` as for loadCreditBalance.
    void fetchCreditBalance(std::function<void(AccountFlowResult<CreditBalance>)> done);
    // The live remaining time follows the balance; true when it changed (not announced).
    bool followLiveCreditRemaining();
    // The local deduction without announcing it; true when the balance changed.
    bool deductLocally(qint64 milliseconds);
    void finishCheckout(const std::optional<QString> &failure);
    void scheduleDelayedCreditRefresh();
    bool canOpenCheckoutURL(const QString &url) const;

    CreditService &m_service;
    const Clock &m_clock;
    UsageAccount &m_account;
    UsageBalanceWorkspace &m_workspace;

    std::optional<CreditBalance> m_creditBalance;
    std::optional<qint64> m_liveCreditRemainingMilliseconds;
    bool m_isCreditBalanceLoading = false;
    bool m_isCreditBalanceRefreshPending = false;
    quint64 m_creditBalanceGeneration = 0; // grows whenever the cached balance is thrown away
    std::optional<QString> m_creditBalanceError;
    bool m_isCheckoutStarting = false;
    bool m_isCheckoutBalanceRefreshPending = false;
};

} // namespace voxlane

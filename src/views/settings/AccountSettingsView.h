#pragma once

#include "backend/CreditRecords.h"
#include "viewmodel/DisplayDates.h"
#include "views/account/AccountAuthenticationForm.h"
#include "views/account/DeleteAccountConfirmationView.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace voxlane {

class MainViewModel;
class PhosphorIconLabel;

// The account tab of the settings window. Signed out it shows the account form; signed in, the
// account's address and state, the kind of a special account, the remaining usage time with a
// refresh button, its breakdown into time-limited grants and bought time, the products to buy more
// time, sign-out (after a confirmation) and the button that opens the account deletion sheet.
// It shows view-model state and calls its operations; of its own it only keeps the two open
// dialogs. Main thread only.
class AccountSettingsView : public QWidget
{
    Q_OBJECT

public:
    // `onLogout` runs after a sign-out that took effect.
    AccountSettingsView(MainViewModel &viewModel, std::function<void()> onLogout, QWidget *parent = nullptr);

    // The grants with an expiry date and at least 1 ms left, earliest expiry first, then by id.
    static QList<CreditGrantBalance> expiringGrants(const QList<CreditGrantBalance> &grants);
    // The order of expiringGrants: earlier expiry first; at the same instant the smaller id.
    static bool sortGrants(const CreditGrantBalance &first, const CreditGrantBalance &second);
    // The grant's own label (trimmed) or, when blank, the name of its kind.
    static QString grantTitle(const CreditGrantBalance &grant);
    // The date in the local time zone as the locale writes short dates, with a four-digit year,
    // two-digit month and day, and the time as 24-hour "HH:mm".
    static QString expiryDateText(const QDateTime &date, const QLocale &locale = displayLocale());

    AccountAuthenticationForm *form() const { return m_form; }
    DeleteAccountConfirmationView *deletionSheet() const { return m_deletionSheet; }
    QMessageBox *logoutConfirmation() const { return m_logoutConfirmation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildSignedInPage();
    void update();
    void refreshSignedIn();
    void rebuildBreakdown();
    void rebuildProducts();
    void confirmLogout();
    void openDeletionSheet();
    void showForm(bool shows);

    MainViewModel &m_viewModel;
    std::function<void()> m_onLogout;
    bool m_logoutRequested = false; // a confirmed sign-out waits for the keyring
    bool m_isFollowingAuthentication = false; // update() is switching the pages
    QStackedLayout *m_stack;
    QScrollArea *m_signedOutPage;
    QWidget *m_formHost;
    QPointer<AccountAuthenticationForm> m_form;
    QWidget *m_signedInPage;
    QPointer<DeleteAccountConfirmationView> m_deletionSheet;
    QPointer<QMessageBox> m_logoutConfirmation;
    QPointer<QPushButton> m_logoutConfirmButton;

    QLabel *m_email = nullptr;
    PhosphorIconLabel *m_offlineState = nullptr;
    PhosphorIconLabel *m_verifiedState = nullptr;
    QWidget *m_kindRow = nullptr;
    PhosphorIconLabel *m_kind = nullptr;
    QLabel *m_remaining = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QWidget *m_breakdown = nullptr;
    QVBoxLayout *m_breakdownLayout = nullptr;
    QLabel *m_balanceError = nullptr;
    QWidget *m_chargeBlock = nullptr;
    QWidget *m_products = nullptr;
    QWidget *m_checkoutBusy = nullptr;
    QPushButton *m_logoutButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
};

} // namespace voxlane

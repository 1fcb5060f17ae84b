#pragma once

#include <QDialog>

#include <optional>

class QCheckBox;
class QPushButton;

namespace voxlane {

class AccountMessageBanner;
class Account;
class PhosphorIconLabel;

// The sheet that deletes the account: it states what is lost, asks for an explicit
// acknowledgement, runs the deletion and shows why it failed (keeping the acknowledgement, so that
// it can be tried again). On success the program is signed out and the host takes the sheet away
// with its signed-out content. While the deletion runs the sheet cannot be closed.
// Window-modal, 500 points wide. Main thread only.
class DeleteAccountConfirmationView : public QDialog
{
    Q_OBJECT

public:
    explicit DeleteAccountConfirmationView(Account &account, QWidget *parent = nullptr);

    bool hasAcknowledgedEverything() const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void deleteAccount();
    void refresh();

    Account &m_account;
    std::optional<QString> m_errorMessage;
    QCheckBox *m_acknowledgement;
    PhosphorIconLabel *m_errorLabel;
    QPushButton *m_cancelButton;
    QPushButton *m_deleteButton;
};

} // namespace voxlane

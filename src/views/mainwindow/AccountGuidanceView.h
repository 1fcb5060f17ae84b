#pragma once

#include <QDialog>

#include <functional>

class QPushButton;

namespace voxlane {

// The first-launch account guidance: what the free account offers (the monthly free recognition
// time, transcription of files), that nothing is charged by itself, and two choices: create a
// free account now (Return) or later (Escape). Only the two buttons close it.
class AccountGuidanceView : public QDialog
{
    Q_OBJECT

public:
    AccountGuidanceView(const QString &monthlyFreeAllowanceDescription, std::function<void()> createAccount,
                        std::function<void()> postpone, QWidget *parent = nullptr);

    QPushButton *createAccountButton() const { return m_create; }
    QPushButton *postponeButton() const { return m_postpone; }

protected:
    void reject() override;     // Escape: postpone
    void closeEvent(QCloseEvent *event) override;

private:
    QPushButton *m_create;
    QPushButton *m_postpone;
    std::function<void()> m_createAccount;
    std::function<void()> m_postponeAction;
    bool m_isClosingByButton = false;
};

} // namespace voxlane

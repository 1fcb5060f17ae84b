#pragma once

#include <QDialog>

class QBoxLayout;
class QVBoxLayout;

namespace voxlane {

class FormalTranslationWizardModel;

// The sheet of the main window in which a session's translated version is made or updated: the
// wizard's introduction (target language), the calculation and the review of the figures against
// the balance. It shows the wizard model's state and calls its operations; it opens while the model
// has a pending session and closes when that ends. Closing it in any other way (Escape, the window
// manager) dismisses the wizard, which resets it. Window-modal, 500 × 500.
class FormalTranslationWizardSheet : public QDialog
{
    Q_OBJECT

public:
    FormalTranslationWizardSheet(FormalTranslationWizardModel &wizard, QWidget *parent);

    FormalTranslationWizardModel &wizard() const { return m_wizard; }

    void reject() override;

private:
    void rebuild();
    void buildIntroduction(QVBoxLayout &layout);
    void buildCalculating(QVBoxLayout &layout);
    void buildReview(QVBoxLayout &layout);

    FormalTranslationWizardModel &m_wizard;
    QWidget *m_content = nullptr;
};

} // namespace voxlane

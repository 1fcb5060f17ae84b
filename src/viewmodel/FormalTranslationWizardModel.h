#pragma once

#include "backend/CreditRecords.h"
#include "backend/TranslationLanguage.h"
#include "backend/TranslationRecords.h"
#include "model/SessionSummary.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

namespace voxlane {

class MainViewModel;

enum class FormalTranslationWizardStep { introduction, calculating, review };

// The state of the main window's formal translation wizard: the session it is open for, the chosen
// target language, the step, the estimate and the balance fetched for the review, and the user's
// confirmation that hand-edited translations may be replaced. Its operations are the wizard's
// buttons; every lasting effect goes through the view model. The sheet shows exactly while a
// session is pending; the chosen language survives closing.
//
// Main thread only. The estimate, the re-check it starts and the question whether updating replaces
// edits are not cancelled by closing: their outcome is dropped when the wizard no longer shows the
// same session (and, for an estimate, the same language; for the question, a later one was asked).
class FormalTranslationWizardModel : public QObject
{
    Q_OBJECT

public:
    explicit FormalTranslationWizardModel(MainViewModel &model, QObject *parent = nullptr);

    MainViewModel &viewModel() const { return m_model; }
    // The target languages the language row offers (as the translation room has them now).
    const QList<TranslationLanguage> &translationLanguages() const;

    const std::optional<SessionSummary> &sessionPendingTranslation() const { return m_sessionPendingTranslation; }
    bool isPresented() const { return m_sessionPendingTranslation.has_value(); }
    QString languageCode() const { return m_languageCode; }
    FormalTranslationWizardStep step() const { return m_step; }
    const std::optional<FormalTranslationEstimate> &estimate() const { return m_estimate; }
    const std::optional<QString> &estimateError() const { return m_estimateError; }
    const std::optional<CreditBalance> &creditBalance() const { return m_creditBalance; }
    const std::optional<QString> &creditError() const { return m_creditError; }
    bool isCreditRechecking() const { return m_isCreditRechecking; }
    bool confirmsEditReplacement() const { return m_confirmsEditReplacement; }
    void setConfirmsEditReplacement(bool confirms);

    // Updating the existing version in the chosen language would replace hand edits: the last
    // answer to the question asked when the wizard opens, the language changes and the estimate is
    // calculated (the sessions are read on the store's owner; the sheet never waits for them).
    bool replacesEdits() const { return m_replacesEdits; }
    // That question is asked and not answered yet: the final button waits for the answer.
    bool isCheckingReplacesEdits() const { return m_isCheckingReplacesEdits; }

    // ---- derived afresh on every call ------------------------------------------------------
    // The session already has a translated version in the chosen language.
    bool hasExistingVersion() const;
    // Estimate and balance present, something billable, and less available than billable.
    bool isShortOfTime() const;
    qint64 shortfallMilliseconds() const;
    // While the list is loading and still empty the language row shows the loading text.
    bool showsLanguageLoading() const;
    bool isNextEnabled() const;
    bool isFinalButtonEnabled() const;
    QString finalButtonTitle() const; // "翻訳版を更新" or "翻訳版を作成"
    QString languageDisplayName() const;

    // Whole seconds as "%02d:%02d:%02d", hours not capped; below −999 ms counts as 0.
    static QString formatElapsedTime(qint64 milliseconds);

    // ---- operations ---------------------------------------------------------------------------
    // Opens the wizard for a session (the context menu's "翻訳版を作成・更新…"): keeps a chosen code
    // that is still listed, else picks English, else the first listed language, else "en".
    void open(const SessionSummary &summary);
    void selectLanguage(const QString &code);       // figures cleared, step unchanged
    void calculateEstimate();                       // "次へ", "再計算"
    void dismiss();                                 // "キャンセル", or the sheet closed otherwise
    void returnToIntroduction();                    // "戻る"
    void openCreditCharge();                        // "チャージする"
    void startFormalTranslation();                  // the final button
    // Back to the introduction with no figures, errors, re-check or confirmation; the language stays.
    void reset();

signals:
    void changed();
    // The sheet opens (true) or closes (false).
    void presentedChanged(bool presented);
    // "チャージする": the settings window is to open (its tab is already the account tab).
    void settingsWindowRequested();

private:
    void clearFigures();
    // Asks whether updating replaces hand edits for the session and language shown now; only the
    // latest question's answer is kept.
    void checkReplacesEdits();
    std::optional<TranslationLanguage> listedLanguage() const; // exact code match, no normalising

    MainViewModel &m_model;
    std::optional<SessionSummary> m_sessionPendingTranslation;
    QString m_languageCode;
    bool m_confirmsEditReplacement = false;
    FormalTranslationWizardStep m_step = FormalTranslationWizardStep::introduction;
    std::optional<FormalTranslationEstimate> m_estimate;
    std::optional<QString> m_estimateError;
    std::optional<CreditBalance> m_creditBalance;
    std::optional<QString> m_creditError;
    bool m_isCreditRechecking = false;
    bool m_replacesEdits = false;
    bool m_isCheckingReplacesEdits = false;
    quint64 m_replacesEditsQuestion = 0; // a later question makes earlier answers stale
};

} // namespace voxlane

/*
 * Drives the formal translation wizard for one pending session: open() sets the session and a
 * language, calculateEstimate() gets the estimate and then the credit balance, and
 * startFormalTranslation() reads the balance again before it hands the work to translation. The
 * pending session doubles as the open state. The figures (estimate, balance and their errors)
 * belong to one choice of language, so another choice clears them. Answers come through callbacks
 * that hold the wizard by a QPointer, since they may arrive after it is gone.
 */
#include "FormalTranslationWizardModel.h"

#include "MainViewModel.h"
#include "TranslationLanguageMenuModel.h"

#include <algorithm>

namespace voxlane {

FormalTranslationWizardModel::FormalTranslationWizardModel(MainViewModel &model, QObject *parent)
    : QObject(parent), m_model(model)
{
    // The language row and the buttons follow the list as it loads.
    connect(&m_model.translation(), &Translation::translationLanguagesChanged, this, &FormalTranslationWizardModel::changed);
}

const QList<TranslationLanguage> &FormalTranslationWizardModel::translationLanguages() const
{
    return m_model.translation().translationLanguages();
}

void FormalTranslationWizardModel::setConfirmsEditReplacement(bool confirms)
{
    // Setting the same value again emits nothing, so a control that writes back the value it shows
    // does not set off another round.
    if (m_confirmsEditReplacement == confirms)
        return;
    m_confirmsEditReplacement = confirms;
    emit changed();
}

// Asks whether an update would replace edits in the version of the chosen language. The start of
// the question is not announced here: each caller emits changed afterwards, dismiss() through
// reset().
void FormalTranslationWizardModel::checkReplacesEdits()
{
    // Only the answer to the latest question counts: if the language changes while question 4 is
    // out, question 5 is current and answer 4 is dropped. Counting up before the early return also
    // voids an open question when the wizard closes.
    const quint64 question = ++m_replacesEditsQuestion;
    if (!m_sessionPendingTranslation) {
        m_replacesEdits = false;
        m_isCheckingReplacesEdits = false;
        return;
    }
    // m_replacesEdits keeps its earlier value until the answer comes; meanwhile this flag holds
    // the final button disabled.
    m_isCheckingReplacesEdits = true;
    QPointer<FormalTranslationWizardModel> self(this);
    m_model.translation().askWhetherUpdateReplacesEdits(m_sessionPendingTranslation->id, m_languageCode,
                                                        [self, question](bool replaces) {
                                                            if (!self || question != self->m_replacesEditsQuestion)
                                                                return;
                                                            self->m_replacesEdits = replaces;
                                                            self->m_isCheckingReplacesEdits = false;
                                                            emit self->changed();
                                                        });
}

bool FormalTranslationWizardModel::hasExistingVersion() const
{
    return m_sessionPendingTranslation && m_model.translation().hasTranslationVersion(m_sessionPendingTranslation->id, m_languageCode);
}

bool FormalTranslationWizardModel::isShortOfTime() const
{
    // False while either figure is missing, and when nothing is billable, whatever the balance.
    return m_estimate && m_creditBalance && m_estimate->billableMilliseconds != 0
           && m_creditBalance->availableMilliseconds < m_estimate->billableMilliseconds;
}

qint64 FormalTranslationWizardModel::shortfallMilliseconds() const
{
    if (!m_estimate || !m_creditBalance)
        return 0;
    // With 60000 billable and 45000 available the shortfall is 15000; a balance that covers the
    // estimate gives 0, not a negative number.
    return std::max<qint64>(0, m_estimate->billableMilliseconds - m_creditBalance->availableMilliseconds);
}

bool FormalTranslationWizardModel::showsLanguageLoading() const
{
    // Once languages are held, a reload goes on showing them instead of the loading state.
    return m_model.translation().isTranslationLanguageLoading() && m_model.translation().translationLanguages().isEmpty();
}

bool FormalTranslationWizardModel::isNextEnabled() const
{
    return !m_model.translation().translationLanguages().isEmpty() && !m_languageCode.isEmpty();
}

bool FormalTranslationWizardModel::isFinalButtonEnabled() const
{
    if (!m_estimate || !m_creditBalance || isShortOfTime() || m_isCreditRechecking || m_isCheckingReplacesEdits)
        return false;
    // An update that would replace edits needs the confirmation first, and clearFigures() drops
    // it, so each new estimate asks for it again.
    return !(replacesEdits() && !m_confirmsEditReplacement);
}

QString FormalTranslationWizardModel::finalButtonTitle() const
{
    return hasExistingVersion() ? QStringLiteral("翻訳版を更新") : QStringLiteral("翻訳版を作成");
}

QString FormalTranslationWizardModel::languageDisplayName() const
{
    return translation_language_menu::displayName(m_model.translation().translationLanguages(), m_languageCode);
}

QString FormalTranslationWizardModel::formatElapsedTime(qint64 milliseconds)
{
    // Whole seconds, rounded down, with negative times shown as zero: 3725999 gives 3725, shown as
    // "01:02:05". Hours do not wrap at 24.
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    return QString::asprintf("%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

void FormalTranslationWizardModel::clearFigures()
{
    m_estimate.reset();
    m_estimateError.reset();
    m_creditBalance.reset();
    m_creditError.reset();
    m_confirmsEditReplacement = false;
}

// None when the chosen code is not in the list, as when open() fell back to "en" before any
// language was loaded. Estimating and starting do nothing then.
std::optional<TranslationLanguage> FormalTranslationWizardModel::listedLanguage() const
{
    for (const TranslationLanguage &language : m_model.translation().translationLanguages()) {
        if (language.code == m_languageCode)
            return language;
    }
    return std::nullopt;
}

void FormalTranslationWizardModel::open(const SessionSummary &summary)
{
    const QList<TranslationLanguage> &languages = m_model.translation().translationLanguages();
    // A language chosen earlier is kept for the next session as long as the list still has it.
    const bool listed = !m_languageCode.isEmpty()
                        && std::any_of(languages.cbegin(), languages.cend(),
                                       [&](const TranslationLanguage &language) { return language.code == m_languageCode; });
    if (!listed) {
        const auto english = std::find_if(languages.cbegin(), languages.cend(), [](const TranslationLanguage &language) {
            // Only the part before the first hyphen counts, in any case: "en-US" and "EN" match,
            // "eng" does not.
            const QStringList parts = language.code.toLower().split(QLatin1Char('-'), Qt::SkipEmptyParts);
            return !parts.isEmpty() && parts.first() == u"en";
        });
        if (english != languages.cend())
            m_languageCode = english->code;
        else if (!languages.isEmpty())
            m_languageCode = languages.first().code;
        else
            m_languageCode = QStringLiteral("en");
    }
    m_step = FormalTranslationWizardStep::introduction;
    clearFigures();
    m_isCreditRechecking = false;
    // Set before checkReplacesEdits(), which asks about this session and the language settled
    // above.
    m_sessionPendingTranslation = summary;
    checkReplacesEdits();
    emit changed();
    emit presentedChanged(true);
}

void FormalTranslationWizardModel::selectLanguage(const QString &code)
{
    m_languageCode = code;
    clearFigures();
    checkReplacesEdits();
    emit changed();
}

void FormalTranslationWizardModel::calculateEstimate()
{
    const auto language = listedLanguage();
    if (!language || !m_sessionPendingTranslation)
        return;
    m_step = FormalTranslationWizardStep::calculating;
    clearFigures();
    checkReplacesEdits(); // the version may have been edited since the wizard opened
    emit changed();

    const QUuid sessionID = m_sessionPendingTranslation->id;
    QPointer<FormalTranslationWizardModel> self(this);
    m_model.translation().estimateFormalTranslation(
        sessionID, *language, [self, sessionID, language](TranslationResult<FormalTranslationEstimate> result) {
            if (!self)
                return;
            // The wizard may have closed or moved to another session while the estimate ran; its
            // answer, even a failure, must not touch the step or figures then.
            const bool sameSession = self->m_sessionPendingTranslation && self->m_sessionPendingTranslation->id == sessionID;
            if (!result.ok()) {
                if (!sameSession)
                    return;
                self->m_estimateError = result.errorDescription();
                self->m_step = FormalTranslationWizardStep::review;
                emit self->changed();
                return;
            }
            if (!sameSession || self->m_languageCode != language->code)
                return;
            self->m_estimate = result.value();
            // Announces the estimate while the step is still calculating; the review waits for the
            // balance, read or failed.
            emit self->changed();
            self->m_model.usageBalance().loadCreditBalance([self](AccountFlowResult<CreditBalance> balance) {
                if (!self)
                    return;
                if (balance.ok()) {
                    self->m_creditBalance = balance.value();
                    self->m_creditError.reset();
                } else {
                    self->m_creditBalance.reset();
                    self->m_creditError = balance.errorDescription();
                }
                self->m_step = FormalTranslationWizardStep::review;
                emit self->changed();
            });
        });
}

// Goes back to the first step without figures. The chosen language stays, so that open() can offer
// it again.
void FormalTranslationWizardModel::reset()
{
    m_step = FormalTranslationWizardStep::introduction;
    m_estimate.reset();
    m_estimateError.reset();
    m_creditBalance.reset();
    m_creditError.reset();
    m_isCreditRechecking = false;
    m_confirmsEditReplacement = false;
    emit changed();
}

void FormalTranslationWizardModel::dismiss()
{
    // Does nothing when already closed, so presentedChanged(false) goes out once for each opening.
    if (!m_sessionPendingTranslation)
        return;
    m_sessionPendingTranslation.reset();
    // With the session gone, this voids a question still out and clears its flags.
    checkReplacesEdits();
    reset();
    emit presentedChanged(false);
}

void FormalTranslationWizardModel::returnToIntroduction()
{
    m_step = FormalTranslationWizardStep::introduction;
    clearFigures();
    emit changed();
}

void FormalTranslationWizardModel::openCreditCharge()
{
    dismiss();
    m_model.setSelectedSettingsSection(VoxlaneSettingsSection::account);
    emit settingsWindowRequested();
}

void FormalTranslationWizardModel::startFormalTranslation()
{
    const auto language = listedLanguage();
    if (!language || !m_estimate || !m_sessionPendingTranslation)
        return;
    // Disables the final button until the balance answers, so a second press cannot start the same
    // work again.
    m_isCreditRechecking = true;
    m_creditError.reset();
    emit changed();

    // Copies for the callback, since the members may be cleared or changed before the balance
    // arrives.
    const SessionSummary summary = *m_sessionPendingTranslation;
    const FormalTranslationEstimate estimate = *m_estimate;
    QPointer<FormalTranslationWizardModel> self(this);
    m_model.usageBalance().loadCreditBalance([self, summary, language, estimate](AccountFlowResult<CreditBalance> balance) {
        if (!self)
            return;
        if (!balance.ok()) {
            self->m_creditBalance.reset();
            self->m_creditError = balance.errorDescription();
            self->m_isCreditRechecking = false;
            emit self->changed();
            return;
        }
        if (!self->m_sessionPendingTranslation || self->m_sessionPendingTranslation->id != summary.id) {
            self->m_isCreditRechecking = false;
            emit self->changed();
            return;
        }
        self->m_creditBalance = balance.value();
        // The test of isShortOfTime() again, with the balance just read, which may have fallen
        // since the review showed it.
        if (estimate.billableMilliseconds != 0 && estimate.billableMilliseconds > balance.value().availableMilliseconds) {
            self->m_isCreditRechecking = false;
            emit self->changed();
            return; // the review now shows the shortfall and "チャージする"
        }
        // Must come before dismiss(), which resets the confirmation passed here.
        self->m_model.translation().createOrUpdateFormalTranslation(summary.id, language->code, language->name,
                                                      self->m_confirmsEditReplacement);
        self->dismiss();
        self->m_isCreditRechecking = false;
        emit self->changed();
    });
}

} // namespace voxlane

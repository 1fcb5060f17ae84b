/*
 * Builds the control row above a transcript and keeps it in step with the view model and the
 * window state. The constructor lays out the controls and connects change signals to refresh(),
 * which works out visibility, enabled states and texts anew and then emits refreshed(). The
 * target-language and export menus stay out of that path and are filled as they open. Choices go
 * the other way: translation changes are made on a copy of the active session and handed to the
 * translation model, exports to the export flow.
 */
#include "TranscriptPaneToolbar.h"

#include "ExportFlowController.h"

#include "model/LiveTimeline.h"
#include "viewmodel/MainViewModel.h"
#include "views/windowstate/MainWindowState.h"
#include "views/toolkit/MenuToolButton.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/translation/TranslationLanguageMenu.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

namespace voxlane {

namespace {

const QString kBrowsingMediaHint = QStringLiteral("ダブルクリックで一時停止・スペースキーで再生／一時停止");
const QString kBrowsingLiveHint = QStringLiteral("ダブルクリックで停止・スペースキーで再生／停止");
const QString kEditingHint =
    QStringLiteral("入力で停止・Enterで修正位置の1秒前から再生・Ctrl+↓ 再生／停止・Ctrl+←／→ 5秒移動");

QIcon icon(PhosphorIcon name)
{
    return PhosphorIconStore::shared().icon(name, PhosphorIconWeight::regular);
}

// A live (non-media) session that has recordings.
bool hasRecordings(const MainViewModel &model)
{
    const std::optional<VoxlaneSession> &active = model.activeSession();
    return active && active->sessionType == VoxlaneSessionType::live && !liveTimelineRuns(*active).isEmpty();
}

// No recognition running and the session not being translated.
bool mayEditActiveSession(const MainViewModel &model)
{
    // Without an active session nothing is being translated, so the result is true; a caller that
    // needs a session has to test for one itself.
    if (model.isRecognizing())
        return false;
    const std::optional<VoxlaneSession> &active = model.activeSession();
    return !active || !model.translation().translatingSessionIDs().contains(active->id);
}

void setSecondary(QWidget *widget)
{
    appearance::setSecondaryText(widget);
}

} // namespace

TranscriptPaneToolbar::TranscriptPaneToolbar(MainViewModel &viewModel, MainWindowState &state,
                                             ExportFlowController &exports, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_state(state)
    , m_exports(exports)
    , m_layout(new QHBoxLayout(this))
    , m_pickerSlot(new QWidget(this))
    , m_translationButton(new MenuToolButton(this))
    , m_translationMenu(new QMenu(this))
    , m_translationToggle(new QAction(QStringLiteral("翻訳を有効にする"), this))
    , m_targetMenu(new TranslationLanguageMenu(this))
    , m_hint(new QLabel(this))
    , m_editingHint(new PhosphorIconLabel(kEditingHint, PhosphorIcon::keyboard, PhosphorIconWeight::regular, 16, this))
    , m_search(new QToolButton(this))
    , m_exportButton(new MenuToolButton(this))
    , m_exportMenu(new QMenu(this))
{
    // 42 high, higher where a hint wraps (a narrow window, large text).
    setMinimumHeight(42);
    m_layout->setContentsMargins(16, 0, 16, 0);
    m_layout->setSpacing(14);

    // The slot keeps its width while it is empty or its picker is being replaced, so the controls
    // to its right do not shift.
    m_pickerSlot->setFixedWidth(220);
    auto *pickerLayout = new QHBoxLayout(m_pickerSlot);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_pickerSlot);

    m_translationButton->setAutoRaise(true);
    m_translationButton->setPopupMode(QToolButton::InstantPopup);
    m_translationButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_translationButton->setIcon(icon(PhosphorIcon::chatText));
    m_translationButton->setMenu(m_translationMenu);
    m_translationToggle->setCheckable(true);
    m_translationMenu->addAction(m_translationToggle);
    m_targetMenu->setTitle(QStringLiteral("翻訳先"));
    // The menus are filled when they open, not on every change of the transcript.
    connect(m_targetMenu, &QMenu::aboutToShow, this, &TranscriptPaneToolbar::rebuildTargetMenu);
    m_translationMenu->addMenu(m_targetMenu);
    // triggered comes from a user's choice and not from setChecked(), so the tick that refresh()
    // sets does not come back here as a request to change the session.
    connect(m_translationToggle, &QAction::triggered, this, &TranscriptPaneToolbar::setRealtimeTranslationEnabled);
    m_targetMenu->setSelectAction(
        [this](const QString &code, const QString &name) { chooseRealtimeTranslationTarget(code, name); });
    m_layout->addWidget(m_translationButton);

    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_hint->setFont(caption);
    setSecondary(m_hint);
    m_editingHint->titleLabel()->setFont(caption);
    appearance::setSecondaryColor(m_editingHint);
    // The hints take the room left and wrap where it is too narrow for one line.
    for (QLabel *hint : {m_hint, m_editingHint->titleLabel()}) {
        hint->setWordWrap(true);
        hint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // The row's layout sizes the whole icon label, not the text label inside it, so the outer
    // widget needs the same policy for the text to get the free room.
    m_editingHint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both hints have stretch 1, but refresh() shows one at a time and a hidden widget takes no
    // room, so the visible one gets what is left.
    m_layout->addWidget(m_hint, 1);
    m_layout->addWidget(m_editingHint, 1);

    m_search->setAutoRaise(true);
    m_search->setIcon(icon(PhosphorIcon::magnifyingGlass));
    m_search->setToolTip(QStringLiteral("認識結果を検索"));
    m_search->setAccessibleName(QStringLiteral("認識結果を検索"));
    // The handler is read at the click, so it may be set or replaced after construction.
    connect(m_search, &QToolButton::clicked, this, [this] {
        if (showTranscriptSearchWindow)
            showTranscriptSearchWindow();
    });
    m_layout->addWidget(m_search);

    m_exportButton->setAutoRaise(true);
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    m_exportButton->setText(QStringLiteral("書き出し"));
    m_exportButton->setToolTip(QStringLiteral("認識結果や録音音声を書き出す"));
    m_exportButton->setAccessibleName(QStringLiteral("認識結果や録音音声を書き出す"));
    m_exportButton->setMenu(m_exportMenu);
    connect(m_exportMenu, &QMenu::aboutToShow, this, &TranscriptPaneToolbar::rebuildExportMenu);
    m_layout->addWidget(m_exportButton);

    for (auto signal : {&MainViewModel::activeSessionChanged, &MainViewModel::transcriptsChanged,
                        &MainViewModel::recognizingChanged})
        connect(&viewModel, signal, this, &TranscriptPaneToolbar::refresh);
    connect(&viewModel.mediaImportExport(), &MediaImportExport::liveAudioExportChanged, this,
            &TranscriptPaneToolbar::refresh);
    connect(&viewModel.account(), &Account::authenticationChanged, this, &TranscriptPaneToolbar::refresh);
    for (auto signal : {&Translation::translationLanguagesChanged, &Translation::translationStateChanged})
        connect(&viewModel.translation(), signal, this, &TranscriptPaneToolbar::refresh);
    connect(&state, &MainWindowState::transcriptDisplayModeChanged, this, &TranscriptPaneToolbar::refresh);
    // Runs last because it touches the controls made above. Its refreshed() is emitted before the
    // owner can connect, so the owner has to read isEditingEnabled() once itself.
    refresh();
}

// The slot becomes the parent of the new picker and so owns it. The old one goes through
// deleteLater(), which lets this be called from one of its own signals. Null leaves the slot
// empty.
void TranscriptPaneToolbar::setDisplayModePicker(QWidget *picker)
{
    if (m_picker)
        m_picker->deleteLater();
    m_picker = picker;
    if (picker)
        static_cast<QHBoxLayout *>(m_pickerSlot->layout())->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignVCenter);
}

bool TranscriptPaneToolbar::isEditingEnabled() const
{
    // A subtitle session qualifies even when empty; another session, or none, needs at least one
    // transcript.
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    return mayEditActiveSession(m_viewModel)
        && (!m_viewModel.sortedTranscripts().isEmpty() || (active && active->sessionRole == VoxlaneSessionRole::subtitle));
}

void TranscriptPaneToolbar::refresh()
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const bool hasTranscripts = !m_viewModel.sortedTranscripts().isEmpty();

    // Real-time translation: only without a session or for a live source session.
    m_translationButton->setVisible(!active
                                    || (active->sessionRole == VoxlaneSessionRole::source
                                        && active->sessionType == VoxlaneSessionType::live));
    m_translationButton->setEnabled(m_viewModel.translation().canUseRealtimeTranslation());
    const std::optional<RealtimeTranslationConfiguration> configuration =
        active ? active->realtimeTranslationConfiguration : std::nullopt;
    const bool translating = configuration && configuration->isEnabled;
    m_translationButton->setText(translating ? configuration->targetLanguageName : QStringLiteral("翻訳"));
    m_translationButton->setAccessibleName(m_translationButton->text());
    m_translationToggle->setChecked(translating);

    const bool editing = m_state.transcriptDisplayMode() == TranscriptDisplayMode::editing;
    m_hint->setText(active && active->sessionType == VoxlaneSessionType::media ? kBrowsingMediaHint : kBrowsingLiveHint);
    m_hint->setVisible(!editing);
    m_editingHint->setVisible(editing);
    // Must follow setText(), since the minimum widths are measured from the hints' current texts.
    fitHints();

    m_search->setEnabled(hasTranscripts);
    // A session with recordings but no transcript can still be exported; a running live audio
    // export blocks the whole menu.
    m_exportButton->setEnabled((hasTranscripts || hasRecordings(m_viewModel)) && !m_viewModel.mediaImportExport().isLiveAudioExporting());
    emit refreshed();
}

void TranscriptPaneToolbar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        fitHints();
    QWidget::changeEvent(event);
}

// Half the text's width plus two average characters leaves slack for a line that cannot break
// exactly in the middle: 400 pixels of text with 8-pixel characters give 216. The height reserves
// two lines plus 8: a line spacing of 20 gives 48, one of 15 gives 38 and so stays at 42. The
// hidden hint is measured too, so switching modes does not make the bar jump because of a
// different font.
void TranscriptPaneToolbar::fitHints()
{
    int lines = 0;
    for (QLabel *hint : {m_hint, m_editingHint->titleLabel()}) {
        const QFontMetrics metrics = hint->fontMetrics();
        hint->setMinimumWidth(metrics.horizontalAdvance(hint->text()) / 2 + 2 * metrics.averageCharWidth());
        lines = std::max(lines, 2 * metrics.lineSpacing());
    }
    setMinimumHeight(std::max(42, lines + 8));
}

void TranscriptPaneToolbar::rebuildTargetMenu()
{
    m_targetMenu->clear();
    if (m_viewModel.translation().translationLanguages().isEmpty()) {
        m_targetMenu->addAction(QStringLiteral("翻訳先を取得できません"))->setEnabled(false);
        return;
    }
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    // Without a session English is passed as the current language, but picking an entry then has
    // no effect, because chooseRealtimeTranslationTarget() needs a session.
    const QString current = active ? m_viewModel.translation().realtimeTranslationSetting(*active).code : QStringLiteral("en");
    m_targetMenu->setLanguages(m_viewModel.translation().translationLanguages(), current);
}

void TranscriptPaneToolbar::rebuildExportMenu()
{
    m_exportMenu->clear();
    m_exportMenu->addAction(icon(PhosphorIcon::fileText), QStringLiteral("テキスト…"), this,
                            [this] { m_exports.exportTranscriptText(TranscriptExportFormat::plainText); });
    m_exportMenu->addAction(icon(PhosphorIcon::table), QStringLiteral("CSV…"), this,
                            [this] { m_exports.exportTranscriptText(TranscriptExportFormat::csv); });
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    // The third entry is either subtitles or audio, never both. A media session or one that is not
    // a source gets subtitles; a live source session gets audio if it has recordings. Without a
    // session just the two text formats remain.
    if (active && (active->sessionType == VoxlaneSessionType::media || active->sessionRole != VoxlaneSessionRole::source)) {
        m_exportMenu->addSeparator();
        m_exportMenu->addAction(icon(PhosphorIcon::subtitles), QStringLiteral("字幕用（SRT / SBV）…"), this,
                                [this] { m_exports.presentSubtitleExport(TranscriptExportFormat::srt); });
    } else if (hasRecordings(m_viewModel)) {
        m_exportMenu->addSeparator();
        m_exportMenu->addAction(icon(PhosphorIcon::waveform), QStringLiteral("録音音声（M4A）…"), this,
                                [this] { m_exports.presentLiveAudioExport(); });
    }
}

void TranscriptPaneToolbar::setRealtimeTranslationEnabled(bool enabled)
{
    // The click has already flipped the checkable action, so a refused change needs refresh() to
    // put the tick back to what the session says.
    if (!m_viewModel.translation().canUseRealtimeTranslation() || !m_viewModel.activeSession()) {
        refresh();
        return;
    }
    VoxlaneSession session = *m_viewModel.activeSession();
    // Switching off cancels the session's translation tasks before the disabled configuration is
    // handed over; switching on cancels nothing.
    if (!enabled)
        m_viewModel.translation().cancelRealtimeTranslationTasks(session.id);
    const TranslationLanguage setting = m_viewModel.translation().realtimeTranslationSetting(session);
    // Code and name come from the current setting, so switching off and on again keeps the chosen
    // language.
    session.realtimeTranslationConfiguration = RealtimeTranslationConfiguration{enabled, true, setting.code, setting.name};
    m_viewModel.translation().setRealtimeTranslationTargets(session);
    refresh();
}

void TranscriptPaneToolbar::chooseRealtimeTranslationTarget(const QString &code, const QString &name)
{
    // Unlike the toggle, a refused choice leaves no tick to restore: the language menu is filled
    // anew when it next opens.
    if (!m_viewModel.translation().canUseRealtimeTranslation() || !m_viewModel.activeSession())
        return;
    VoxlaneSession session = *m_viewModel.activeSession();
    m_viewModel.translation().cancelRealtimeTranslationTasks(session.id);
    // Choosing a language does not switch translation on: a session that had it off, or had no
    // configuration, stays off with the new target stored in its configuration.
    const bool wasEnabled = session.realtimeTranslationConfiguration && session.realtimeTranslationConfiguration->isEnabled;
    session.realtimeTranslationConfiguration = RealtimeTranslationConfiguration{wasEnabled, true, code, name};
    m_viewModel.translation().setRealtimeTranslationTargets(session);
    refresh();
}

} // namespace voxlane

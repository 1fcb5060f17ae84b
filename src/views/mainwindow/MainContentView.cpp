/*
 * Assembles the main window's content and links it to the view model. The constructor fills the
 * detail column's places and connects signals; after that, changes are passed to m_state, and
 * m_state's presentationsChanged signal comes back to presentFromState, which opens alerts and
 * guidance. The new-session sheet and the file chooser follow the form in the same manner through
 * syncSheets and syncFileChooser. Handlers that report changes to m_state do so only between the
 * first show and a real hide (m_hasAppeared), and compare with last-seen values to drop repeated
 * signals.
 */
#include "MainContentView.h"

#include "AccountGuidanceView.h"
#include "DetailColumnView.h"

#include "viewmodel/MainViewModel.h"
#include "views/session/InputChannelPane.h"
#include "views/session/LiveWaveformSection.h"
#include "views/session/MediaSessionPane.h"
#include "views/session/NewSessionSheet.h"
#include "views/session/SessionHeaderBar.h"
#include "views/session/WaveformWorkspace.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/subtitles/ExportFlowController.h"
#include "views/subtitles/SubtitleExportSheet.h"
#include "views/subtitles/TranscriptPaneToolbar.h"
#include "views/toolkit/AlertWidth.h"
#include "views/toolkit/FileDialog.h"
#include "views/toolkit/SheetSize.h"
#include "views/transcript/TranscriptBrowsingPane.h"
#include "views/transcript/TranscriptDisplayModePicker.h"
#include "views/transcript/TranscriptEditingPane.h"
#include "views/transcript/TranscriptNotifications.h"
#include "views/transcript/TranscriptSearchWindow.h"
#include "views/windowstate/MainWindowState.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// The fingerprint of the shown utterances' ids in display order (a session opened from the store
// brings it worked out with the read).
TranscriptIDFingerprint transcriptIDs(const MainViewModel &viewModel)
{
    return viewModel.sortedTranscriptIDs();
}

// Brings `ids` (the fingerprint of the shown utterances' ids in display order, as last seen) up to
// date; whether they changed.
bool followTranscriptIDs(TranscriptIDFingerprint &ids, const MainViewModel &viewModel)
{
    // The slow path: compares the whole fingerprint, whatever kind of change took place.
    const TranscriptIDFingerprint now = transcriptIDs(viewModel);
    const bool changed = now != ids;
    ids = now;
    return changed;
}

// Brings `ids` up to date from the view model's change log since `revision`, in the time of the
// change: utterances appended after the shown ones add their ids, replacements keep every id in
// place. Whether that was possible; a change of another kind (or ids not seen at the end of the
// display order) leaves `ids` alone for a whole comparison.
bool followTranscriptChange(TranscriptIDFingerprint &ids, bool &changed, const MainViewModel &viewModel,
                            quint64 revision)
{
    const TranscriptChange change = viewModel.transcriptChangeSince(revision);
    // A removal shifts the ids behind it, so the known fingerprint cannot be extended by
    // appending.
    if (change.isWhole || !change.removed.isEmpty())
        return false;
    // What is left is appended or replaced utterances. With nothing appended, the ids and their
    // order are as before.
    changed = !change.appended.isEmpty();
    if (!changed)
        return true;
    const QList<TranscriptItem> items = viewModel.sortedTranscripts();
    const qsizetype first = ids.count();
    // With 3 ids known and 2 utterances appended, the list must hold 5. Another count means that
    // the known ids are not simply its beginning.
    if (items.size() != first + change.appended.size())
        return false;
    // Here the items at positions 3 and 4 must be the two appended ones, in that order. An
    // utterance sorted in further up fails this test, and the caller then compares everything.
    for (qsizetype n = 0; n < change.appended.size(); ++n) {
        if (items.at(first + n).id != change.appended.at(n).id)
            return false;
    }
    // Added only after every id has matched, so a failed attempt leaves the fingerprint as it was.
    for (const TranscriptItem &item : change.appended)
        ids.append(item.id);
    return true;
}

// The double semicolon separates two filters; the second lets the user pick a file whose extension
// is not in the first.
const QString kMediaFileFilter = QStringLiteral(
    "動画・音声ファイル (*.m4a *.mp3 *.wav *.aac *.flac *.ogg *.opus *.aiff *.aif *.caf *.wma *.mp4 *.m4v *.mov *.mkv *.webm *.avi *.mpg *.mpeg *.ts);;"
    "すべてのファイル (*)");

} // namespace

// Members are initialised in the order of their declaration, so m_state must be declared before
// the members built from *m_state, and m_exports before m_transcriptToolbar, which takes a
// reference to it.
MainContentView::MainContentView(MainViewModel &viewModel, AppUpdateService &appUpdateService, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_state(new MainWindowState(viewModel, appUpdateService, this)),
      m_splitter(new QSplitter(Qt::Horizontal)), m_sidebar(new SessionSidebarView(*m_state)),
      m_detail(new DetailColumnView(*m_state)), m_exports(new ExportFlowController(viewModel, this)),
      m_transcriptToolbar(new TranscriptPaneToolbar(viewModel, *m_state, *m_exports)),
      m_waveformWorkspace(new WaveformWorkspace(viewModel, *m_state, this)),
      m_transcriptSearch(new TranscriptSearchWindowController(this))
{
    m_detail->setSlotContent(DetailSlot::transcriptPaneToolbar, m_transcriptToolbar);
    setObjectName(QStringLiteral("mainContent"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_sidebar->setMinimumWidth(220);
    m_sidebar->setMaximumWidth(300);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    // When the window grows, the detail column takes the extra width and the sidebar keeps its
    // own.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({245, 10000});
    layout->addWidget(m_splitter);
    m_detail->setSlotContent(DetailSlot::transcriptBrowsingList, new TranscriptBrowsingPane(*m_state));
    m_detail->setSlotContent(DetailSlot::transcriptEditingTable, new TranscriptEditingPane(*m_state));
    // The session workspace: the header of each kind of session, the input strip, the new-session sheet.
    m_detail->setSlotContent(DetailSlot::sessionHeaderActionRow, new SessionHeaderActionRow(*m_state));
    m_detail->setSlotContent(DetailSlot::subtitleHeader, new SubtitleSessionHeaderLabel);
    m_detail->setSlotContent(DetailSlot::translationHeader, new TranslationSessionHeaderLabel(viewModel));
    m_detail->setSlotContent(DetailSlot::inputChannelPane, new InputChannelPane(*m_state));
    // This pane and the live section below come from the one m_waveformWorkspace, though they fill
    // different places.
    m_detail->setSlotContent(DetailSlot::mediaSessionPane, m_waveformWorkspace->mediaPane());
    m_detail->setSlotContent(DetailSlot::waveformTimelineSection, m_waveformWorkspace->liveSection());
    // syncSheets calls this factory each time it opens the sheet, so each opening starts with a
    // fresh NewSessionSheet.
    setNewSessionSheetFactory([](MainViewModel &model) { return new NewSessionSheet(model); });
    new TranscriptEditTransitionOverlay(*m_state, m_detail->transcriptArea());
    // The search window: opened by the toolbar's button on the shown session, closed when
    // another session is selected.
    m_transcriptToolbar->showTranscriptSearchWindow = [this] {
        // Without an active session the window opens with an empty title and the live type.
        const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
        m_transcriptSearch->show(active ? active->title : QString(), active ? active->sessionType : VoxlaneSessionType::live,
                                 m_viewModel.sortedTranscripts(), m_state->selectedTranscriptID());
    };
    m_state->closeTranscriptSearchWindow = [this] { m_transcriptSearch->close(); };
    // The browsing/editing switch in the transcript toolbar.
    auto *picker = new TranscriptDisplayModePicker;
    picker->setFixedWidth(220);
    picker->onSelect = [this](TranscriptDisplayMode mode) { m_state->setTranscriptDisplayMode(mode); };
    m_transcriptToolbar->setDisplayModePicker(picker);
    // The picker holds no state of its own to rely on: its selection comes from m_state and its
    // enabled state from the toolbar. Either can change alone, hence two connections, and one
    // direct call for the start.
    const auto syncPicker = [this, picker] {
        picker->setSelection(m_state->transcriptDisplayMode());
        picker->setEditingEnabled(m_transcriptToolbar->isEditingEnabled());
    };
    connect(m_transcriptToolbar, &TranscriptPaneToolbar::refreshed, picker, syncPicker);
    connect(m_state, &MainWindowState::transcriptDisplayModeChanged, picker, syncPicker);
    syncPicker();
    // The notifier is shared and not tied to this view; with m_state as receiver the connection
    // ends when m_state is destroyed.
    connect(&TranscriptNotifications::shared(), &TranscriptNotifications::searchSelection, m_state,
            &MainWindowState::handleTranscriptSearchSelection);
    // The playing positions: the list selects and shows the utterance being played.
    PlaybackPositionState &positions = viewModel.playback().positions();
    connect(&positions, &PlaybackPositionState::mediaMillisecondsChanged, m_state, [this, &positions] {
        m_state->followPlaybackPosition(positions.mediaMilliseconds(), false);
    });
    connect(&positions, &PlaybackPositionState::liveMillisecondsChanged, m_state,
            [this, &positions] { m_state->followLivePlaybackPosition(positions.liveMilliseconds()); });

    // Starting values for the change handlers below, which can run before the window is first
    // shown.
    m_lastTranscriptIDs = transcriptIDs(viewModel);
    m_lastTranscriptRevision = viewModel.transcriptRevision();
    m_lastIsAuthenticated = viewModel.account().isAuthenticated();
    m_lastIsRecognizing = viewModel.isRecognizing();

    connect(m_state, &MainWindowState::presentationsChanged, this, &MainContentView::presentFromState);
    // A row's "字幕編集版を作成…" asks for the subtitle sheet in creation mode; the export flow
    // creates the copy when the sheet closes confirmed (and shows it), then the request ends.
    connect(m_exports, &ExportFlowController::subtitleSheetFinished, m_state, [this] {
        if (m_state->isSubtitleExportPresented())
            m_state->setSubtitleExportPresented(false);
    });
    // Not passed on before the window has appeared; showEvent then calls handleMainWindowAppear
    // instead.
    connect(&viewModel, &MainViewModel::selectedSessionIDChanged, this, [this] {
        if (m_hasAppeared)
            m_state->handleSelectedSessionChange(m_viewModel.selectedSessionID());
    });
    connect(&viewModel, &MainViewModel::transcriptsChanged, this, &MainContentView::handleTranscriptsChanged);
    // The same handler as for transcriptsChanged, because opening another session replaces the
    // shown utterances too.
    connect(&viewModel, &MainViewModel::activeSessionChanged, this, &MainContentView::handleTranscriptsChanged);
    connect(&viewModel, &MainViewModel::recognizingChanged, this, &MainContentView::handleRecognizingChanged);
    connect(&viewModel.mediaRecognition(), &MediaRecognition::completionNoticeChanged, this, [this] {
        if (m_hasAppeared)
            m_state->handleMediaRecognitionCompletion(m_viewModel.mediaRecognition().completionNotice());
    });
    connect(&viewModel.account(), &Account::authenticationChanged, this, &MainContentView::handleAuthenticationChanged);
    // syncSheets ends with syncFileChooser, so a change of the form brings both up to date; a
    // change of the choosers alone needs only the second.
    connect(&viewModel.newSessionForm(), &NewSessionForm::changed, this, &MainContentView::syncSheets);
    connect(&viewModel.newSessionForm(), &NewSessionForm::fileChoosersChanged, this, &MainContentView::syncFileChooser);
}

MainContentView::~MainContentView() = default;

// A window can be shown many times, for example when restored after being minimised. m_hasAppeared
// lets only the first show after a real hide through. The last-seen values are taken before
// handleMainWindowAppear, so what changed earlier is not reported as a change afterwards.
void MainContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    m_lastTranscriptIDs = transcriptIDs(m_viewModel);
    m_lastTranscriptRevision = m_viewModel.transcriptRevision();
    m_lastIsAuthenticated = m_viewModel.account().isAuthenticated();
    m_lastIsRecognizing = m_viewModel.isRecognizing();
    m_state->handleMainWindowAppear();
}

void MainContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising also sends a hide event, but the window is then not hidden in Qt's sense and
    // isHidden() stays false. Only a window that was really hidden counts as gone, and the next
    // show counts as a new appearance.
    if (!m_hasAppeared || !window()->isHidden())
        return;
    m_hasAppeared = false;
    m_state->handleMainWindowDisappear();
}

void MainContentView::handleTranscriptsChanged()
{
    // Both signals of a live result come here: the second finds the revision already followed.
    // Every change of the shown utterances is a new revision.
    const quint64 revision = m_viewModel.transcriptRevision();
    if (revision == m_lastTranscriptRevision)
        return;
    bool changed = false;
    // The quick way first, the whole comparison when it fails. Both leave m_lastTranscriptIDs up
    // to date. The old revision is needed as the starting point, so it may be overwritten only
    // after this call.
    if (!followTranscriptChange(m_lastTranscriptIDs, changed, m_viewModel, m_lastTranscriptRevision))
        changed = followTranscriptIDs(m_lastTranscriptIDs, m_viewModel);
    m_lastTranscriptRevision = revision;
    // An utterance whose text was replaced ends here: a new revision, but the same ids in the same
    // order.
    if (!changed)
        return;
    // While another session is being shown, its selected-session change restores the pane.
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    // The fingerprint has been updated by now, so this change is not reported later either.
    if (active && active->id != m_viewModel.selectedSessionID())
        return;
    if (m_hasAppeared)
        m_state->handleTranscriptIDsChange();
}

// The new value is stored even while the window has not appeared, so that the next signal is
// compared with the true last state.
void MainContentView::handleAuthenticationChanged()
{
    const bool isAuthenticated = m_viewModel.account().isAuthenticated();
    if (isAuthenticated == m_lastIsAuthenticated)
        return;
    m_lastIsAuthenticated = isAuthenticated;
    if (m_hasAppeared)
        m_state->handleAuthenticationChange(isAuthenticated);
}

// Works like handleAuthenticationChanged: a signal without a new value is dropped, and the value
// is followed even when m_state is not told.
void MainContentView::handleRecognizingChanged()
{
    const bool isRecognizing = m_viewModel.isRecognizing();
    if (isRecognizing == m_lastIsRecognizing)
        return;
    m_lastIsRecognizing = isRecognizing;
    if (m_hasAppeared)
        m_state->handleRecognitionStateChange(isRecognizing);
}

// ---- alerts -------------------------------------------------------------------------------------

void MainContentView::presentFromState()
{
    // One alert at a time. If several requests are set, the first in this order wins: timing
    // reset, credit, archive, deletion, stop. The others stay set in m_state and get their turn
    // when the closing alert calls this method again.
    if (!m_alert) {
        if (m_state->subtitleTimingResetRequest())
            presentAlert(AlertKind::timingReset);
        else if (m_state->isInsufficientCreditAlertPresented())
            presentAlert(AlertKind::insufficientCredit);
        else if (m_state->sessionPendingArchive())
            presentAlert(AlertKind::archive);
        else if (m_state->sessionPendingDeletion())
            presentAlert(AlertKind::deletion);
        else if (m_state->isMediaRecognitionStopConfirmationPresented())
            presentAlert(AlertKind::stopMediaRecognition);
    }
    // These two have checks of their own against opening twice, so they run whether or not an
    // alert is open.
    presentSubtitleCopySheet();
    presentAccountGuidance();
}

void MainContentView::presentSubtitleCopySheet()
{
    const std::optional<QUuid> source = m_state->subtitleCreationSourceID();
    // presentationsChanged can fire again while the sheet is open; the last test keeps a second
    // call from reaching the export flow.
    if (!m_state->isSubtitleExportPresented() || !source || m_exports->isSubtitleExportSheetVisible())
        return;
    m_exports->showSubtitleCopySheet(*source);
}

// Opens the box and returns at once; the answer arrives later through finished. The archive and
// deletion cases dereference their pending session, so the caller must have checked that it is
// set, as presentFromState does.
void MainContentView::presentAlert(AlertKind kind)
{
    auto *box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("windowAlert"));
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself after closing, so m_alert must not be used past the finished handler.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    QPushButton *confirm = nullptr;
    QPushButton *cancel = nullptr;
    switch (kind) {
    case AlertKind::timingReset:
        box->setText(QStringLiteral("時間を調整した発話は分割・結合できません"));
        box->setInformativeText(QStringLiteral("文字位置と時間の整合性を保つため、対象の発話の開始・終了時間を調整前に戻しますか？"
                                               "本文の編集は保持されます。リセット後、分割・結合をもう一度操作してください。"));
        confirm = box->addButton(QStringLiteral("開始・終了時間をリセット"), QMessageBox::AcceptRole);
        cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        break;
    case AlertKind::insufficientCredit:
        box->setText(QStringLiteral("音声認識時間が足りません"));
        box->setInformativeText(m_state->insufficientCreditMessage());
        confirm = box->addButton(QStringLiteral("チャージする"), QMessageBox::AcceptRole);
        cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        break;
    case AlertKind::archive:
        box->setText(QStringLiteral("セッションをアーカイブしますか？"));
        box->setInformativeText(m_state->archiveConfirmationMessage(*m_state->sessionPendingArchive()));
        confirm = box->addButton(QStringLiteral("アーカイブ"), QMessageBox::AcceptRole);
        cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        break;
    case AlertKind::deletion:
        box->setText(QStringLiteral("セッションを削除しますか？"));
        box->setInformativeText(m_state->deletionConfirmationMessage(*m_state->sessionPendingDeletion()));
        confirm = box->addButton(QStringLiteral("削除"), QMessageBox::DestructiveRole);
        cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        break;
    case AlertKind::stopMediaRecognition:
        box->setText(QStringLiteral("ファイル認識を停止しますか？"));
        box->setInformativeText(m_state->mediaRecognitionStopMessage());
        confirm = box->addButton(QStringLiteral("停止"), QMessageBox::DestructiveRole);
        cancel = box->addButton(QStringLiteral("音声認識を続ける"), QMessageBox::RejectRole);
        break;
    }
    // Return and Escape both choose the harmless answer; confirming takes a deliberate choice of
    // the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    keepAlertReadable(*box);
    m_alert = box;
    m_alertKind = kind;
    // Answered without a nested event loop: the box reports which button closed it.
    connect(box, &QMessageBox::finished, this, [this, box, kind, confirm] {
        // Only the confirm button counts as yes; any other way of closing the box counts as no.
        const bool confirmed = box->clickedButton() == confirm;
        // Cleared before finishAlert, which changes m_state: a presentFromState called from there
        // must not take the finished box for an open one.
        m_alert = nullptr;
        m_alertKind.reset();
        finishAlert(kind, confirmed);
        // Another confirmation may be waiting.
        QTimer::singleShot(0, this, &MainContentView::presentFromState);
    });
    box->open();
}

// Carries out the answer and ends the request. presentFromState runs again afterwards, so a
// request left set would bring the same alert back. On a refusal the request is cleared here; on a
// confirmed archive, deletion or stop that falls to the m_state method called.
void MainContentView::finishAlert(AlertKind kind, bool confirmed)
{
    switch (kind) {
    case AlertKind::timingReset: {
        // Copied before the clearing call, since the reset below still needs it.
        const std::optional<SubtitleTimingResetRequest> request = m_state->subtitleTimingResetRequest();
        m_state->clearSubtitleTimingResetRequest();
        if (confirmed && request)
            m_state->resetSubtitleTimings(*request);
        break;
    }
    case AlertKind::insufficientCredit:
        m_state->setInsufficientCreditAlertPresented(false);
        // openSettings is a callback that may not be set; the alert then just closes.
        if (confirmed && m_state->openSettings)
            m_state->openSettings(VoxlaneSettingsSection::account);
        break;
    case AlertKind::archive: {
        // A copy, so the summary stays valid during the call even if m_state drops its pending
        // session meanwhile.
        const std::optional<SessionSummary> summary = m_state->sessionPendingArchive();
        if (confirmed && summary)
            m_state->archiveConfirmedSession(*summary);
        else
            m_state->clearSessionPendingArchive();
        break;
    }
    case AlertKind::deletion: {
        const std::optional<SessionSummary> summary = m_state->sessionPendingDeletion();
        if (confirmed && summary)
            m_state->deleteSessionAndForgetUIState(*summary);
        else
            m_state->clearSessionPendingDeletion();
        break;
    }
    case AlertKind::stopMediaRecognition:
        if (confirmed)
            m_state->stopMediaRecognitionConfirmed();
        else
            m_state->setMediaRecognitionStopConfirmationPresented(false);
        break;
    }
}

// ---- account guidance ---------------------------------------------------------------------------

void MainContentView::presentAccountGuidance()
{
    // The context in m_state alone decides: this method opens the sheet when a context exists and
    // takes it down when it has gone. The buttons therefore only report to m_state.
    const bool shouldShow = m_state->accountGuidanceContext().has_value();
    if (shouldShow && !m_guidance) {
        // The callbacks live in the sheet, whose parent is the window and not this view, so
        // m_state may be gone before them. The guarded pointer turns null in that case.
        QPointer<MainWindowState> state(m_state);
        m_guidance = new AccountGuidanceView(
            m_viewModel.account().freeRecognitionTimeText(),
            [state] {
                if (state)
                    state->finishAccountGuidance(true);
            },
            [state] {
                if (state)
                    state->finishAccountGuidance(false);
            },
            window());
        m_guidance->open();
    } else if (!shouldShow && m_guidance) {
        // This can run inside a click on one of the sheet's own buttons, so the sheet is not
        // deleted directly. m_guidance is cleared first, so a nested call does not take it down
        // twice. hide() sends no close event, so the sheet's closeEvent is not asked.
        AccountGuidanceView *guidance = m_guidance;
        m_guidance = nullptr;
        guidance->hide();
        guidance->deleteLater();
        // After the sheet has gone.
        QPointer<MainWindowState> state(m_state);
        // Queued for the next turn of the event loop, when the click that led here has returned.
        QTimer::singleShot(0, this, [state] {
            if (state)
                state->handleAccountGuidanceDismiss();
        });
    }
}

// ---- sheets and the file chooser ----------------------------------------------------------------

QDialog *MainContentView::presentSheet(const SheetFactory &factory, const QString &name, int width,
                                       std::function<void()> dismiss)
{
    // The parent is the window, so the sheet is modal to the whole window and not just to this
    // view.
    auto *sheet = new QDialog(window());
    sheet->setObjectName(name);
    sheet->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(factory(m_viewModel));
    // With a width of 0 or less the sheet keeps the size its layout gives it.
    if (width > 0)
        keepSheetFittedToContent(*sheet, width);
    // The window system closing the sheet asks the view model, which decides whether it closes.
    connect(sheet, &QDialog::rejected, this, [this, dismiss = std::move(dismiss)] {
        // dismiss tells the form, then syncSheets compares again one turn later, when the dialog
        // has finished closing. If the form still wants the sheet, it is opened anew.
        dismiss();
        QTimer::singleShot(0, this, &MainContentView::syncSheets);
    });
    sheet->open();
    return sheet;
}

void MainContentView::syncSheets()
{
    // Brings one sheet in line with its presented flag. The sheet is passed as a reference to the
    // member, so that storing and clearing the pointer here reaches m_newSessionSheet.
    const auto sync = [this](QPointer<QDialog> &sheet, bool presented, const SheetFactory &factory, const QString &name,
                             int width, std::function<void()> dismiss) {
        // A sheet that exists but is not visible was closed by the user while the form still asks
        // for it. It is thrown away and a new one is built. Without a factory nothing opens.
        if (presented && (!sheet || !sheet->isVisible()) && factory) {
            if (sheet)
                sheet->deleteLater();
            sheet = presentSheet(factory, name, width, std::move(dismiss));
        } else if (!presented && sheet) {
            // The member is cleared first, so a nested call finds no sheet to close. hide() does
            // not emit rejected, so the form is not asked to dismiss what it has already ended.
            QDialog *closing = sheet;
            sheet = nullptr;
            closing->hide();
            closing->deleteLater();
        }
    };
    // 400 for the content plus the 24-pixel margins that presentSheet puts on the left and right.
    sync(m_newSessionSheet, m_viewModel.newSessionForm().isPresented(), m_newSessionSheetFactory,
         QStringLiteral("newSessionSheet"), 400 + 48, [this] { m_viewModel.newSessionForm().dismiss(); });
    // After the sheet, because the chooser may need it as its parent.
    syncFileChooser();
}

void MainContentView::syncFileChooser()
{
    const NewSessionForm &form = m_viewModel.newSessionForm();
    const bool presented = form.isMediaFileChooserPresented() || form.isNewSessionFileChooserPresented();
    // One chooser serves both requests, and a second does not open while one is up. When the
    // request ends, this method leaves an open chooser alone; m_fileChooser is cleared when that
    // chooser finishes.
    if (!presented || m_fileChooser)
        return;
    // A chooser asked for by the new-session sheet lies over that sheet; otherwise, or when the
    // sheet is gone, it belongs to the window.
    QWidget *parent = m_newSessionSheet && m_viewModel.newSessionForm().isNewSessionFileChooserPresented()
                          ? static_cast<QWidget *>(m_newSessionSheet.data())
                          : window();
    QFileDialog *chooser = newFileDialog(parent, FileDialogPurpose::mediaFile, QStringLiteral("動画または音声ファイルを選択"));
    chooser->setObjectName(QStringLiteral("mediaFileChooser"));
    // The user can pick a single existing file, so the list of URLs handed on below holds one
    // entry.
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setNameFilter(kMediaFileFilter);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    m_fileChooser = chooser;
    // finished comes for acceptance and for cancelling alike. m_fileChooser is cleared first, so a
    // form change caused by either branch may open a chooser again. The chooser itself still
    // exists here, as its deletion on close is deferred, and its selection can be read.
    connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        m_fileChooser = nullptr;
        if (result == QDialog::Accepted) {
            m_state->handleMediaFileImport(chooser->selectedUrls());
        } else {
            // Nothing chosen: the choosers close, forgetting what they were opened for.
            m_viewModel.newSessionForm().dismissFileChoosers();
        }
    });
    // open() returns at once, without a nested event loop; the result goes to the handler above,
    // which must be connected by now.
    chooser->open();
}

} // namespace voxlane

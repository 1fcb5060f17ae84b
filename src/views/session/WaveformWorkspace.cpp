/*
 * Joins the waveform panes of a main window to its transcript pane and to a modal confirmation
 * dialog. The constructor fills the state's hooks with lambdas that forward to the window, so the
 * gesture code in the state needs no knowledge of the transcript pane. After that, control comes
 * from the state's `changed` signal: syncSheet compares the presented flag with m_sheet and opens
 * or closes the dialog to match. A dialog closed by the user reports back through the state, so
 * flag and dialog stay in step.
 */
#include "WaveformWorkspace.h"

#include "LiveWaveformSection.h"
#include "MediaRecognitionConfirmationSheet.h"
#include "MediaSessionPane.h"
#include "WaveformWorkspaceState.h"
#include "WordDictionaryMenu.h"

#include "views/transcript/TranscriptEditingTextView.h"
#include "views/windowstate/MainWindowState.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <QDialog>
#include <QTimer>
#include <QVBoxLayout>

namespace voxlane {

// The state is a child of this object and is initialised before the panes, which take a reference
// to it. The panes get no parent here and the destructor leaves them alone, so their lifetime is
// that of the widget tree they are placed in.
WaveformWorkspace::WaveformWorkspace(MainViewModel &viewModel, MainWindowState &window, QWidget *sheetParent)
    : QObject(sheetParent), m_state(new WaveformWorkspaceState(viewModel, window, this)), m_sheetParent(sheetParent),
      m_mediaPane(new MediaSessionPane(*m_state)), m_liveSection(new LiveWaveformSection(*m_state))
{
    connect(m_state, &WaveformWorkspaceState::changed, this, &WaveformWorkspace::syncSheet);

    // The transcript pane's operations that the waveform gestures use.
    m_state->activateTranscriptEditor = [&window](const QUuid &id, bool focus, bool seek) {
        window.activateTranscriptEditor(id, focus, seek, std::nullopt);
    };
    m_state->handleTranscriptMouseDown = [&window](const QUuid &id, int clickCount) {
        window.handleTranscriptMouseDown(id, clickCount);
    };
    m_state->requestTranscriptPlaybackFollow = [&window](const QUuid &sessionID, const QUuid &id, int movement) {
        window.requestTranscriptPlaybackFollow(sessionID, id, movement);
    };
    m_state->focusTranscriptList = [&window](const std::optional<QUuid> &sessionID) { window.focusTranscriptList(sessionID); };
    m_state->commitTranscriptEditDrafts = [&window] { window.commitTranscriptEditDraftsNow(); };
    m_state->activeEditorTranscriptID = [&window] { return window.transcriptEditingState().activeTranscriptID; };
    m_state->isComposingText = [] { return isComposingInFocusedEditor(); };
    WaveformWorkspaceState *state = m_state;
    window.presentMediaRecognitionConfirmation = [state] { state->presentMediaRecognitionConfirmation(); };
}

bool WaveformWorkspace::isComposingInFocusedEditor()
{
    // An input-method composition not yet committed shows as the pre-edit text of the block that
    // holds the cursor of the focused text editor.
    QWidget *focused = QApplication::focusWidget();
    // The transcript editor answers for itself; the plain Qt editors below need the pre-edit
    // lookup.
    if (auto *editor = qobject_cast<TranscriptEditingTextView *>(focused))
        return editor->hasMarkedText();
    QTextCursor cursor;
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focused))
        cursor = plain->textCursor();
    else if (auto *rich = qobject_cast<QTextEdit *>(focused))
        cursor = rich->textCursor();
    else
        return false;
    // A cursor without a valid block has no layout, which counts as not composing.
    const QTextLayout *layout = cursor.block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

WaveformWorkspace::~WaveformWorkspace()
{
    // The dialog's parent is the window, not this object, so it is deleted here, before the state
    // its content refers to goes with the child objects. If the window deleted it first, the
    // QPointer is already null.
    if (m_sheet)
        delete m_sheet.data();
}

// Runs on each `changed`, zoom changes included; testing m_sheet in both branches makes repeated
// calls harmless.
void WaveformWorkspace::syncSheet()
{
    const bool presented = m_state->isMediaRecognitionConfirmationPresented();
    // While it shows, Space in the transcript list does nothing.
    m_state->window().isMediaRecognitionStartConfirmationPresented = presented;
    if (presented && !m_sheet) {
        auto *sheet = new QDialog(m_sheetParent ? m_sheetParent->window() : nullptr);
        sheet->setObjectName(QStringLiteral("mediaRecognitionConfirmation"));
        sheet->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        // As tall as its wrapped texts need at its width, however large the text.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto *content = new MediaRecognitionConfirmationSheet(*m_state);
        // The header's word-dictionary menu, in the sheet's dictionary row.
        MainWindowState &window = m_state->window();
        content->setDictionaryMenu(new WordDictionaryMenuButton(m_state->viewModel(), [&window] {
            if (window.openSettings)
                window.openSettings(VoxlaneSettingsSection::userDictionary);
        }));
        layout->addWidget(content);
        // Closing the sheet by the window system or Esc only closes it.
        connect(sheet, &QDialog::rejected, this, [this] { m_state->setMediaRecognitionConfirmationPresented(false); });
        m_sheet = sheet;
        sheet->open();
    } else if (!presented && m_sheet) {
        QDialog *closing = m_sheet;
        // Cleared first, so a new request gets a fresh dialog while the old one awaits deletion.
        // deleteLater is needed because this can run inside the dialog's own rejected signal.
        m_sheet = nullptr;
        closing->hide();
        closing->deleteLater();
    }
}

} // namespace voxlane

/*
 * Implements the text editor of one transcript row, turning keys, input method events, pastes,
 * clicks and focus changes into callbacks for its owner. An insertion is announced with its text
 * and position while the document is still unchanged, and the outcome is reported once the text
 * differs from the last known text. Session undo, subtitle edits, seeking and row moves are
 * intercepted before the base editor sees the key. A process-wide state object gathers changes of
 * focus, selection, composition and handler into one queued signal for the subtitle commands. The
 * text is kept vertically centred by adjusting the viewport margins.
 */
#include "TranscriptEditingTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace voxlane {

namespace {

// Masking with these four drops flags such as KeypadModifier, so the exact comparisons below still
// match: Ctrl with the keypad's Enter equals plain ControlModifier.
constexpr Qt::KeyboardModifiers kModifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Text a key press types: printable characters only (not Backspace, Escape, Tab and the like).
bool isTypedText(const QString &text)
{
    // Arrow and function keys usually carry no text, so an empty string must not be announced as
    // an insertion.
    if (text.isEmpty())
        return false;
    // Return, Tab, Backspace and Escape carry control characters and are rejected here. The two
    // surrogates of a character such as an emoji are in another category and pass.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

// Maps a key to a playback shortcut, or to nothing when the key belongs to the editor. Both
// event() and keyPressEvent() ask this function, so the keys claimed from the menus are the ones
// handled afterwards.
std::optional<TranscriptEditingShortcut> transcriptEditingShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    modifiers &= kModifierMask;
    // Ctrl is required, and Alt or Meta rules the shortcut out. Shift is not tested, so
    // Ctrl+Shift+Left gives the same seek of -5000 as Ctrl+Left.
    if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    switch (key) {
    case Qt::Key_Left:
        return TranscriptEditingShortcut{TranscriptEditingShortcut::Kind::seek, -5000};
    case Qt::Key_Right:
        return TranscriptEditingShortcut{TranscriptEditingShortcut::Kind::seek, 5000};
    case Qt::Key_Down:
        return TranscriptEditingShortcut{TranscriptEditingShortcut::Kind::togglePlayback, 0};
    default:
        return std::nullopt;
    }
}

SubtitleEditCommandState &SubtitleEditCommandState::shared()
{
    // Created on first use and never deleted, so the editors' connections have a receiver until
    // the process ends. The constructor connects to qApp, so the application object must exist
    // before the first call.
    static SubtitleEditCommandState *state = new SubtitleEditCommandState;
    return *state;
}

SubtitleEditCommandState::SubtitleEditCommandState()
{
    // A change of the active window may change which editor the commands act on.
    connect(qApp, &QApplication::focusWindowChanged, this, &SubtitleEditCommandState::scheduleRefresh);
}

void SubtitleEditCommandState::scheduleRefresh()
{
    // Requests made before the timer fires collapse into one: a click that moves both focus and
    // selection emits changed() once, after the current event has been handled.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a slot that asks for another refresh gets a new round
        // instead of being ignored.
        m_refreshQueued = false;
        emit changed();
    });
}

TranscriptEditingTextView::TranscriptEditingTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("transcriptEditingTextView"));
    setToolTip(QStringLiteral("Ctrl＋Enterで改行"));
    // The document keeps no undo stack of its own; Ctrl+Z and the context menu go to
    // onHistoryAction instead.
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setBackgroundVisible(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setViewportMargins(8, 7, 8, 7);
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &TranscriptEditingTextView::centreTextVertically);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (m_isSettingText)
            return;
        const QString now = toPlainText();
        // Qt also emits textChanged for changes of formatting alone, so only a real difference
        // from the last known text is reported.
        if (now == m_lastText)
            return;
        m_lastText = now;
        if (onTextDidChange)
            onTextDidChange();
    });
    connect(this, &QPlainTextEdit::selectionChanged, &SubtitleEditCommandState::shared(),
            &SubtitleEditCommandState::scheduleRefresh);
}

void TranscriptEditingTextView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    centreTextVertically();
}

namespace {

// The margins that put the editor's text in the middle of its box (at least 7 above and below).
// The box keeps one pixel more than the text: the editor counts its last line as shown only with a
// pixel to spare, and would otherwise show its scroll bar, wrap the text narrower and ask for
// other margins.
QMargins centredMargins(const QPlainTextEdit &editor)
{
    constexpr int kLeast = 7;
    double textHeight = 0;
    QAbstractTextDocumentLayout *layout = editor.document()->documentLayout();
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        // A block whose height comes back as zero is counted as one line, so the text is not taken
        // for shorter than it is.
        const double laidOut = layout->blockBoundingRect(block).height();
        textHeight += laidOut > 0 ? laidOut : editor.fontMetrics().lineSpacing();
    }
    // With a height of 60 and text 20 high, room is 39, top 19 and bottom 20, which leaves 21 for
    // the text and its spare pixel. With a height of 30, room is 9 and both margins stay at 7, so
    // the text has to scroll.
    const int room = editor.height() - int(std::ceil(textHeight)) - 1;
    const int top = std::max(kLeast, room / 2);
    const int bottom = std::max(kLeast, room - top);
    return QMargins(8, top, 8, bottom);
}

// The editors whose centring pass is under way (main thread only).
QSet<const QPlainTextEdit *> &editorsBeingCentred()
{
    static QSet<const QPlainTextEdit *> editors;
    return editors;
}

} // namespace

void TranscriptEditingTextView::centreTextVertically()
{
    // A margin change resizes the viewport, which comes back here (its resize and, when the
    // wrapping changes, the document's new size). The pass under way looks again once its change
    // has taken effect instead.
    if (editorsBeingCentred().contains(this))
        return;
    editorsBeingCentred().insert(this);
    // The margins depend on the wrapping only through the vertical scroll bar, which the centred
    // text never needs: two passes settle them, the third is a guard.
    for (int pass = 0; pass < 3; ++pass) {
        const QMargins margins = centredMargins(*this);
        // Equal margins mean the layout has settled, so the loop ends without another resize.
        if (viewportMargins() == margins)
            break;
        setViewportMargins(margins);
    }
    editorsBeingCentred().remove(this);
}

void TranscriptEditingTextView::setOnSubtitleAction(std::function<void(const SubtitleEditAction &)> handler)
{
    // Whether a handler is present decides if the subtitle commands are available, hence the
    // refresh after each change.
    m_onSubtitleAction = std::move(handler);
    SubtitleEditCommandState::shared().scheduleRefresh();
}

// Replaces the text without calling onTextDidChange. The flag mutes the signal during the call,
// and m_lastText is brought up to date so that a later signal is compared with the new text.
void TranscriptEditingTextView::setTextSilently(const QString &text)
{
    m_isSettingText = true;
    setPlainText(text);
    m_lastText = text;
    m_isSettingText = false;
}

int TranscriptEditingTextView::caretPosition() const
{
    return textCursor().position();
}

void TranscriptEditingTextView::setCaretPosition(int position)
{
    QTextCursor cursor = textCursor();
    // QTextCursor refuses a position outside the document, so the value is clamped first: 12 in a
    // text of 5 characters puts the caret at 5, after the last one.
    cursor.setPosition(std::clamp(position, 0, int(toPlainText().size())));
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Must run before the document changes, because the position reported is where the replacement
// will start: the start of the selection, or the caret when nothing is selected.
void TranscriptEditingTextView::announce(const QString &replacement)
{
    if (onWillChangeText)
        onWillChangeText(replacement, textCursor().selectionStart());
}

void TranscriptEditingTextView::performSubtitleEdit(bool merge)
{
    if (isReadOnly() || !m_onSubtitleAction || hasMarkedText())
        return;
    const QTextCursor cursor = textCursor();
    // A split needs a single point, so a selection is refused with a beep unless
    // subtitleTimingAdjusted is set. When it is set, selecting characters 4 to 9 splits at 4. A
    // merge takes no position and ignores the selection.
    if (!merge && cursor.hasSelection() && !subtitleTimingAdjusted) {
        QApplication::beep();
        return;
    }
    m_onSubtitleAction(merge ? SubtitleEditAction::merge() : SubtitleEditAction::split(cursor.selectionStart()));
}

void TranscriptEditingTextView::performSessionHistoryAction(bool redo)
{
    if (canPerformSessionHistoryAction())
        onHistoryAction(redo);
}

// These are the conditions performSubtitleEdit() and the Ctrl+D branch check for themselves;
// change them together, or a command could look available and do nothing.
bool TranscriptEditingTextView::canPerformSubtitleEditCommand() const
{
    return !isReadOnly() && m_onSubtitleAction && !hasMarkedText();
}

void TranscriptEditingTextView::performSubtitleEditCommand(Command command)
{
    performSubtitleEdit(command == Command::mergeWithPrevious);
}

void TranscriptEditingTextView::performSubtitleDeleteCommand()
{
    if (canPerformSubtitleEditCommand())
        m_onSubtitleAction(SubtitleEditAction::remove());
}

bool TranscriptEditingTextView::isSubtitleKey(const QKeyEvent *event) const
{
    if (!m_onSubtitleAction)
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & kModifierMask;
    return (event->key() == Qt::Key_D && modifiers == Qt::ControlModifier)
           || (event->key() == Qt::Key_B && modifiers == Qt::ControlModifier)
           || (event->key() == Qt::Key_H && modifiers == (Qt::ControlModifier | Qt::ShiftModifier));
}

bool TranscriptEditingTextView::event(QEvent *event)
{
    // The utterance keys and the playback shortcuts belong to the editor before any menu command.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt deliver the key as an ordinary key press, which
        // keyPressEvent() then acts on.
        if (isSubtitleKey(key) || transcriptEditingShortcut(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void TranscriptEditingTextView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & kModifierMask;
    if (m_onSubtitleAction) {
        if (key == Qt::Key_D && modifiers == Qt::ControlModifier) {
            // The key is consumed even when nothing is done, so a held, read-only or composing
            // Ctrl+D does not reach the base editor. Ignoring auto-repeat makes one press remove
            // at most one subtitle.
            if (!event->isAutoRepeat() && !isReadOnly() && !hasMarkedText())
                m_onSubtitleAction(SubtitleEditAction::remove());
            return;
        }
        if ((key == Qt::Key_H && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
            || (key == Qt::Key_B && modifiers == Qt::ControlModifier)) {
            if (!event->isAutoRepeat())
                performSubtitleEdit(key == Qt::Key_H);
            return;
        }
    }
    if (key == Qt::Key_Z && (modifiers & Qt::ControlModifier) && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))
        && !hasMarkedText()) {
        if (onHistoryAction)
            onHistoryAction(modifiers & Qt::ShiftModifier);
        return;
    }
    if (isReturn(key)) {
        // Return during a composition belongs to the input method, which commits it; one that
        // still arrives here neither submits nor breaks the line.
        if (hasMarkedText())
            return;
        // Only Ctrl by itself breaks the line; Return with other modifiers, such as Shift, goes on
        // to submit.
        if (modifiers == Qt::ControlModifier) {
            announce(QStringLiteral("\n"));
            textCursor().insertText(QStringLiteral("\n"));
            return;
        }
        if (!onSubmit)
            return;
        // A true result with the focus still here means no other widget took it over. Dropping the
        // focus then runs focusOutEvent(), which ends the editing.
        if (onSubmit() && hasFocus())
            clearFocus();
        return;
    }
    // The arrows leave the row only from the very edge of the text: in a text of 3 characters,
    // Down crosses at caret 3 but not at 2. When the callback returns false, the key falls through
    // to normal caret movement.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && modifiers == Qt::NoModifier && !hasMarkedText()
        && !textCursor().hasSelection() && onMoveAcrossBoundary) {
        const int caret = caretPosition();
        if (key == Qt::Key_Up && caret == 0 && onMoveAcrossBoundary(TranscriptEditingRowDirection::previous))
            return;
        if (key == Qt::Key_Down && caret == toPlainText().size() && onMoveAcrossBoundary(TranscriptEditingRowDirection::next))
            return;
    }
    if (const std::optional<TranscriptEditingShortcut> shortcut = transcriptEditingShortcut(key, event->modifiers())) {
        if (onShortcut)
            onShortcut(*shortcut);
        return;
    }
    // Announced before the base class inserts the text, while the selection about to be replaced
    // is still there.
    if (!isReadOnly() && isTypedText(event->text()) && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        announce(event->text());
    QPlainTextEdit::keyPressEvent(event);
}

void TranscriptEditingTextView::inputMethodEvent(QInputMethodEvent *event)
{
    const QString preedit = event->preeditString();
    const QString commit = event->commitString();
    int location = textCursor().selectionStart();
    // The replacement start is relative to the cursor: with the caret at 10, a start of -3 and a
    // length of 3, the text goes in at 7.
    if (event->replacementLength() > 0)
        location += event->replacementStart();
    if (!preedit.isEmpty() && onTextInputStarted)
        onTextInputStarted(preedit, location);
    if (!commit.isEmpty() && onWillChangeText)
        onWillChangeText(commit, location);
    const QString before = toPlainText();
    // Set before the base class applies the event, so handlers run by its textChanged signal
    // already see the new composition.
    m_markedText = preedit;
    QPlainTextEdit::inputMethodEvent(event);
    // A composition step leaves the document as it was: it ends here, as a change would.
    if (toPlainText() == before && onTextDidChange)
        onTextDidChange();
    SubtitleEditCommandState::shared().scheduleRefresh();
}

void TranscriptEditingTextView::insertFromMimeData(const QMimeData *source)
{
    if (source && source->hasText() && !source->text().isEmpty())
        announce(source->text());
    QPlainTextEdit::insertFromMimeData(source);
}

void TranscriptEditingTextView::mousePressEvent(QMouseEvent *event)
{
    // The base class goes first, so the caret is already at the clicked place when the callback
    // runs.
    QPlainTextEdit::mousePressEvent(event);
    if (onActivatedByClick)
        onActivatedByClick();
}

void TranscriptEditingTextView::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    SubtitleEditCommandState::shared().scheduleRefresh();
}

void TranscriptEditingTextView::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Done before the early return, because the commands must be re-evaluated even when the
    // editing carries on.
    SubtitleEditCommandState::shared().scheduleRefresh();
    // Another window in front or a menu opening keeps the editing going.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (onDidEndEditing)
        onDidEndEditing();
}

// Builds the standard menu and, when a history handler is set and no composition is under way,
// swaps its undo and redo for the session's. The caller owns the menu; contextMenuEvent() has it
// deleted on closing.
QMenu *TranscriptEditingTextView::makeContextMenu()
{
    QMenu *menu = createStandardContextMenu();
    if (!onHistoryAction || hasMarkedText())
        return menu;
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-undo") || action->objectName() == QLatin1String("edit-redo")) {
            menu->removeAction(action);
            action->deleteLater();
        }
    }
    // The menu opens without blocking, so the editor's state may change before an entry is chosen.
    // Each entry therefore checks the editor, the composition and the handler again.
    QPointer<TranscriptEditingTextView> self(this);
    menu->addAction(QStringLiteral("セッションの編集を取り消す"), this, [self] {
        if (self && !self->hasMarkedText() && self->onHistoryAction)
            self->onHistoryAction(false);
    });
    menu->addAction(QStringLiteral("セッションの編集をやり直す"), this, [self] {
        if (self && !self->hasMarkedText() && self->onHistoryAction)
            self->onHistoryAction(true);
    });
    return menu;
}

void TranscriptEditingTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace voxlane

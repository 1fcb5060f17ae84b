// The text side of the editing table: each change of an editor becomes the utterance's draft,
// inserted text is reported once per change (an input method's composition included), the end of
// editing commits the draft one turn later, and undo/redo and subtitle actions leave the editor.

#include "TranscriptEditingTableCell.h"
#include "TranscriptEditingTableView.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace voxlane {

// The text in a row's editor wins over the stored draft, and the draft over the utterance's own
// text. Rows without a widget start at the draft. An unknown id ends with the display text of a
// default-constructed item.
QString TranscriptEditingTableView::currentText(const QUuid &transcriptID) const
{
    if (TranscriptEditingTextView *view = editorTextView(transcriptID))
        return view->text();
    if (m_parent.drafts) {
        if (const std::optional<QString> draft = m_parent.drafts->draft(transcriptID))
            return *draft;
    }
    return m_itemByID.value(transcriptID).displayText();
}

// Runs before the change is applied and leaves the replacement for textDidChange() to pick up. A
// pure deletion has an empty replacement and isn't reported as input.
void TranscriptEditingTableView::announceChange(TranscriptEditingTextView *view, const QString &replacement, int location)
{
    view->pendingReplacement = replacement;
    if (!replacement.isEmpty())
        reportInputStart(view, replacement, location);
}

void TranscriptEditingTableView::reportInputStart(TranscriptEditingTextView *view, const QString &text, int location)
{
    view->pendingInputStartedText = text;
    // One change can arrive here twice, through onWillChangeText and through onTextInputStarted.
    // The flag lets the first report through and stays set until textDidChange() clears it.
    if (view->didNotifyInputBeforeTextChange)
        return;
    // Set before the checks below, so a change that finds no utterance or no handler here isn't
    // reported by textDidChange() either.
    view->didNotifyInputBeforeTextChange = true;
    if (!view->transcriptID)
        return;
    const auto item = m_itemByID.constFind(*view->transcriptID);
    if (item == m_itemByID.cend() || !m_parent.onUserInput)
        return;
    m_parent.onUserInput(*item, TranscriptEditInput{text, view->text(), location});
}

void TranscriptEditingTableView::textDidChange(TranscriptEditingTextView *view)
{
    if (!view->transcriptID)
        return;
    const QUuid id = *view->transcriptID;
    if (m_parent.onDraftChange)
        m_parent.onDraftChange(id, view->text());
    // The three pending values are taken and reset together, ahead of the early returns, so
    // nothing left from this change can be credited to the next one.
    const QString replacement = std::exchange(view->pendingReplacement, QString());
    const std::optional<QString> started = std::exchange(view->pendingInputStartedText, std::nullopt);
    if (std::exchange(view->didNotifyInputBeforeTextChange, false))
        return;
    const auto item = m_itemByID.constFind(id);
    if (item == m_itemByID.cend() || !m_parent.onUserInput)
        return;
    // Reached when nothing was reported before the change, so the earlier text and the location
    // are unknown and stay empty. A composition without a noted start text is reported as U+FFFC,
    // the object replacement character; a deletion outside a composition reports nothing.
    if (!replacement.isEmpty())
        m_parent.onUserInput(*item, TranscriptEditInput{replacement, std::nullopt, std::nullopt});
    else if (view->hasMarkedText())
        m_parent.onUserInput(*item, TranscriptEditInput{started.value_or(QString(QChar(0xFFFC))), std::nullopt, std::nullopt});
}

// The draft is stored at once and the commit is queued. The queued call holds a copy of the
// callback and of the id, with qApp as its context, so it depends on neither this table nor the
// view, which may be showing another utterance by then.
void TranscriptEditingTableView::textDidEndEditing(TranscriptEditingTextView *view)
{
    if (!view->transcriptID)
        return;
    const QUuid id = *view->transcriptID;
    if (m_parent.onDraftChange)
        m_parent.onDraftChange(id, view->text());
    // The commit runs on the next turn with the callback as it stands now.
    if (std::function<void(const QUuid &)> commit = m_parent.onCommit)
        QTimer::singleShot(0, qApp, [commit = std::move(commit), id] { commit(id); });
}

void TranscriptEditingTableView::handleHistoryAction(TranscriptEditingTextView *view, bool redo)
{
    // During a composition the text isn't settled yet, so undo and redo are ignored here.
    if (view->hasMarkedText())
        return;
    if (view->transcriptID && m_parent.onDraftChange)
        m_parent.onDraftChange(*view->transcriptID, view->text());
    // Ending the editing just queues its commit, so onHistoryAction below runs first, with the
    // draft already stored.
    setFocus(Qt::OtherFocusReason); // ends the editing
    if (m_parent.onHistoryAction)
        m_parent.onHistoryAction(redo);
}

void TranscriptEditingTableView::handleSubtitleAction(TranscriptEditingTextView *view, const QUuid &transcriptID,
                                                      const SubtitleEditAction &action)
{
    // Uses the id bound to the row's handler, so the draft and the action that follows concern the
    // same utterance.
    if (m_parent.onDraftChange)
        m_parent.onDraftChange(transcriptID, view->text());
    setFocus(Qt::OtherFocusReason); // ends the editing; the editor keeps no undo history of its own
    if (m_parent.onSubtitleAction)
        m_parent.onSubtitleAction(transcriptID, action);
}

void TranscriptEditingTableView::handleShortcut(const QUuid &transcriptID, const TranscriptEditingShortcut &shortcut)
{
    // Looked up at the time of the call; a shortcut for an utterance that has since gone is
    // dropped.
    const auto item = m_itemByID.constFind(transcriptID);
    if (item != m_itemByID.cend() && m_parent.onShortcut)
        m_parent.onShortcut(*item, shortcut);
}

// Commits directly instead of on the next turn as textDidEndEditing() does, so the work is done
// when the call returns. The destructor relies on this.
void TranscriptEditingTableView::commitFirstResponderEditor()
{
    for (TranscriptEditingTableCell *cell : std::as_const(m_cells)) {
        TranscriptEditingTextView *view = cell->textView();
        if (!view->hasFocus() || !view->transcriptID)
            continue;
        if (m_parent.onDraftChange)
            m_parent.onDraftChange(*view->transcriptID, view->text());
        if (m_parent.onCommit)
            m_parent.onCommit(*view->transcriptID);
    }
}

// Runs each time a cell is filled and replaces the handlers of whatever utterance the widget
// showed before. The text handlers read view->transcriptID when they are called, while the
// navigation handlers keep the id given here. They hold a plain this, so clearEditorCallbacks()
// must run before the table goes away.
void TranscriptEditingTableView::installEditorCallbacks(TranscriptEditingTableCell *cell, const QUuid &transcriptID)
{
    TranscriptEditingTextView *view = cell->textView();
    view->onWillChangeText = [this, view](const QString &replacement, int location) {
        announceChange(view, replacement, location);
    };
    view->onTextInputStarted = [this, view](const QString &text, int location) { reportInputStart(view, text, location); };
    view->onTextDidChange = [this, view] { textDidChange(view); };
    view->onDidEndEditing = [this, view] { textDidEndEditing(view); };
    view->onHistoryAction = [this, view](bool redo) { handleHistoryAction(view, redo); };
    view->onActivatedByClick = [this, transcriptID] { activateTranscript(transcriptID); };
    view->onSubmit = [this, transcriptID] { return submit(transcriptID); };
    view->onMoveAcrossBoundary = [this, transcriptID](TranscriptEditingRowDirection direction) {
        return moveAcrossBoundary(transcriptID, direction);
    };
    view->onShortcut = [this, transcriptID](const TranscriptEditingShortcut &shortcut) { handleShortcut(transcriptID, shortcut); };
    cell->onTogglePlayback = [this, transcriptID] { handleTogglePlayback(transcriptID); };
    // The empty case is assigned explicitly, since the widget may still carry a handler from an
    // earlier filling.
    if (m_parent.onSubtitleAction)
        cell->onSubtitleAction = [this, view, transcriptID](const SubtitleEditAction &action) {
            handleSubtitleAction(view, transcriptID, action);
        };
    else
        cell->onSubtitleAction = nullptr;
}

// The counterpart of installEditorCallbacks(): a handler added there has to be cleared here too,
// or a pooled widget would go on acting for its old utterance.
void TranscriptEditingTableView::clearEditorCallbacks(TranscriptEditingTableCell *cell)
{
    TranscriptEditingTextView *view = cell->textView();
    view->onWillChangeText = nullptr;
    view->onTextInputStarted = nullptr;
    view->onTextDidChange = nullptr;
    view->onDidEndEditing = nullptr;
    view->onHistoryAction = nullptr;
    view->onActivatedByClick = nullptr;
    view->onSubmit = nullptr;
    view->onMoveAcrossBoundary = nullptr;
    view->onShortcut = nullptr;
    // installEditorCallbacks() doesn't set this one on the view; the cell passes it on while its
    // row is the active editor.
    view->setOnSubtitleAction(nullptr);
    cell->onTogglePlayback = nullptr;
    cell->onSubtitleAction = nullptr;
}

} // namespace voxlane

// Selection, focus and moves between the rows of the editing table: Return, the arrow keys at
// the ends of an editor, the play button, clicks, and focus requests of the pane.

#include "TranscriptEditingTableCell.h"
#include "TranscriptEditingTableView.h"

#include <QScrollBar>

namespace voxlane {

// Stores the editor's text as the draft before onSubmit runs, then moves on to the next transcript
// row. Returns false when the submit is refused, but also when the submitted row is the last one,
// so false doesn't mean that nothing was submitted.
bool TranscriptEditingTableView::submit(const QUuid &transcriptID)
{
    const auto item = m_itemByID.constFind(transcriptID);
    if (item == m_itemByID.cend())
        return false;
    // A copy, because a callback below may lead to update(), which rebuilds m_itemByID and would
    // leave the iterator dangling.
    const TranscriptItem current = *item;
    if (m_parent.onDraftChange)
        m_parent.onDraftChange(transcriptID, currentText(transcriptID));
    if (!m_parent.onSubmit || !m_parent.onSubmit(current))
        return false;
    // Looked up after onSubmit, since the callback may have changed the rows.
    const std::optional<int> itemRow = row(transcriptID);
    if (!itemRow)
        return false;
    const std::optional<int> next = nextTranscriptRow(*itemRow);
    if (!next)
        return false;
    selectRow(*next);
    // Scrolls one transcript row further than the focus goes, so the row after it comes into view
    // too. With transcripts at rows 1, 2 and 4 and a date at row 3, submitting row 1 focuses row 2
    // and scrolls to row 4. On the last row it falls back to that row.
    scrollRowToVisible(nextTranscriptRow(*next).value_or(*next));
    focusEditor(m_entries[*next].transcriptID, {TranscriptEditingCaretPlacement::Kind::start, 0}, false);
    return true;
}

// onCommit receives just the id, so the draft has to be stored before it. Both run before a target
// is sought: at the first or last transcript the text is committed and the result is still false.
bool TranscriptEditingTableView::moveAcrossBoundary(const QUuid &transcriptID, TranscriptEditingRowDirection direction)
{
    const std::optional<int> itemRow = row(transcriptID);
    if (!m_itemByID.contains(transcriptID) || !itemRow)
        return false;
    if (m_parent.onDraftChange)
        m_parent.onDraftChange(transcriptID, currentText(transcriptID));
    if (m_parent.onCommit)
        m_parent.onCommit(transcriptID);
    std::optional<int> target;
    if (direction == TranscriptEditingRowDirection::next) {
        target = nextTranscriptRow(*itemRow);
    } else {
        // The backward counterpart of nextTranscriptRow(); date rows are passed over.
        for (int r = *itemRow - 1; r >= 0; --r) {
            if (m_entries[r].kind == TranscriptEditingEntry::Kind::transcript) {
                target = r;
                break;
            }
        }
    }
    if (!target)
        return false;
    const QUuid targetID = m_entries[*target].transcriptID;
    selectRow(*target);
    activateTranscript(targetID);
    scrollRowToVisible(*target);
    // Going down lands at the start of the next text and going up at the end of the previous one,
    // so the caret carries on from the edge it crossed.
    focusEditor(targetID,
                {direction == TranscriptEditingRowDirection::next ? TranscriptEditingCaretPlacement::Kind::start
                                                                  : TranscriptEditingCaretPlacement::Kind::end,
                 0},
                false);
    return true;
}

void TranscriptEditingTableView::handleTogglePlayback(const QUuid &transcriptID)
{
    const auto item = m_itemByID.constFind(transcriptID);
    if (item == m_itemByID.cend())
        return;
    const TranscriptItem current = *item;
    // Decided before activateTranscript(), whose onActivate may change activeTranscriptID. Asked
    // afterwards, a row that has just become active could pass for one that already was, and its
    // caret would not go to the start.
    const TranscriptEditingCaretPlacement placement{m_parent.activeTranscriptID == transcriptID
                                                        ? TranscriptEditingCaretPlacement::Kind::preserve
                                                        : TranscriptEditingCaretPlacement::Kind::start,
                                                    0};
    activateTranscript(transcriptID);
    if (m_parent.onTogglePlayback)
        m_parent.onTogglePlayback(current);
    focusEditor(transcriptID, placement, false);
}

void TranscriptEditingTableView::activateTranscript(const QUuid &transcriptID)
{
    if (!m_itemByID.contains(transcriptID))
        return;
    // selectRow() reports nothing itself, so onActivate below is called even if the row was
    // already selected.
    if (const std::optional<int> itemRow = row(transcriptID); itemRow && *itemRow != m_selectedRow)
        selectRow(*itemRow);
    if (m_parent.onActivate)
        m_parent.onActivate(transcriptID);
}

void TranscriptEditingTableView::handleSelectionChange()
{
    if (m_selectedRow < 0 || m_selectedRow >= m_entries.size())
        return;
    const TranscriptEditingEntry &entry = m_entries[m_selectedRow];
    if (entry.kind != TranscriptEditingEntry::Kind::transcript)
        return;
    // Copied out because entry refers into m_entries, which an update() set off by onActivate
    // would rebuild.
    const QUuid id = entry.transcriptID;
    activateTranscript(id);
    focusEditor(id, {TranscriptEditingCaretPlacement::Kind::start, 0}, false);
}

void TranscriptEditingTableView::applySelectionAndFocusRequest()
{
    // Uses selectRow() and not activateTranscript(): the active id came in with the inputs, so it
    // isn't reported back through onActivate.
    if (m_parent.activeTranscriptID) {
        if (const std::optional<int> activeRow = row(*m_parent.activeTranscriptID); activeRow && *activeRow != m_selectedRow)
            selectRow(*activeRow);
    }
    const std::optional<TranscriptEditFocusRequest> &request = m_parent.focusRequest;
    if (!request)
        return;
    // A request waits (and is tried again on the next update, width change or showing) until the
    // table is shown at a usable width, and is carried out once.
    if (request->id == m_lastFocusRequestID || request->transcriptID != m_parent.activeTranscriptID || !isVisible()
        || columnWidth() <= 350 || m_rowTops.value(m_entries.size()) <= 0)
        return;
    if (!m_hasCompletedInitialLayout)
        remeasureRowHeights();
    // Recorded before the focus moves. Moving it can end another editor's editing, whose callbacks
    // may bring an update() back here, and the request must not run twice.
    m_lastFocusRequestID = request->id;
    TranscriptEditingCaretPlacement placement{TranscriptEditingCaretPlacement::Kind::start, 0};
    if (request->caretOffset)
        placement = {TranscriptEditingCaretPlacement::Kind::offset, *request->caretOffset};
    focusEditor(request->transcriptID, placement, true);
}

void TranscriptEditingTableView::focusEditor(const QUuid &transcriptID, TranscriptEditingCaretPlacement placement, bool scroll)
{
    const std::optional<int> itemRow = row(transcriptID);
    if (!itemRow)
        return;
    // Comes before the widget lookup, because scrolling lays out the cells and so gives a row
    // outside the view its widget.
    if (scroll)
        scrollRowToVisible(*itemRow);
    TranscriptEditingTableCell *cell = cellForRow(*itemRow);
    if (!cell) {
        // No widget for the row yet: the next layout that gives it one carries the focus on.
        m_pendingFocus = PendingFocus{transcriptID, placement};
        return;
    }
    if (!isVisible())
        return;
    TranscriptEditingTextView *editor = cell->textView();
    editor->setFocus(Qt::OtherFocusReason);
    const int length = int(editor->text().size());
    switch (placement.kind) {
    case TranscriptEditingCaretPlacement::Kind::start:
        editor->setCaretPosition(0);
        break;
    case TranscriptEditingCaretPlacement::Kind::end:
        editor->setCaretPosition(length);
        break;
    case TranscriptEditingCaretPlacement::Kind::offset:
        // Keeps the caret inside the text: in a text of 25 characters an offset of 40 becomes 25,
        // and -3 becomes 0.
        editor->setCaretPosition(std::min(length, std::max(placement.offset, 0)));
        break;
    case TranscriptEditingCaretPlacement::Kind::preserve:
        editor->ensureCursorVisible();
        break;
    }
}

std::optional<int> TranscriptEditingTableView::nextTranscriptRow(int fromRow) const
{
    for (int r = fromRow + 1; r < m_entries.size(); ++r) {
        if (m_entries[r].kind == TranscriptEditingEntry::Kind::transcript)
            return r;
    }
    return std::nullopt;
}

} // namespace voxlane

/*
 * Shows the utterances as a virtual list: rows have computed positions, but widgets exist just for
 * the rows in view and the one being typed in. The inputs become entries, with date rows mixed in
 * for live sessions, the entries become cumulative row tops, and layoutCells() places widgets
 * taken from pools accordingly. Updates, scrolling and resizing all lead there, so entries and row
 * tops must be current before it runs. Edits and actions leave through the callbacks in m_parent,
 * which may answer with another update() while a method here is still at work.
 */
#include "TranscriptEditingTableView.h"
#include "UtteranceDays.h"

#include "TranscriptBrowsingDelegate.h"
#include "TranscriptEditingTableCell.h"
#include "TranscriptTimeFormats.h"

#include "model/TranscriptLines.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>

namespace voxlane {

TranscriptEditingTableView::TranscriptEditingTableView(TranscriptEditingInputs inputs, QWidget *parent)
    : QAbstractScrollArea(parent), m_parent(std::move(inputs))
{
    setObjectName(QStringLiteral("transcriptEditingTable"));
    setAccessibleName(QStringLiteral("認識結果"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    m_appliedTextScale = m_parent.transcriptTextScale;
    // The order matters: row tops are computed from the entries, and the selection needs the row
    // index built with them.
    rebuildEntries();
    reloadRows();
    // The table isn't visible yet, so just the selection takes effect; a focus request waits for a
    // later call.
    applySelectionAndFocusRequest();
}

TranscriptEditingTableView::~TranscriptEditingTableView()
{
    // Has to come first, while the cells are still listed and the callbacks are in place.
    commitFirstResponderEditor();
    // From here on layoutCells() does nothing, so no widget is created or refilled during
    // destruction.
    m_isTearingDown = true;
    // The cells are children of the viewport and outlive this destructor's body. Without the
    // clearing, an editor losing focus while it is destroyed could call into a table whose members
    // are gone.
    for (TranscriptEditingTableCell *cell : std::as_const(m_cells))
        clearEditorCallbacks(cell);
    for (TranscriptEditingTableCell *cell : std::as_const(m_cellPool))
        clearEditorCallbacks(cell);
}

// ---- rows -----------------------------------------------------------------------------------

void TranscriptEditingTableView::rebuildEntries()
{
    m_itemIDs.clear();
    m_itemIDs.reserve(m_parent.items.size());
    m_itemByID.clear();
    m_itemByID.reserve(m_parent.items.size());
    m_entries.clear();
    m_rowByTranscriptID.clear();
    m_rowByTranscriptID.reserve(m_parent.items.size());
    const bool isLive = m_parent.sessionType == VoxlaneSessionType::live;
    UtteranceDays days;
    std::optional<QDate> previousDay;
    for (const TranscriptItem &item : std::as_const(m_parent.items)) {
        m_itemIDs.append(item.id);
        m_itemByID.insert(item.id, item);
        if (isLive) {
            const QDate day = days.dayOf(item);
            // previousDay starts empty, so the first utterance of a live session gets a date row
            // as well. Utterances on 3, 3 and 4 May give date, transcript, transcript, date,
            // transcript, with the transcripts at rows 1, 2 and 4.
            if (day != previousDay) {
                m_entries.append({TranscriptEditingEntry::Kind::date, day, {}});
                previousDay = day;
            }
        }
        // Ids are unique in a session; a repeated one keeps its first row.
        if (!m_rowByTranscriptID.contains(item.id))
            m_rowByTranscriptID.insert(item.id, int(m_entries.size()));
        m_entries.append({TranscriptEditingEntry::Kind::transcript, {}, item.id});
    }
}

// Takes the cheapest of three ways: refill the visible cells, also drop outdated heights if the
// ids are the same, or rebuild all rows. The old ids, type and items are saved first because they
// are compared after m_parent has been replaced.
void TranscriptEditingTableView::update(TranscriptEditingInputs inputs)
{
    const double oldScale = m_appliedTextScale;
    m_appliedTextScale = inputs.transcriptTextScale;
    const QList<QUuid> oldIDs = m_itemIDs;
    const VoxlaneSessionType oldType = m_parent.sessionType;
    const bool wasEmpty = m_parent.items.isEmpty();
    // The very same utterances (the view model hands out one shared list until they change):
    // only the visible rows are filled again.
    const bool unchanged = inputs.items.isSharedWith(m_parent.items) && inputs.sessionType == oldType;
    const QHash<QUuid, TranscriptItem> oldItems = m_itemByID;
    m_parent = std::move(inputs);
    // Cells are refilled even for the same list, as drafts, playback and the active row may have
    // changed. Otherwise rebuildEntries() runs inside the next condition, so both remaining
    // branches work on the new entries.
    if (unchanged) {
        refreshVisibleCells();
    } else if (rebuildEntries(); m_itemIDs == oldIDs && m_parent.sessionType == oldType) {
        // A translated row whose source text changed under the same id is measured again.
        bool remeasured = false;
        // The ids are unchanged in this branch and the cache is cleared when they change, so each
        // cached id is found in both the old and the new items.
        for (auto it = m_heightCache.begin(); it != m_heightCache.end();) {
            const TranscriptItem &now = m_itemByID[it.key()];
            const TranscriptItem &before = oldItems[it.key()];
            const bool same = now.translationSource && before.translationSource
                              && now.translationSource->sourceText == before.translationSource->sourceText;
            if (same) {
                ++it;
            } else {
                // erase() returns the following iterator, which is why only the other branch
                // advances.
                it = m_heightCache.erase(it);
                remeasured = true;
            }
        }
        if (remeasured)
            recomputeGeometry();
        refreshVisibleCells();
    } else {
        m_heightCache.clear();
        reloadRows();
    }
    // Row heights depend on the text scale, so those cached for the old one are thrown away; the
    // remeasuring also keeps the top row in place.
    if (oldScale != m_appliedTextScale)
        remeasureRowHeights();
    applySelectionAndFocusRequest();
    // Once the last row has gone there is no editor to hold the focus. The table takes it so that
    // keyPressEvent() can still serve undo and redo.
    if (!wasEmpty && m_parent.items.isEmpty() && isVisible())
        setFocus(Qt::OtherFocusReason);
}

void TranscriptEditingTableView::reloadRows()
{
    // Widgets of utterances that are gone go back to the pool; the others are filled again.
    for (const QUuid &id : m_cells.keys()) {
        // The loop runs over the copy that keys() returns, so releaseCell() may remove entries
        // from m_cells meanwhile.
        if (!m_itemByID.contains(id))
            releaseCell(id);
    }
    for (TranscriptEditingDateCell *cell : std::as_const(m_dateCells)) {
        cell->hide();
        m_dateCellPool.append(cell);
    }
    // Date cells are keyed by row number, which means nothing after a rebuild, so they are all
    // returned and filled anew by layoutCells().
    m_dateCells.clear();
    // -1 stands for no selection.
    if (m_selectedRow >= m_entries.size())
        m_selectedRow = -1;
    recomputeGeometry();
    refreshVisibleCells();
}

void TranscriptEditingTableView::refreshVisibleCells()
{
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        const auto item = m_itemByID.constFind(it.key());
        if (item != m_itemByID.cend())
            configureCell(it.value(), *item);
    }
    // layoutCells() fills just the widgets it newly assigns, hence the loop above for the existing
    // ones.
    layoutCells();
}

int TranscriptEditingTableView::rowHeight(int row)
{
    const double scale = m_parent.transcriptTextScale;
    if (row < 0 || row >= m_entries.size())
        return 60;
    const TranscriptEditingEntry &entry = m_entries[row];
    if (entry.kind == TranscriptEditingEntry::Kind::date)
        return 30;
    const auto item = m_itemByID.constFind(entry.transcriptID);
    if (item != m_itemByID.cend() && item->translationSource) {
        // Measuring wrapped text is the costly part, so heights of translated rows are kept by id.
        // Whatever changes the width, the scale or the source text has to drop them.
        const auto cached = m_heightCache.constFind(item->id);
        if (cached != m_heightCache.cend())
            return *cached;
        const int width = columnWidth();
        // Too narrow to measure. The placeholder isn't cached, so the real height is worked out
        // once the width is usable.
        if (width <= 350)
            return 60;
        // The fixed columns and gaps of a cell add up to 318: 28 + 62 + 12 + 110 + 12 + 30 + 12 +
        // 10 + 14 + 28. The other case omits the channel column and its gap, 122 less. A live
        // table 800 wide leaves 482 for the source line; one 390 wide would leave 72 and gets 80.
        const int available = std::max(width - (m_parent.sessionType == VoxlaneSessionType::live ? 318 : 196), 80);
        const int sourceHeight = measureWrappedTextHeight(normalizeTranscriptLines(item->translationSource->sourceText),
                                                          transcriptSmallFont(scale), available)
                                 + 16;
        // At scale 1 a source text 20 high gives 48 + 36 = 84. At scale 0.5 a text 14 high gives
        // 24 + 30 = 54, which is raised to 60.
        const int height = int(std::ceil(std::max(48 * scale + sourceHeight, 60.0)));
        m_heightCache.insert(item->id, height);
        return height;
    }
    // Gives 60 at scale 1 and 72 at scale 1.25.
    return int(std::lround(48 * scale + 12));
}

int TranscriptEditingTableView::rowTop(int row) const
{
    if (row < 0 || row >= m_rowTops.size())
        return 0;
    return m_rowTops[row];
}

int TranscriptEditingTableView::columnWidth() const
{
    return viewport()->width();
}

void TranscriptEditingTableView::recomputeGeometry()
{
    // One element more than there are rows; the last holds the total height. Heights of 30, 60 and
    // 84 give the tops 0, 30, 90 and 174.
    m_rowTops.resize(m_entries.size() + 1);
    int top = 0;
    for (int row = 0; row < m_entries.size(); ++row) {
        m_rowTops[row] = top;
        top += rowHeight(row);
    }
    m_rowTops[m_entries.size()] = top;
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Set after the tops are complete, because a shorter range can move the scroll value, and that
    // calls layoutCells() through scrollContentsBy(). A content height of 174 in a viewport of 100
    // scrolls from 0 to 74.
    bar->setRange(0, std::max(top - viewport()->height(), 0));
}

int TranscriptEditingTableView::rowAt(int contentY) const
{
    if (m_entries.isEmpty() || contentY < 0 || contentY >= m_rowTops.last())
        return -1;
    // Finds the first top beyond contentY and steps back one; the closing total is left out of the
    // search. With the tops 0, 30, 90 and 174, a y of 29 gives row 0 and 30 gives row 1.
    const auto found = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend() - 1, contentY);
    return int(found - m_rowTops.cbegin()) - 1;
}

void TranscriptEditingTableView::remeasureRowHeights()
{
    const int width = columnWidth();
    // Returns with m_hasCompletedInitialLayout untouched, so applySelectionAndFocusRequest() knows
    // that the heights still have to be measured.
    if (width <= 350 || viewport()->height() <= 0)
        return;
    const int scroll = verticalScrollBar()->value();
    // Remembers the row at the top of the view and how far it is scrolled, so the same text stays
    // there when the heights above it change. It must be read before the tops are recomputed.
    std::optional<std::pair<int, int>> anchor;
    const int anchorRow = rowAt(scroll + 1);
    if (m_hasCompletedInitialLayout && anchorRow >= 0)
        anchor = std::pair{anchorRow, scroll - rowTop(anchorRow)};
    m_heightCache.clear();
    recomputeGeometry();
    if (anchor) {
        const int height = rowHeight(anchor->first);
        // The offset is kept within the row's new height: a row that was scrolled by 70 and is now
        // 60 high ends up scrolled by 59.
        verticalScrollBar()->setValue(rowTop(anchor->first) + std::min(std::max(height - 1, 0), anchor->second));
    }
    // Called explicitly, because setValue() leads to a layout only if the value really changes.
    layoutCells();
    m_hasCompletedInitialLayout = true;
}

void TranscriptEditingTableView::scrollRowToVisible(int row)
{
    if (row < 0 || row >= m_entries.size())
        return;
    const int top = rowTop(row);
    const int bottom = top + rowHeight(row);
    QScrollBar *bar = verticalScrollBar();
    // Scrolls no further than needed: in a viewport 400 high at scroll 100, a row from 480 to 540
    // moves the scroll value to 140, and a row already in view leaves it alone.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
    layoutCells();
}

// ---- widgets of the visible rows ------------------------------------------------------------

TranscriptEditingTableCell *TranscriptEditingTableView::cellForRow(int row) const
{
    if (row < 0 || row >= m_entries.size() || m_entries[row].kind != TranscriptEditingEntry::Kind::transcript)
        return nullptr;
    return m_cells.value(m_entries[row].transcriptID);
}

TranscriptEditingDateCell *TranscriptEditingTableView::dateCellForRow(int row) const
{
    return m_dateCells.value(row);
}

TranscriptEditingTextView *TranscriptEditingTableView::editorTextView(const QUuid &transcriptID) const
{
    // Null for a row without a widget, which currentText() takes as its cue to turn to the draft.
    TranscriptEditingTableCell *cell = m_cells.value(transcriptID);
    return cell ? cell->textView() : nullptr;
}

void TranscriptEditingTableView::releaseCell(const QUuid &transcriptID)
{
    // Taken out of m_cells first: the focus change below runs callbacks that may come back here
    // for the same id, and they then find nothing to release.
    TranscriptEditingTableCell *cell = m_cells.take(transcriptID);
    if (!cell)
        return;
    if (cell->textView()->hasFocus())
        setFocus(Qt::OtherFocusReason); // ends the editing: its draft is stored and committed
    // Has to follow the focus change, or the end of editing would reach no handler and the typed
    // text would not be stored.
    clearEditorCallbacks(cell);
    cell->setSelected(false);
    cell->hide();
    m_cellPool.append(cell);
}

void TranscriptEditingTableView::layoutCells()
{
    if (m_isTearingDown)
        return;
    const int scroll = verticalScrollBar()->value();
    const int width = columnWidth();
    const int visibleHeight = viewport()->height();
    // The wanted rows are collected first, then unwanted widgets are released and only then are
    // missing ones assigned, so a widget scrolled out at one end can serve at the other in the
    // same pass.
    QSet<QUuid> wanted;
    QSet<int> wantedDates;
    // rowAt() gives -1 for an empty table, hence the lower bound. The first row may be partly
    // above the view. With the tops 0, 30, 90 and 174, scroll 50 and a height of 60, rows 1 and 2
    // are wanted.
    int first = std::max(rowAt(scroll), 0);
    for (int row = first; row < m_entries.size() && rowTop(row) < scroll + visibleHeight; ++row) {
        const TranscriptEditingEntry &entry = m_entries[row];
        if (entry.kind == TranscriptEditingEntry::Kind::date)
            wantedDates.insert(row);
        else if (m_rowByTranscriptID.value(entry.transcriptID) == row && m_itemByID.contains(entry.transcriptID))
            wanted.insert(entry.transcriptID);
    }
    // The row being typed in keeps its widget wherever it is.
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        if (it.value()->textView()->hasFocus())
            wanted.insert(it.key());
    }
    for (const QUuid &id : m_cells.keys()) {
        if (!wanted.contains(id))
            releaseCell(id);
    }
    for (const int row : m_dateCells.keys()) {
        if (!wantedDates.contains(row)) {
            TranscriptEditingDateCell *cell = m_dateCells.take(row);
            cell->hide();
            m_dateCellPool.append(cell);
        }
    }
    for (const QUuid &id : std::as_const(wanted)) {
        const int row = m_rowByTranscriptID.value(id);
        TranscriptEditingTableCell *cell = m_cells.value(id);
        if (!cell) {
            cell = m_cellPool.isEmpty() ? new TranscriptEditingTableCell(viewport()) : m_cellPool.takeLast();
            m_cells.insert(id, cell);
            configureCell(cell, m_itemByID.value(id));
        }
        cell->setSelected(row == m_selectedRow);
        // Converts content to viewport coordinates. A focused row outside the view is simply
        // placed above or below it and keeps its editor and caret.
        cell->setGeometry(0, rowTop(row) - scroll, width, rowHeight(row));
        cell->show();
    }
    for (const int row : std::as_const(wantedDates)) {
        TranscriptEditingDateCell *cell = m_dateCells.value(row);
        if (!cell) {
            cell = m_dateCellPool.isEmpty() ? new TranscriptEditingDateCell(viewport()) : m_dateCellPool.takeLast();
            m_dateCells.insert(row, cell);
            cell->configure(m_entries[row].day);
        }
        cell->setGeometry(0, rowTop(row) - scroll, width, rowHeight(row));
        cell->show();
    }
    if (m_pendingFocus) {
        const PendingFocus pending = *m_pendingFocus;
        if (m_cells.contains(pending.transcriptID)) {
            // Cleared before focusEditor(), because moving the focus can lead back into
            // layoutCells(), which would otherwise carry out the same request again.
            m_pendingFocus.reset();
            focusEditor(pending.transcriptID, pending.placement, false);
        }
    }
}

void TranscriptEditingTableView::configureCell(TranscriptEditingTableCell *cell, const TranscriptItem &item)
{
    TranscriptEditingCellContent content;
    const std::optional<QString> draft = m_parent.drafts ? m_parent.drafts->draft(item.id) : std::nullopt;
    // A stored draft wins over the utterance's text, so edits not yet committed survive the row
    // losing its widget.
    content.editorText = draft ? *draft : item.displayText();
    content.timestamp = formatTranscriptRowTime(item, m_parent.sessionType == VoxlaneSessionType::media);
    content.showsChannel = m_parent.sessionType != VoxlaneSessionType::media;
    content.channelLabel = item.label;
    content.channelColorHex = item.colorHex;
    content.isTimingAdjusted = item.subtitleTiming && item.subtitleTiming->isTimeAdjusted.value_or(false);
    content.isConfirmedOrEdited = item.isConfirmedOrEdited();
    content.transcriptID = item.id;
    if (item.translationSource)
        content.sourceText = normalizeTranscriptLines(item.translationSource->sourceText);
    content.canPlay = m_parent.canPlay && m_parent.canPlay(item);
    content.isPlaying = m_parent.playingTranscriptID == item.id;
    content.isActive = m_parent.activeTranscriptID == item.id;
    content.textScale = m_parent.transcriptTextScale;
    // Comes before configure(), so that the cell is filled with this utterance's handlers in place
    // and not those of the widget's previous one.
    installEditorCallbacks(cell, item.id);
    cell->configure(content, m_parent.playbackState ? m_parent.playbackState(item.id) : nullptr);
}

// ---- events ---------------------------------------------------------------------------------

void TranscriptEditingTableView::handleWidthChange()
{
    // Cleared first, so a width change caused by the remeasuring itself, such as the scroll bar
    // appearing, can be queued again.
    m_isWidthChangeQueued = false;
    remeasureRowHeights();
    // The width may just have become usable for a focus request that was waiting.
    applySelectionAndFocusRequest();
}

void TranscriptEditingTableView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Lays out at once with the heights at hand; measuring at the new width is left to the queued
    // handleWidthChange().
    recomputeGeometry();
    layoutCells();
    const int width = columnWidth();
    // Several resizes before the next turn lead to a single remeasuring, which reads the width
    // current at that time.
    if (width > 0 && std::abs(width - m_previousColumnWidth) > 0 && !m_isWidthChangeQueued) {
        m_previousColumnWidth = width;
        m_isWidthChangeQueued = true;
        QPointer<TranscriptEditingTableView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->handleWidthChange();
        });
    } else if (width > 0) {
        m_previousColumnWidth = width;
    }
}

void TranscriptEditingTableView::scrollContentsBy(int, int)
{
    // The distances are ignored, as layoutCells() places cells from the absolute scroll value.
    layoutCells();
}

void TranscriptEditingTableView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    applySelectionAndFocusRequest();
    if (m_parent.items.isEmpty())
        setFocus(Qt::OtherFocusReason);
}

bool TranscriptEditingTableView::event(QEvent *event)
{
    // With no rows, Ctrl+Z and Ctrl+Shift+Z reach the session's history from the table.
    if (event->type() == QEvent::ShortcutOverride && m_entries.isEmpty() && m_parent.onHistoryAction) {
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        if (key->key() == Qt::Key_Z && (modifiers & Qt::ControlModifier) && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
            // Accepting the override makes Qt deliver the key as an ordinary press to
            // keyPressEvent() instead of triggering a shortcut. The two key tests must therefore
            // agree.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TranscriptEditingTableView::canPerformSessionHistoryAction() const
{
    // With rows present this is false, and history actions come from the editors through
    // handleHistoryAction().
    return m_entries.isEmpty() && m_parent.onHistoryAction;
}

void TranscriptEditingTableView::performSessionHistoryAction(bool redo)
{
    if (canPerformSessionHistoryAction())
        m_parent.onHistoryAction(redo);
}

void TranscriptEditingTableView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (m_entries.isEmpty() && m_parent.onHistoryAction && event->key() == Qt::Key_Z
        && (modifiers & Qt::ControlModifier) && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
        // A held key acts once; its repeats are swallowed. Shift turns undo into redo.
        if (!event->isAutoRepeat())
            m_parent.onHistoryAction(modifiers & Qt::ShiftModifier);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool TranscriptEditingTableView::viewportEvent(QEvent *event)
{
    // A press on a row outside its editor selects the row.
    if (event->type() == QEvent::MouseButtonPress) {
        // Event positions are relative to the viewport: a press at y 20 with scroll 80 is looked
        // up at content y 100.
        const int row = rowAt(static_cast<QMouseEvent *>(event)->position().toPoint().y() + verticalScrollBar()->value());
        if (row >= 0 && m_entries[row].kind == TranscriptEditingEntry::Kind::transcript) {
            selectRow(row);
            handleSelectionChange();
        }
        // The press is consumed on date rows and empty space too, without changing the selection.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TranscriptEditingTableView::selectRow(int row)
{
    // A date row or a row past the end is refused and the old selection stays. A negative row
    // passes and clears the selection.
    if (row >= 0 && (row >= m_entries.size() || m_entries[row].kind != TranscriptEditingEntry::Kind::transcript))
        return;
    if (TranscriptEditingTableCell *old = cellForRow(m_selectedRow))
        old->setSelected(false);
    m_selectedRow = row;
    if (TranscriptEditingTableCell *now = cellForRow(row))
        now->setSelected(true);
}

std::optional<int> TranscriptEditingTableView::row(const QUuid &transcriptID) const
{
    const auto found = m_rowByTranscriptID.constFind(transcriptID);
    // An unknown id gives nullopt; a plain value() would give 0, which is a real row.
    return found == m_rowByTranscriptID.cend() ? std::nullopt : std::optional<int>(*found);
}

} // namespace voxlane

#pragma once

#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"
#include "subtitles/SubtitleEditingService.h"
#include "views/toolkit/SessionHistoryCommandTarget.h"
#include "views/windowstate/TranscriptPaneTypes.h"

#include <QAbstractScrollArea>
#include <QDate>
#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

class TranscriptEditingDateCell;
class TranscriptEditingTableCell;
class TranscriptEditingTextView;
class TranscriptPlaybackButtonState;

// What the pane hands the editing table on every change.
struct TranscriptEditingInputs {
    double transcriptTextScale = 1.0;
    QList<TranscriptItem> items; // display order
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    const TranscriptEditDraftStore *drafts = nullptr;
    std::optional<QUuid> activeTranscriptID;
    std::optional<TranscriptEditFocusRequest> focusRequest;
    std::optional<QUuid> playingTranscriptID;
    std::function<bool(const TranscriptItem &)> canPlay;
    std::function<TranscriptPlaybackButtonState *(const QUuid &)> playbackState;
    std::function<void(const QUuid &)> onActivate;
    std::function<void(const QUuid &, const QString &)> onDraftChange;
    std::function<void(const TranscriptItem &, const TranscriptEditInput &)> onUserInput;
    std::function<bool(const TranscriptItem &)> onSubmit; // true: move on to the next row
    std::function<void(const TranscriptItem &, const TranscriptEditingShortcut &)> onShortcut;
    std::function<void(const TranscriptItem &)> onTogglePlayback;
    std::function<void(const QUuid &)> onCommit;
    // Present only where subtitle editing is offered (merge/split buttons and the menu commands).
    std::function<void(const QUuid &, const SubtitleEditAction &)> onSubtitleAction;
    std::function<void(bool redo)> onHistoryAction;
};

// A row of the editing table: a day (live sessions) or an utterance.
struct TranscriptEditingEntry {
    enum class Kind { date, transcript };
    Kind kind = Kind::transcript;
    QDate day;
    QUuid transcriptID;
};

// Where focusing an editor puts the caret.
struct TranscriptEditingCaretPlacement {
    enum class Kind { offset, start, end, preserve };
    Kind kind = Kind::start;
    int offset = 0;
};

// The editing table: every utterance of the session as a row with its own editor, a day row
// before the first utterance of each day in a live session. Rows are laid out from their heights
// (a plain row is 48 × text scale + 12; a translated row is measured once and cached); only the
// visible rows have widgets, taken from a pool and filled for their utterance, so that a long
// transcript costs as much as a screenful. The row being typed in keeps its widget while it is
// scrolled away. The table turns the editors' keys and text changes into the inputs' callbacks
// (drafts, input reports, commits, submit and moves between rows, playback, subtitle actions and
// history) and carries out focus requests once each. Main thread only.
class TranscriptEditingTableView : public QAbstractScrollArea, public SessionHistoryCommandTarget
{
    Q_OBJECT

public:
    explicit TranscriptEditingTableView(TranscriptEditingInputs inputs, QWidget *parent = nullptr);
    ~TranscriptEditingTableView() override;

    // New inputs: an in-place refresh when the ids and the session type are unchanged, else a
    // reload; then the selection and a pending focus request.
    void update(TranscriptEditingInputs inputs);
    // Stores and commits the text of the focused editor (the table is going away).
    void commitFirstResponderEditor();

    const QList<TranscriptEditingEntry> &entries() const { return m_entries; }
    std::optional<int> row(const QUuid &transcriptID) const;
    int rowHeight(int row);
    int rowTop(int row) const;
    int selectedRow() const { return m_selectedRow; }
    void selectRow(int row);
    // The widget of a row when it has one now (never creates it).
    TranscriptEditingTableCell *cellForRow(int row) const;
    TranscriptEditingDateCell *dateCellForRow(int row) const;
    TranscriptEditingTextView *editorTextView(const QUuid &transcriptID) const;
    // Rows holding a widget now (the visible ones and the one being typed in).
    int liveCellCount() const { return int(m_cells.size() + m_dateCells.size()); }
    bool hasCompletedInitialLayout() const { return m_hasCompletedInitialLayout; }
    const QHash<QUuid, int> &heightCache() const { return m_heightCache; }
    std::optional<QUuid> lastFocusRequestID() const { return m_lastFocusRequestID; }
    void scrollRowToVisible(int row);
    // The width rows are laid out at.
    int columnWidth() const;
    // The Edit menu's undo and redo reach the session's history from the table while it has no
    // rows (as Ctrl+Z and Ctrl+Shift+Z do).
    bool canPerformSessionHistoryAction() const override;
    void performSessionHistoryAction(bool redo) override;

    // Selection, focus and moves between rows (TranscriptEditingTableView+Navigation.cpp).
    bool submit(const QUuid &transcriptID);
    bool moveAcrossBoundary(const QUuid &transcriptID, TranscriptEditingRowDirection direction);
    void handleTogglePlayback(const QUuid &transcriptID);
    void activateTranscript(const QUuid &transcriptID);
    void handleSelectionChange();
    void applySelectionAndFocusRequest();
    void focusEditor(const QUuid &transcriptID, TranscriptEditingCaretPlacement placement, bool scroll);
    std::optional<int> nextTranscriptRow(int row) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void rebuildEntries();
    void reloadRows();
    void refreshVisibleCells();
    void recomputeGeometry();
    void remeasureRowHeights();
    void layoutCells();
    int rowAt(int contentY) const;
    void releaseCell(const QUuid &transcriptID);
    void configureCell(TranscriptEditingTableCell *cell, const TranscriptItem &item);
    void handleWidthChange();

    // Text changes, drafts and commits (TranscriptEditingTableView+Text.cpp).
    QString currentText(const QUuid &transcriptID) const;
    void announceChange(TranscriptEditingTextView *view, const QString &replacement, int location);
    void reportInputStart(TranscriptEditingTextView *view, const QString &text, int location);
    void textDidChange(TranscriptEditingTextView *view);
    void textDidEndEditing(TranscriptEditingTextView *view);
    void handleHistoryAction(TranscriptEditingTextView *view, bool redo);
    void handleSubtitleAction(TranscriptEditingTextView *view, const QUuid &transcriptID, const SubtitleEditAction &action);
    void handleShortcut(const QUuid &transcriptID, const TranscriptEditingShortcut &shortcut);
    void installEditorCallbacks(TranscriptEditingTableCell *cell, const QUuid &transcriptID);
    void clearEditorCallbacks(TranscriptEditingTableCell *cell);

    TranscriptEditingInputs m_parent;
    QList<TranscriptEditingEntry> m_entries;
    QHash<QUuid, int> m_rowByTranscriptID;
    QHash<QUuid, TranscriptItem> m_itemByID;
    QList<QUuid> m_itemIDs;
    QHash<QUuid, int> m_heightCache; // translated rows only
    QList<int> m_rowTops;            // one more than rows: the last is the total height
    std::optional<QUuid> m_lastFocusRequestID;
    bool m_hasCompletedInitialLayout = false;
    double m_appliedTextScale = 1.0;
    int m_selectedRow = -1;
    int m_previousColumnWidth = 0;
    bool m_isWidthChangeQueued = false;
    // A focus that found no widget for its row: tried again at the next layout.
    struct PendingFocus {
        QUuid transcriptID;
        TranscriptEditingCaretPlacement placement;
    };
    std::optional<PendingFocus> m_pendingFocus;
    QHash<QUuid, TranscriptEditingTableCell *> m_cells;
    QHash<int, TranscriptEditingDateCell *> m_dateCells;
    QList<TranscriptEditingTableCell *> m_cellPool;
    QList<TranscriptEditingDateCell *> m_dateCellPool;
    bool m_isTearingDown = false;
};

} // namespace voxlane

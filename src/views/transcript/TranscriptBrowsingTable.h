#pragma once

#include <QSignalBlocker>
#include <QTableView>

#include <functional>

namespace voxlane {

// The browsing table's view: one stretched column, no headers or grid, rows sized by the table's
// owner. Keys and clicks go to the owner's callbacks instead of moving the selection itself:
// Space, Up and Down (whatever the modifiers) are reported and consumed; Page Up, Page Down, Home
// and End only scroll. A single click reports its row (-1 below the last row) and a double click
// reports the row again as a second click; neither selects by itself. A width change of more than
// half a point (and the first usable width) is reported on the next turn of the event loop. The
// scroll wheel's delta is reported before the table scrolls.
class TranscriptBrowsingTable : public QTableView
{
    Q_OBJECT

public:
    explicit TranscriptBrowsingTable(QWidget *parent = nullptr);

    std::function<void(int)> onMoveSelection;
    std::function<void()> onTogglePlayback;
    std::function<void(int)> onPrimaryMouseDown;
    std::function<void(int)> onDoubleMouseDown;
    std::function<void()> onWidthChange;
    std::function<void(double)> onUserScroll;

    // The width of the one column, or of the view when there is no column.
    int layoutWidth() const;
    // Brings the scroll range up to date with the rows' heights now.
    void syncGeometries();
    // The view never scrolls by itself to a current row (focus, selection): the owner scrolls.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // No row takes room on the screen while the table is hidden (the editing mode hides it): the
    // rows' accessible elements, which tell "showing" from this rectangle, then read as hidden.
    QRect visualRect(const QModelIndex &index) const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void noteLayoutWidth();

    double m_previousLayoutWidth = 0;
};

// Resizes many rows of a table's vertical header at once: without it every resize recomputes the
// positions of all rows and queues a repaint of its own. The owner repaints the viewport and
// updates the scroll range afterwards.
class RowHeightBatch
{
public:
    explicit RowHeightBatch(QHeaderView *header);
    ~RowHeightBatch();
    RowHeightBatch(const RowHeightBatch &) = delete;
    RowHeightBatch &operator=(const RowHeightBatch &) = delete;

    // Gives the row its height; returns the change.
    int resize(int row, int height);

private:
    QHeaderView *m_header;
    QSignalBlocker m_blocker;
};

} // namespace voxlane

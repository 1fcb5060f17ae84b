/*
 * Shows rows whose heights are set from outside, and leaves selection, playback and following to
 * an owner reached through optional callbacks. The input handlers turn an event into a row, an
 * offset or a delta and pass it on. Of the overridden handlers, just wheel and resize reach the
 * base class, so its own click selection and key navigation do not run. Row heights are changed in
 * batches with the header's signals blocked, so the scroll range has to be synced before a scroll
 * position is set.
 */
#include "TranscriptBrowsingTable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTimer>

namespace voxlane {

namespace {

// The table draws a cell's row panel before its delegate, and the style fills it with the accent
// colour when the row is selected. The delegate draws the selection itself (a rounded, lightly
// tinted box inset from the sides), so the row panel is left out.
class NoRowPanelStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_PanelItemViewRow)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

TranscriptBrowsingTable::TranscriptBrowsingTable(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("transcriptBrowsingTable"));
    setAccessibleName(QStringLiteral("認識結果"));
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(30);
    // Fixed stops dragging and automatic sizing; resizeSection still works, so a row keeps the
    // default 30 until a batch resizes it.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The scroll bar then counts pixels, so its value can be compared with the header's section
    // positions; per item it would count rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(true);
    setAutoScroll(false);
    // Clicks on rows that are no utterance must not take the focus: the owner focuses on clicks.
    setFocusPolicy(Qt::TabFocus);
    auto *style = new NoRowPanelStyle;
    // setStyle does not take ownership, so the table as parent deletes the style.
    style->setParent(this);
    setStyle(style);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    viewport()->setAutoFillBackground(false);
}

int TranscriptBrowsingTable::layoutWidth() const
{
    if (model() && model()->columnCount() > 0)
        return columnWidth(0) > 0 ? columnWidth(0) : viewport()->width();
    return viewport()->width();
}

void TranscriptBrowsingTable::syncGeometries()
{
    // A pending layout has to run first, or the range would be computed from old rows. A scroll
    // bar clamps setValue to its range, so a stale range would cut a target short.
    executeDelayedItemsLayout();
    updateGeometries();
}

void TranscriptBrowsingTable::scrollTo(const QModelIndex &, ScrollHint)
{
}

QRect TranscriptBrowsingTable::visualRect(const QModelIndex &index) const
{
    // isVisible is also false while an ancestor is hidden; a row's position is then still
    // available from the vertical header.
    return isVisible() ? QTableView::visualRect(index) : QRect();
}

void TranscriptBrowsingTable::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        if (onTogglePlayback)
            onTogglePlayback();
        event->accept();
        return;
    case Qt::Key_Up:
        if (onMoveSelection)
            onMoveSelection(-1);
        event->accept();
        return;
    case Qt::Key_Down:
        if (onMoveSelection)
            onMoveSelection(1);
        event->accept();
        return;
    case Qt::Key_PageUp:
        // Paging moves the scroll bar directly, where the base class would move the current row;
        // onUserScroll is not called for it.
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        event->accept();
        return;
    case Qt::Key_PageDown:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        event->accept();
        return;
    case Qt::Key_Home:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        event->accept();
        return;
    case Qt::Key_End:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        event->accept();
        return;
    default:
        // Other keys belong to the window (menus' shortcuts, Tab).
        event->ignore();
        return;
    }
}

void TranscriptBrowsingTable::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAt(int(event->position().y()));
    if (event->button() == Qt::LeftButton && onPrimaryMouseDown)
        onPrimaryMouseDown(row);
    event->accept();
}

void TranscriptBrowsingTable::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends a double click in place of the second press, so onPrimaryMouseDown has already run
    // once for the first.
    const int row = rowAt(int(event->position().y()));
    if (event->button() == Qt::LeftButton && onDoubleMouseDown)
        onDoubleMouseDown(row);
    event->accept();
}

void TranscriptBrowsingTable::mouseMoveEvent(QMouseEvent *event)
{
    // No drag selection.
    event->accept();
}

void TranscriptBrowsingTable::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void TranscriptBrowsingTable::wheelEvent(QWheelEvent *event)
{
    // Pixels when the device reports them, otherwise eighths of a degree: the sign is comparable
    // between devices, the size is not. Positive scrolls towards the top.
    const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y();
    if (onUserScroll)
        onUserScroll(delta);
    QTableView::wheelEvent(event);
}

void TranscriptBrowsingTable::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    noteLayoutWidth();
}

void TranscriptBrowsingTable::noteLayoutWidth()
{
    const double width = viewport()->width();
    if (width <= 1)
        return;
    const double previous = m_previousLayoutWidth;
    // Stored before the comparison, with 0 meaning no usable width yet: 0 to 800 reports, 800 to
    // 800 does not, 800 to 790 does.
    m_previousLayoutWidth = width;
    if (previous != 0 && std::abs(previous - width) <= 0.5)
        return;
    QPointer<TranscriptBrowsingTable> self(this);
    // The callback is looked up when the timer fires, so the owner's work runs outside the resize
    // event.
    QTimer::singleShot(0, this, [self] {
        if (self && self->onWidthChange)
            self->onWidthChange();
    });
}

RowHeightBatch::RowHeightBatch(QHeaderView *header) : m_header(header), m_blocker(header)
{
    m_header->setUpdatesEnabled(false);
}

RowHeightBatch::~RowHeightBatch()
{
    // Updates are switched on unconditionally, so batches on one header must not nest: the inner
    // one would end the outer one's pause.
    m_header->setUpdatesEnabled(true);
}

int RowHeightBatch::resize(int row, int height)
{
    const int old = m_header->sectionSize(row);
    if (old != height)
        m_header->resizeSection(row, height);
    // From 30 to 52 returns 22; summed over the rows above an anchor, these changes tell how far
    // to shift the scroll position to keep it in place.
    return height - old;
}

} // namespace voxlane

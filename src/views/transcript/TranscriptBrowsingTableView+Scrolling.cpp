// The browsing table's own scrolling and what it reports of the reader's: programmatic scrolls
// with their generations, the viewport anchor kept across row changes, the follow state and the
// scroll anchor reported once per turn of the event loop.

#include "TranscriptBrowsingTable.h"
#include "TranscriptBrowsingTableView.h"

#include <QHeaderView>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

namespace voxlane {

namespace {

constexpr qint64 kEdgeTolerance = 2; // at the end or the start within 2 points
constexpr double kMovement = 0.5;    // a change above it is growth or the reader's movement
constexpr int kShortestRow = 24;     // the bottom row; every other row is at least 30 high

} // namespace

qint64 TranscriptBrowsingTableView::scrollOffset() const
{
    return m_table->verticalScrollBar()->value();
}

qint64 TranscriptBrowsingTableView::scrollMaximum() const
{
    const qint64 content = m_table->verticalHeader()->length();
    return std::max<qint64>(0, content - m_table->viewport()->height());
}

void TranscriptBrowsingTableView::scrollToPoint(qint64 y, bool animated)
{
    m_table->syncGeometries();
    const qint64 target = std::clamp<qint64>(y, 0, scrollMaximum());
    m_isProgrammaticScroll = true;
    const quint64 generation = ++m_scrollGeneration;
    QScrollBar *bar = m_table->verticalScrollBar();
    m_scrollAnimation->stop();
    if (animated) {
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(int(target));
        m_scrollAnimation->start();
    } else {
        bar->setValue(int(target));
        measureAroundViewport();
    }
    m_previousViewport = std::pair(scrollOffset(), scrollMaximum());
    QTimer::singleShot(animated ? 250 : 0, this, [this, generation] { finishProgrammaticScroll(generation); });
}

void TranscriptBrowsingTableView::finishProgrammaticScroll(quint64 generation)
{
    if (m_scrollGeneration != generation)
        return;
    measureAroundViewport();
    m_previousViewport = std::pair(scrollOffset(), scrollMaximum());
    m_isProgrammaticScroll = false;
    scheduleViewportUpdate();
}

void TranscriptBrowsingTableView::scrollToBottom(bool animated)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    measureRows(count - 1 - rowsPerViewport(), count - 1);
    m_table->syncGeometries();
    scrollToPoint(scrollMaximum(), animated);
}

void TranscriptBrowsingTableView::scrollToRow(int row, bool centred, bool animated)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The rows before and after the target get their measured heights before it is placed.
    const int around = rowsPerViewport();
    measureRows(row - around, row + around);
    m_table->syncGeometries();
    qint64 y = m_table->verticalHeader()->sectionPosition(row);
    if (centred) {
        const qint64 clip = m_table->viewport()->height();
        y -= std::max<qint64>(0, (clip - rowHeightOf(row)) / 2);
    }
    scrollToPoint(y, animated);
}

void TranscriptBrowsingTableView::scrollTo(const QString &target, bool centred, bool animated)
{
    if (target == kTranscriptBottomAnchor) {
        scrollToBottom(animated);
        return;
    }
    if (target == kTranscriptTopAnchor) {
        if (m_model->rowCount() > 0)
            scrollToRow(0, false, animated);
        return;
    }
    if (const std::optional<QUuid> id = transcriptIDFromScrollAnchor(target)) {
        if (const std::optional<int> row = m_model->row(*id))
            scrollToRow(*row, centred, animated);
    }
}

bool TranscriptBrowsingTableView::isRowFullyVisible(const QUuid &transcriptID) const
{
    const std::optional<int> row = m_model->row(transcriptID);
    if (!row)
        return false;
    const qint64 top = m_table->verticalHeader()->sectionPosition(*row);
    const qint64 bottom = top + rowHeightOf(*row);
    const qint64 visibleTop = scrollOffset();
    return top >= visibleTop && bottom <= visibleTop + m_table->viewport()->height();
}

int TranscriptBrowsingTableView::rowsPerViewport() const
{
    return m_table->viewport()->height() / kShortestRow + 1;
}

void TranscriptBrowsingTableView::measureAroundViewport()
{
    const int count = m_model->rowCount();
    // Measuring moves the scroll bar, which asks again; an animation measures when it settles.
    if (m_isMeasuringViewport || count == 0 || m_table->layoutWidth() <= 300
        || m_scrollAnimation->state() == QAbstractAnimation::Running)
        return;
    m_isMeasuringViewport = true;
    QHeaderView *header = m_table->verticalHeader();
    QScrollBar *bar = m_table->verticalScrollBar();
    const qint64 offset = scrollOffset();
    const qint64 maximum = scrollMaximum();
    const qint64 clip = m_table->viewport()->height();
    const bool atEnd = offset > 0 && offset >= maximum - kEdgeTolerance;
    int anchorRow = header->logicalIndexAt(int(offset - header->offset()));
    if (anchorRow < 0)
        anchorRow = offset <= 0 ? 0 : count - 1;
    const qint64 anchorTop = header->sectionPosition(anchorRow);
    // Positions are summed here: the header would recompute all of them after every resize.
    qint64 shift = 0; // the change of height above the anchor row
    bool changed = false;
    {
        RowHeightBatch batch(header);
        qint64 y = anchorTop;
        for (int row = anchorRow; row < count && y < offset + 2 * clip; ++row) {
            const int height = rowHeight(row);
            changed = batch.resize(row, height) != 0 || changed;
            y += height;
        }
        y = anchorTop;
        for (int row = anchorRow - 1; row >= 0 && y > offset - clip; --row) {
            const int height = rowHeight(row);
            const int delta = batch.resize(row, height);
            changed = changed || delta != 0;
            shift += delta;
            y -= height;
        }
    }
    if (changed) {
        m_table->viewport()->update();
        m_table->syncGeometries();
        const qint64 newMaximum = scrollMaximum();
        const qint64 target = atEnd ? newMaximum : std::clamp<qint64>(offset + shift, 0, newMaximum);
        if (bar->value() != target)
            bar->setValue(int(target));
        // Measuring is neither growth nor the reader's movement.
        if (m_previousViewport) {
            m_previousViewport->first += scrollOffset() - offset;
            m_previousViewport->second += newMaximum - maximum;
        }
    }
    m_isMeasuringViewport = false;
}

std::optional<TranscriptBrowsingTableView::ViewportAnchor> TranscriptBrowsingTableView::captureViewportAnchor() const
{
    if (!m_hasCompletedInitialLayout)
        return std::nullopt;
    const int row = m_table->rowAt(1);
    const std::optional<TranscriptBrowsingEntry> entry = m_model->entry(row);
    if (!entry)
        return std::nullopt;
    return ViewportAnchor{*entry, scrollOffset() - m_table->verticalHeader()->sectionPosition(row)};
}

void TranscriptBrowsingTableView::restoreViewportAnchor(const std::optional<ViewportAnchor> &anchor)
{
    if (!anchor)
        return;
    // An utterance's row through the model's index (or its search while the index is still being
    // made, which this does not wait for); any other row (or an id listed twice) by a search from
    // the top.
    qsizetype row = -1;
    const bool repeatedIDs = m_model->knowsRepeatedIDs() && m_model->hasRepeatedIDs();
    if (anchor->entry.kind == TranscriptBrowsingEntry::Kind::transcript && !repeatedIDs)
        row = m_model->row(anchor->entry.id).value_or(-1);
    else
        row = m_model->indexOfEntry(anchor->entry);
    if (row < 0)
        return;
    m_table->syncGeometries();
    const qint64 top = m_table->verticalHeader()->sectionPosition(int(row));
    const qint64 height = rowHeightOf(int(row));
    scrollToPoint(top + std::min(anchor->offset, std::max<qint64>(0, height - 1)), false);
}

void TranscriptBrowsingTableView::userDidScroll(double deltaY)
{
    if (m_model->inputs().sessionType == VoxlaneSessionType::media || deltaY == 0)
        return;
    ++m_scrollGeneration;
    m_isProgrammaticScroll = false;
    m_scrollAnimation->stop();
    if (deltaY > 0 && m_locallyFollowsLatest) {
        m_locallyFollowsLatest = false;
        if (const auto callback = m_model->inputs().onFollowingLatestChange)
            callback(false);
    }
}

void TranscriptBrowsingTableView::scheduleViewportUpdate()
{
    if (m_isViewportUpdateScheduled)
        return;
    m_isViewportUpdateScheduled = true;
    const std::optional<QUuid> sessionID = m_model->inputs().sessionID;
    QTimer::singleShot(0, this, [this, sessionID] {
        if (m_model->inputs().sessionID != sessionID)
            return; // the reload for the new session has cleared the flag
        m_isViewportUpdateScheduled = false;
        reportViewport();
    });
}

void TranscriptBrowsingTableView::reportViewport()
{
    // Before the table shows, the reader is nowhere: a report then would replace the session's
    // remembered place with the top of a table not yet laid out.
    if (m_model->rowCount() == 0 || !isRevealed())
        return;
    const qint64 maximum = scrollMaximum();
    const qint64 offset = scrollOffset();
    const qint64 bottomLine = maximum - kEdgeTolerance;
    const std::optional<std::pair<qint64, qint64>> previous = m_previousViewport;
    m_previousViewport = std::pair(offset, maximum);
    const bool isLive = m_model->inputs().sessionType == VoxlaneSessionType::live;
    if (isLive && previous) {
        const double growth = std::abs(double(maximum - previous->second));
        if (growth > kMovement && m_locallyFollowsLatest && offset < bottomLine) {
            scrollToBottom(false);
            return;
        }
        if (!m_isProgrammaticScroll && growth <= kMovement && std::abs(double(offset - previous->first)) > kMovement) {
            const bool follows = maximum - offset <= kEdgeTolerance;
            if (follows != m_locallyFollowsLatest) {
                m_locallyFollowsLatest = follows;
                ++m_scrollGeneration;
                if (const auto callback = m_model->inputs().onFollowingLatestChange)
                    callback(follows);
            }
        }
    }
    QString anchor;
    if (offset >= bottomLine) {
        anchor = kTranscriptBottomAnchor;
    } else if (offset <= kEdgeTolerance) {
        anchor = kTranscriptTopAnchor;
    } else {
        const int probe = isLive ? m_table->rowAt(m_table->viewport()->height() - 1) : m_table->rowAt(1);
        if (!m_model->entry(probe))
            return;
        const std::optional<QUuid> id = nearestTranscriptID(probe, isLive);
        if (!id)
            return;
        anchor = transcriptScrollAnchor(*id);
    }
    if (const auto callback = m_model->inputs().onScrollPositionChange)
        callback(anchor);
}

std::optional<QUuid> TranscriptBrowsingTableView::nearestTranscriptID(int row, bool backward) const
{
    for (int r = row; r >= 0 && r < m_model->entryCount(); r += backward ? -1 : 1) {
        const TranscriptBrowsingEntry entry = m_model->entryAt(r);
        if (entry.kind == TranscriptBrowsingEntry::Kind::transcript)
            return entry.id;
    }
    return std::nullopt;
}

} // namespace voxlane

// A long list's rows shown in steps: a change (or a new table) that brings the rows of more
// utterances than a step shows those of the first ones, and the rest a step per turn of the event
// loop, after the rows shown; the reveal, the initial scroll and the requests that need the rows
// wait for the last step.

#include "TranscriptBrowsingTable.h"
#include "TranscriptBrowsingTableView.h"

#include <QGraphicsOpacityEffect>
#include <QTimer>

namespace voxlane {

namespace {

// About a millisecond or two per step: the rows' sections, their heights and the day rows.
qsizetype shownPerStep = 4096;

} // namespace

void TranscriptBrowsingTableView::setUtterancesShownPerStep(qsizetype count)
{
    shownPerStep = count;
}

qsizetype TranscriptBrowsingTableView::utterancesShownPerStep()
{
    return shownPerStep;
}

bool TranscriptBrowsingTableView::isShowingRowsInSteps() const
{
    return m_model->hasRowsToAnnounce();
}

void TranscriptBrowsingTableView::scheduleMoreRows()
{
    if (m_areMoreRowsScheduled)
        return;
    m_areMoreRowsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_areMoreRowsScheduled = false;
        showMoreRows(false);
    });
}

void TranscriptBrowsingTableView::showMoreRows(bool all)
{
    if (!m_model->hasRowsToAnnounce())
        return;
    // The rows come after the utterance rows shown: nothing above the reader moves.
    const QList<int> inserted = m_model->announceMoreRows(all);
    applyRowHeights(QSet<int>(inserted.cbegin(), inserted.cend()));
    if (all)
        return;
    if (m_model->hasRowsToAnnounce()) {
        scheduleMoreRows();
        return;
    }
    syncSelection();
    const quint64 beforeRequests = m_scrollGeneration;
    handleRequests();
    if (!showAfterRows(m_scrollGeneration != beforeRequests) && m_locallyFollowsLatest)
        scrollToBottom(false);
}

bool TranscriptBrowsingTableView::showAfterRows(bool requestScrolled)
{
    // At the initial target (unless a request placed the table), as if the rows had all come at
    // once: following the newest row while they came was no scroll of the reader's.
    const bool reveal = std::exchange(m_revealAfterRows, false);
    const bool reload = std::exchange(m_initialScrollAfterRows, false);
    if (!reveal && !reload)
        return false;
    if (!requestScrolled)
        scrollTo(m_model->inputs().initialScrollTargetID, false, false);
    if (reveal && m_table->graphicsEffect()) {
        m_table->setGraphicsEffect(nullptr); // deletes the effect
        m_hiddenEffect = nullptr;
    }
    return true;
}

} // namespace voxlane

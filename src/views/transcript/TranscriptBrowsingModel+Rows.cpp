// The compact description of the browsing rows, and what lists them and indexes their utterances
// when something needs that: a long session opens without a row or an index entry per utterance.

#include "TranscriptBrowsingModel.h"
#include "UtteranceDays.h"

#include <QTimeZone>
#include <QTimer>

namespace voxlane {

// Gives the row of one utterance as numbered in this description, which may still count an
// utterance its list has lost. With goneAt 3, index 3 yields goneID without a position, and index
// 5 reads list[4]. The row carries the position in the list, not itemIndex. A list that has become
// shorter yields a null id instead of a read past its end, so the row count still holds.
TranscriptBrowsingEntry TranscriptCompactRows::transcriptAt(qsizetype itemIndex) const
{
    // Past a gone utterance the list holds each one a position earlier.
    qsizetype position = itemIndex;
    if (goneAt >= 0) {
        if (itemIndex == goneAt)
            return TranscriptBrowsingEntry::transcript(goneID);
        if (itemIndex > goneAt)
            --position;
    }
    const QList<TranscriptItem> &list = utterances();
    if (position >= list.size())
        return TranscriptBrowsingEntry::transcript(QUuid());
    return TranscriptBrowsingEntry::transcript(list[position].id, int(position));
}

// Finds a row without listing any. With days starting at utterances 0 and 3, the dates stand in
// rows 0 and 4: row 4 ends the search with low 2 and is the second date, row 5 also has low 2 and
// is utterance 5 - 2 = 3.
TranscriptBrowsingEntry TranscriptCompactRows::at(qsizetype row) const
{
    const qsizetype confirmed = confirmedCount();
    if (row >= confirmed)
        return tail.at(row - confirmed);
    // The days whose rows come at or before this row (day k stands in row itemIndex + k).
    qsizetype low = 0;
    qsizetype high = days.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (days[middle].itemIndex + middle <= row)
            low = middle + 1;
        else
            high = middle;
    }
    if (low > 0 && days[low - 1].itemIndex + (low - 1) == row)
        return TranscriptBrowsingEntry::date(days[low - 1].day);
    return transcriptAt(row - low);
}

// The last day starting at or before the utterance, or -1 when there is none, as in a session
// without day rows.
qsizetype TranscriptCompactRows::dayOfItem(qsizetype itemIndex) const
{
    const auto after = std::upper_bound(days.cbegin(), days.cend(), itemIndex,
                                        [](qsizetype index, const DayStart &day) { return index < day.itemIndex; });
    return (after - days.cbegin()) - 1;
}

// Counts the date rows above the utterance, its own day's included: with days at 0 and 3,
// utterance 3 is in row 3 + 1 + 1 = 5. Without days the -1 cancels the 1 and the row is the
// utterance's index.
qsizetype TranscriptCompactRows::rowOfItem(qsizetype itemIndex) const
{
    return itemIndex + dayOfItem(itemIndex) + 1;
}

// The copy keeps the tail, so the interim and bottom rows follow the shortened list too.
TranscriptCompactRows TranscriptCompactRows::firstUtterances(qsizetype count, quint64 version) const
{
    TranscriptCompactRows rows = *this;
    rows.itemCount = std::min(count, itemCount);
    // A day starting exactly at the cut is left out, as its date row would have no utterance below
    // it: days at 0 and 3 cut to 3 utterances keep only the first.
    const auto end = std::lower_bound(days.cbegin(), days.cend(), rows.itemCount,
                                      [](const DayStart &day, qsizetype index) { return day.itemIndex < index; });
    rows.days = days.first(end - days.cbegin());
    rows.version = version;
    return rows;
}

void TranscriptCompactRows::list(QList<TranscriptBrowsingEntry> &entries, QList<int> *rowOfItem) const
{
    entries.clear();
    entries.reserve(size());
    if (rowOfItem) {
        rowOfItem->clear();
        rowOfItem->reserve(itemCount);
    }
    qsizetype day = 0;
    for (qsizetype index = 0; index < itemCount; ++index) {
        // The cursor moves at most one day per utterance, so the days must be in ascending order
        // with distinct start indexes.
        if (day < days.size() && days[day].itemIndex == index)
            entries.append(TranscriptBrowsingEntry::date(days[day++].day));
        // Taken after the date row and before the utterance's own, so the size is the row the
        // utterance is about to get.
        if (rowOfItem)
            rowOfItem->append(int(entries.size()));
        entries.append(transcriptAt(index));
    }
    entries.append(tail);
}

// Continues from where the last call stopped, so the index can grow in slices; m_indexedUpTo 0
// means a fresh start.
void TranscriptBrowsingModel::indexUpTo(qsizetype end) const
{
    const QList<TranscriptItem> &items = this->items();
    // A list read in place may have been shortened or replaced by its owner before the owner
    // tells the table: nothing past its end is read.
    end = std::min(end, items.size());
    if (m_indexedUpTo == 0) {
        m_itemIndexByID.clear();
        m_itemIndexByID.reserve(end);
        m_hasRepeatedIDs = false;
    }
    for (qsizetype index = m_indexedUpTo; index < end; ++index) {
        // An insert that leaves the size unchanged has overwritten a known id: the index then
        // holds the later position, and the repeat is remembered.
        const qsizetype known = m_itemIndexByID.size();
        m_itemIndexByID.insert(items[index].id, int(index));
        if (m_itemIndexByID.size() == known)
            m_hasRepeatedIDs = true;
    }
    m_indexedUpTo = std::max(m_indexedUpTo, end);
}

void TranscriptBrowsingModel::makeIndex() const
{
    if (!m_indexPending)
        return;
    // A compact list's utterances end where its rows do (a list read in place may hold more).
    indexUpTo(m_compactEntries ? m_compactEntries->itemCount : items().size());
    // Cleared before the signal: a view that reads rows in answer to it looks ids up again, and
    // must find the index finished.
    m_indexPending = false;
    // The rows of an id listed twice show its last utterance from now on (they showed their own).
    if (m_hasRepeatedIDs && m_compactRows && m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries)
        && rowCount() > 0) {
        auto *self = const_cast<TranscriptBrowsingModel *>(this);
        emit self->dataChanged(self->index(0), self->index(rowCount() - 1));
    }
}

namespace {

// Utterances indexed per turn of the event loop while the index is made in the background.
constexpr qsizetype kIndexSlice = 8192;

} // namespace

// Keeps at most one timer waiting. 20000 utterances take three turns: two slices of 8192, then
// makeIndex() for the remaining 3616.
void TranscriptBrowsingModel::scheduleIndex() const
{
    if (!m_indexPending || m_isIndexScheduled)
        return;
    m_isIndexScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_isIndexScheduled = false;
        // A lookup may have finished the index while the timer waited.
        if (!m_indexPending)
            return;
        const qsizetype end = m_compactEntries ? m_compactEntries->itemCount : items().size();
        if (end - m_indexedUpTo <= kIndexSlice) {
            makeIndex();
            return;
        }
        indexUpTo(m_indexedUpTo + kIndexSlice);
        scheduleIndex();
    });
}

// The first few lookups after a rebuild search the list, so that a handful of them doesn't cost a
// whole index; once kSearchesBeforeIndex are used up, the next one makes it.
std::optional<qsizetype> TranscriptBrowsingModel::itemIndex(const QUuid &transcriptID) const
{
    if (m_indexPending && ++m_searchesWithoutIndex <= kSearchesBeforeIndex) {
        // The last utterance listed with the id, as the index holds it.
        const QList<TranscriptItem> &items = this->items();
        const qsizetype count = m_compactEntries ? std::min(m_compactEntries->itemCount, items.size()) : items.size();
        for (qsizetype index = count - 1; index >= 0; --index) {
            if (items[index].id == transcriptID)
                return index;
        }
        return std::nullopt;
    }
    makeIndex();
    const auto found = m_itemIndexByID.constFind(transcriptID);
    return found == m_itemIndexByID.cend() ? std::nullopt : std::optional<qsizetype>(*found);
}

void TranscriptBrowsingModel::buildCompactRows()
{
    const QList<TranscriptItem> &items = this->items();
    const bool isLive = m_inputs.sessionType == VoxlaneSessionType::live;
    TranscriptCompactRows rows;
    // The description points at the list rather than holding its rows, so whoever replaces or
    // moves that list must redirect source, as readItemsInPlace() does.
    rows.source = m_itemsInPlace ? m_itemsInPlace : &m_indexedItems;
    rows.itemCount = items.size();
    rows.version = ++m_compactVersion;
    if (isLive) {
        UtteranceDays().findDayStarts(items, 0, items.size(), std::nullopt, m_inputs.itemsSorted,
                                      [&](qsizetype index, QDate day) { rows.days.append({int(index), day}); });
    }
    // The old tail is taken over before m_entries is emptied, and while m_confirmedEntryCount
    // still tells where it begins.
    if (m_compactEntries)
        rows.tail = m_compactEntries->tail;
    else
        rows.tail = m_entries.mid(m_confirmedEntryCount);
    // Nothing per row stays from the rows before: the index is made when first needed.
    m_entries = QList<TranscriptBrowsingEntry>();
    m_rowOfItem = QList<int>();
    m_itemIndexByID = QHash<QUuid, int>();
    m_hasRepeatedIDs = false;
    m_indexPending = true;
    m_indexedUpTo = 0;
    m_searchesWithoutIndex = 0;
    m_compactEdit.reset();
    m_unchangedRows = 0;
    m_indexedAsLive = isLive;
    m_confirmedTimeZone = QTimeZone::systemTimeZoneId();
    // Read before rows is moved from on the next line.
    m_confirmedEntryCount = rows.confirmedCount();
    m_compactEntries = std::move(rows);
}

// Turns both descriptions into full lists, after which m_entries, m_rows and m_rowOfItem hold the
// rows. It is const because lookups need it too; the rows themselves stay the same.
void TranscriptBrowsingModel::listRows() const
{
    // Must come first: makeIndex() takes the number of utterances from m_compactEntries, which is
    // reset below.
    makeIndex();
    m_compactEdit.reset();
    if (m_compactRows) {
        if (m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries)
            && m_compactRows->tail == m_compactEntries->tail) {
            // Equal rows are listed once and the two lists share their data until one is changed.
            m_compactEntries->list(m_entries, &m_rowOfItem);
            m_compactEntries.reset();
            m_rows = m_entries;
        } else {
            // No row numbers are asked for here, since m_rowOfItem belongs to the rebuilt rows and
            // not to those shown.
            m_compactRows->list(m_rows, nullptr);
        }
        m_compactRows.reset();
    }
    if (m_compactEntries) {
        m_compactEntries->list(m_entries, &m_rowOfItem);
        m_compactEntries.reset();
    }
}

// Ends the compact form; entryCount() and entryAt() answer without doing so.
const QList<TranscriptBrowsingEntry> &TranscriptBrowsingModel::entries() const
{
    listRows();
    return m_entries;
}

const QList<TranscriptBrowsingEntry> &TranscriptBrowsingModel::rows() const
{
    listRows();
    return m_rows;
}

qsizetype TranscriptBrowsingModel::entryCount() const
{
    return m_compactEntries ? m_compactEntries->size() : m_entries.size();
}

TranscriptBrowsingEntry TranscriptBrowsingModel::entryAt(qsizetype row) const
{
    return m_compactEntries ? m_compactEntries->at(row) : m_entries.at(row);
}

// Searches the rebuilt rows, giving -1 when the entry is absent. In the compact form an id listed
// twice gives its first row, whereas row() goes by the last utterance.
qsizetype TranscriptBrowsingModel::indexOfEntry(const TranscriptBrowsingEntry &entry) const
{
    if (!m_compactEntries)
        return m_entries.indexOf(entry);
    const TranscriptCompactRows &rows = *m_compactEntries;
    switch (entry.kind) {
    case TranscriptBrowsingEntry::Kind::date:
        for (qsizetype day = 0; day < rows.days.size(); ++day) {
            if (rows.days[day].day == entry.day)
                return rows.days[day].itemIndex + day;
        }
        return -1;
    case TranscriptBrowsingEntry::Kind::transcript:
        for (qsizetype index = 0; index < rows.itemCount; ++index) {
            if (rows.transcriptAt(index).id == entry.id)
                return rows.rowOfItem(index);
        }
        return -1;
    case TranscriptBrowsingEntry::Kind::interim:
    case TranscriptBrowsingEntry::Kind::bottom:
        break;
    }
    // Interim and bottom rows stand only in the tail, after the dates and utterances.
    const qsizetype found = rows.tail.indexOf(entry);
    return found < 0 ? -1 : rows.confirmedCount() + found;
}

bool TranscriptBrowsingModel::rowsDifferFromEntries() const
{
    if (m_compactRows && m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries))
        return m_compactRows->tail != m_compactEntries->tail;
    // Different counts settle the answer before the comparison below, which lists every row.
    if (rowCount() != entryCount())
        return true;
    return rows() != entries();
}

// Goes by the rows shown, not the rebuilt ones, in ascending order. Ten utterances with days at 0
// and 3 and only the bottom row in the tail give 0, 4 and 12.
QList<int> TranscriptBrowsingModel::nonUtteranceRows() const
{
    QList<int> rows;
    if (m_compactRows) {
        for (qsizetype day = 0; day < m_compactRows->days.size(); ++day)
            rows.append(int(m_compactRows->days[day].itemIndex + day));
        for (qsizetype row = m_compactRows->confirmedCount(); row < m_compactRows->size(); ++row)
            rows.append(int(row));
        return rows;
    }
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).kind != TranscriptBrowsingEntry::Kind::transcript)
            rows.append(int(row));
    }
    return rows;
}

} // namespace voxlane

// The usual changes of a long session's utterances taken on its compact description: a result
// appended at the end, a text corrected in its place, one utterance removed. The description
// follows and the rows to remove and insert are announced from it, so that such a change lists no
// row and indexes no utterance.

#include "TranscriptBrowsingModel.h"
#include "UtteranceDays.h"

#include "model/SessionOperations.h"

namespace voxlane {

std::optional<QSet<QUuid>> TranscriptBrowsingModel::applyCompactChange(const TranscriptChange &change)
{
    TranscriptCompactRows &rows = *m_compactEntries;
    if (!m_compactRows || !m_compactRows->hasSameUtteranceRows(rows) || m_compactRows->goneAt >= 0)
        return std::nullopt;
    const QList<TranscriptItem> *after = m_inputs.itemsInPlace;
    // Without the owner's list the model's own list changes, which the rows must be built from.
    if (!after && rows.source != &m_indexedItems)
        return std::nullopt;
    const VoxlaneSessionType type = m_inputs.sessionType;
    const bool isLive = type == VoxlaneSessionType::live;
    const qsizetype count = rows.itemCount;
    // The list the rows were built from is at hand unless they read a list in place that has
    // changed since; then its leading utterances are those of the rows only when results were
    // appended and nothing else, and other ids are found through the index alone.
    const bool intact = rows.source == &m_indexedItems;
    const QList<TranscriptItem> &old = *rows.source;
    const bool appendsOnly = change.removed.isEmpty() && change.replaced.isEmpty();
    if (!intact && m_indexPending && !appendsOnly)
        return std::nullopt;
    if (old.size() < count)
        return std::nullopt;
    // Changes count as lookups: after a few without the index (no turn of the event loop made
    // it), it is made now.
    if (m_indexPending && ++m_searchesWithoutIndex > kSearchesBeforeIndex)
        makeIndex();
    // The last position of an id among the rows' utterances, or -1: the index covers those before
    // m_indexedUpTo, the rest is searched from the end.
    const auto find = [&](const QUuid &id) -> qsizetype {
        if (m_indexPending) {
            for (qsizetype index = count - 1; index >= m_indexedUpTo; --index) {
                if (old[index].id == id)
                    return index;
            }
        }
        return m_itemIndexByID.value(id, -1);
    };

    qsizetype gone = -1;
    QUuid goneID;
    for (const QUuid &id : change.removed) {
        const qsizetype position = find(id);
        if (position < 0)
            continue; // gone before the rows ever showed it
        if (gone >= 0)
            return std::nullopt;
        gone = position;
        goneID = id;
    }
    // The position an utterance of the rows has once the gone one left.
    const auto shifted = [&](qsizetype position) { return gone >= 0 && position > gone ? position - 1 : position; };

    QList<std::pair<qsizetype, const TranscriptItem *>> replacements;
    QSet<QUuid> replacedIDs;
    UtteranceDays days;
    for (const TranscriptItem &item : change.replaced) {
        if (change.removed.contains(item.id))
            continue;
        const qsizetype position = find(item.id);
        if (position < 0)
            continue;
        if (intact && !keepsDisplayPlace(old[position], item))
            return std::nullopt;
        if (isLive) {
            const qsizetype day = rows.dayOfItem(position);
            if (day < 0 || rows.days[day].day != days.dayOf(item))
                return std::nullopt;
        }
        if (after && (shifted(position) >= after->size() || after->at(shifted(position)).id != item.id))
            return std::nullopt;
        replacements.append({position, &item});
        replacedIDs.insert(item.id);
    }

    // Appended utterances come last, in order, and none is shown already.
    const qsizetype kept = count - (gone >= 0 ? 1 : 0);
    if (after) {
        if (after->size() != kept + change.appended.size())
            return std::nullopt;
        for (qsizetype k = 0; k < change.appended.size(); ++k) {
            if (after->at(kept + k).id != change.appended.at(k).id)
                return std::nullopt;
        }
    }
    const TranscriptItem *previous = nullptr;
    if (qsizetype last = count - 1; last == gone ? --last >= 0 : last >= 0) {
        previous = after ? &after->at(shifted(last)) : &old[last];
        for (const auto &[position, item] : std::as_const(replacements)) {
            if (position == last)
                previous = item;
        }
    }
    QSet<QUuid> appendedIDs;
    for (const TranscriptItem &item : change.appended) {
        if (appendedIDs.contains(item.id) || (item.id != goneID && find(item.id) >= 0))
            return std::nullopt;
        if (previous && isDisplayedBefore(item, *previous, type))
            return std::nullopt;
        appendedIDs.insert(item.id);
        previous = &item;
    }

    // The change holds: the utterances, the days, the index and the rows shown follow.
    if (after) {
        m_itemsInPlace = after;
        m_indexedItems = QList<TranscriptItem>();
    } else {
        for (const auto &[position, item] : std::as_const(replacements))
            m_indexedItems[position] = *item;
        if (gone >= 0)
            m_indexedItems.remove(gone);
        m_indexedItems.append(change.appended);
    }
    const QList<TranscriptItem> &items = this->items();
    const QList<TranscriptItem> *source = m_itemsInPlace ? m_itemsInPlace : &m_indexedItems;

    CompactEdit edit;
    edit.fromVersion = m_compactRows->version;
    QList<TranscriptCompactRows::DayStart> dayStarts = rows.days;
    if (gone >= 0) {
        edit.removedRow = rows.rowOfItem(gone);
        edit.removedCount = 1;
        const qsizetype day = rows.dayOfItem(gone);
        if (day >= 0) {
            const qsizetype runEnd = day + 1 < dayStarts.size() ? dayStarts[day + 1].itemIndex : count;
            if (dayStarts[day].itemIndex == gone && runEnd == gone + 1) {
                // Alone on its day: its day row goes too, and the days around it may be one again.
                const bool joins = day > 0 && day + 1 < dayStarts.size() && dayStarts[day - 1].day == dayStarts[day + 1].day;
                --edit.removedRow;
                ++edit.removedCount;
                dayStarts.removeAt(day);
                if (joins) {
                    dayStarts.removeAt(day);
                    ++edit.removedCount;
                }
            }
            for (qsizetype k = day; k < dayStarts.size(); ++k) {
                if (dayStarts[k].itemIndex > gone)
                    --dayStarts[k].itemIndex;
            }
        }
        // The index holds the utterances after the gone one a position earlier.
        if (gone < m_indexedUpTo) {
            const auto found = m_itemIndexByID.constFind(goneID);
            if (found != m_itemIndexByID.cend() && *found == gone)
                m_itemIndexByID.erase(found);
            --m_indexedUpTo;
            for (qsizetype index = gone; index < m_indexedUpTo; ++index)
                m_itemIndexByID.insert(items[index].id, int(index));
        }
    }
    edit.afterRemoval.source = source;
    edit.afterRemoval.itemCount = kept;
    edit.afterRemoval.days = dayStarts;
    edit.afterRemoval.version = ++m_compactVersion;
    edit.insertedRow = kept + dayStarts.size();
    if (isLive) {
        std::optional<QDate> previousDay;
        if (!dayStarts.isEmpty())
            previousDay = dayStarts.last().day;
        days.findDayStarts(items, kept, items.size(), previousDay, m_inputs.itemsSorted,
                           [&](qsizetype index, QDate day) { dayStarts.append({int(index), day}); });
    }
    if (!m_indexPending) {
        for (qsizetype index = kept; index < items.size(); ++index)
            m_itemIndexByID.insert(items[index].id, int(index));
        m_indexedUpTo = items.size();
    }
    rows.source = source;
    rows.itemCount = items.size();
    rows.days = dayStarts;
    rows.version = ++m_compactVersion;
    edit.insertedCount = rows.confirmedCount() - edit.insertedRow;
    // The rows shown read the same list, the gone utterance where it stood.
    if (m_compactRows->source) {
        m_compactRows->source = source;
        m_compactRows->goneAt = gone;
        m_compactRows->goneID = goneID;
    }
    m_compactEdit = std::move(edit);
    m_confirmedEntryCount = rows.confirmedCount();
    m_unchangedRows = std::min(m_unchangedRows, gone >= 0 ? m_compactEdit->removedRow : m_compactEdit->insertedRow);
    return replacedIDs;
}

bool TranscriptBrowsingModel::extendCompactRows(const QList<TranscriptItem> &items)
{
    if (!m_compactRows || !m_compactRows->hasSameUtteranceRows(*m_compactEntries) || m_compactRows->goneAt >= 0
        || m_compactEdit)
        return false;
    const TranscriptCompactRows shown = *m_compactRows;
    const QList<TranscriptItem> &before = shown.utterances();
    const qsizetype count = shown.itemCount;
    if (items.size() < count || before.size() < count)
        return false;
    // A row depends on its utterance's id and, in a live session, on the day its start falls on.
    if (items.constData() != before.constData()) {
        const bool isLive = m_inputs.sessionType == VoxlaneSessionType::live;
        for (qsizetype index = 0; index < count; ++index) {
            const TranscriptItem &was = before[index];
            const TranscriptItem &is = items[index];
            if (was.id != is.id
                || (isLive
                    && (was.startMilliseconds != is.startMilliseconds || was.recognitionStartedAt != is.recognitionStartedAt)))
                return false;
        }
    }
    m_indexedItems = items;
    buildCompactRows();
    // The rows shown stay the first rows; those of the utterances after them come before the tail.
    CompactEdit edit;
    edit.fromVersion = shown.version;
    edit.afterRemoval = shown;
    edit.insertedRow = shown.confirmedCount();
    edit.insertedCount = m_compactEntries->confirmedCount() - edit.insertedRow;
    m_compactEdit = std::move(edit);
    m_unchangedRows = m_compactEdit->insertedRow;
    return true;
}

QSet<QUuid> TranscriptBrowsingModel::replaceCompactRows(const QList<TranscriptItem> &after)
{
    const TranscriptCompactRows shown = *m_compactRows;
    m_itemsInPlace = &after;
    m_indexedItems = QList<TranscriptItem>();
    buildCompactRows();
    CompactEdit edit;
    edit.fromVersion = shown.version;
    edit.removedRow = 0;
    edit.removedCount = shown.confirmedCount();
    edit.afterRemoval.source = &after;
    edit.afterRemoval.version = ++m_compactVersion;
    edit.insertedRow = 0;
    edit.insertedCount = m_compactEntries->confirmedCount();
    m_compactEdit = std::move(edit);
    // Every utterance row is new to the views: none counts as replaced.
    return {};
}

void TranscriptBrowsingModel::announceCompactEdit(QList<int> &removed, QList<int> &inserted,
                                                  QList<TranscriptBrowsingEntry> *removedEntries)
{
    const CompactEdit edit = std::move(*m_compactEdit);
    m_compactEdit.reset();
    const QList<TranscriptBrowsingEntry> shownTail = m_compactRows->tail;
    if (edit.removedCount > 0) {
        for (qsizetype row = edit.removedRow; row < edit.removedRow + edit.removedCount; ++row) {
            removed.append(int(row));
            if (removedEntries)
                removedEntries->append(m_compactRows->at(row));
        }
        beginRemoveRows({}, int(edit.removedRow), int(edit.removedRow + edit.removedCount - 1));
        m_compactRows = edit.afterRemoval;
        m_compactRows->tail = shownTail;
        endRemoveRows();
    }
    // The rows shown now end where the removal left them: before the inserted ones.
    m_compactRows = edit.afterRemoval;
    m_compactRows->tail = shownTail;
    const qsizetype kept = edit.afterRemoval.itemCount;
    const bool inSteps = m_utterancesAtOnce > 0 && m_compactEntries->itemCount - kept > m_utterancesAtOnce;
    insertUtteranceRowsUpTo(inSteps ? kept + m_utterancesAtOnce : m_compactEntries->itemCount, inserted);
}

void TranscriptBrowsingModel::insertUtteranceRowsUpTo(qsizetype count, QList<int> &inserted)
{
    const TranscriptCompactRows &rebuilt = *m_compactEntries;
    const bool whole = count >= rebuilt.itemCount;
    TranscriptCompactRows next = whole ? rebuilt : rebuilt.firstUtterances(count, ++m_compactVersion);
    next.tail = m_compactRows->tail;
    const qsizetype first = m_compactRows->confirmedCount();
    const qsizetype end = next.confirmedCount();
    if (end > first)
        beginInsertRows({}, int(first), int(end - 1));
    m_compactRows = std::move(next);
    if (end > first) {
        endInsertRows();
        for (qsizetype row = first; row < end; ++row)
            inserted.append(int(row));
    }
    m_hasRowsToAnnounce = !whole;
    m_announcingVersion = rebuilt.version;
}

bool TranscriptBrowsingModel::showsFirstRebuiltRows() const
{
    return m_hasRowsToAnnounce && m_compactRows && m_compactEntries && !m_compactEdit && m_compactRows->goneAt < 0
           && m_announcingVersion == m_compactEntries->version && m_compactRows->itemCount < m_compactEntries->itemCount;
}

QList<int> TranscriptBrowsingModel::announceMoreRows(bool all)
{
    QList<int> inserted;
    if (!m_hasRowsToAnnounce)
        return inserted;
    if (!showsFirstRebuiltRows()) {
        // Listed or rebuilt meanwhile: what is left is the difference from the rows shown.
        m_hasRowsToAnnounce = false;
        return applyEntryDifference(nullptr).second;
    }
    const qsizetype shown = m_compactRows->itemCount;
    insertUtteranceRowsUpTo(all || m_utterancesAtOnce <= 0 ? m_compactEntries->itemCount : shown + m_utterancesAtOnce,
                            inserted);
    m_unchangedRows = m_hasRowsToAnnounce ? m_compactRows->confirmedCount() : m_compactEntries->size();
    return inserted;
}

} // namespace voxlane

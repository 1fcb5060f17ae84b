// How the browsing rows are announced to views: the shortest edit script between the rows shown and
// the rows rebuilt, as removals and insertions, or a reset for another session.

#include "TranscriptBrowsingModel.h"

namespace voxlane {

std::pair<QList<int>, QList<int>> TranscriptBrowsingModel::entryDifference(const QList<TranscriptBrowsingEntry> &from,
                                                                          const QList<TranscriptBrowsingEntry> &to,
                                                                          qsizetype knownPrefix)
{
    QList<int> removed;
    QList<int> inserted;
    // The common ends first; the edit script of the middle by Myers' algorithm.
    qsizetype prefix = std::clamp<qsizetype>(knownPrefix, 0, std::min(from.size(), to.size()));
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix
           && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    const int n = int(from.size() - prefix - suffix);
    const int m = int(to.size() - prefix - suffix);
    const auto a = [&](int i) -> const TranscriptBrowsingEntry & { return from[prefix + i]; };
    const auto b = [&](int j) -> const TranscriptBrowsingEntry & { return to[prefix + j]; };
    const auto everything = [&] {
        for (int i = 0; i < n; ++i)
            removed.append(int(prefix) + i);
        for (int j = 0; j < m; ++j)
            inserted.append(int(prefix) + j);
    };
    if (n == 0 || m == 0) {
        everything();
        return {removed, inserted};
    }
    // A very different middle (a new calendar) is replaced as a whole.
    const int maxD = std::min(n + m, 2000);
    const int offset = maxD + 1;
    std::vector<int> v(2 * offset + 1, 0);
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= maxD && found < 0; ++d) {
        trace.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                     : v[offset + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a(x) == b(y)) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) {
        everything();
        return {removed, inserted};
    }
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int> &previous = trace[d];
        const int k = x - y;
        const bool down = k == -d || (k != d && previous[offset + k - 1] < previous[offset + k + 1]);
        const int previousK = down ? k + 1 : k - 1;
        const int previousX = previous[offset + previousK];
        const int previousY = previousX - previousK;
        while (x > previousX && y > previousY) {
            --x;
            --y;
        }
        if (down)
            inserted.prepend(int(prefix) + previousY);
        else
            removed.prepend(int(prefix) + previousX);
        x = previousX;
        y = previousY;
    }
    return {removed, inserted};
}

std::pair<QList<int>, QList<int>> TranscriptBrowsingModel::applyEntryDifference(const QList<TranscriptBrowsingEntry> &oldEntries)
{
    Q_ASSERT(oldEntries == rows());
    (void)oldEntries;
    return applyEntryDifference(nullptr);
}

std::pair<QList<int>, QList<int>> TranscriptBrowsingModel::applyEntryDifference(QList<TranscriptBrowsingEntry> *removedEntries)
{
    // Rows waiting to be announced stay waiting while the rows shown are the first rebuilt ones;
    // otherwise they are in the difference from the rows shown.
    const bool showsFirstRows = showsFirstRebuiltRows();
    if (!showsFirstRows)
        m_hasRowsToAnnounce = false;
    // Descriptions of one list's utterances with the same days have the same utterance rows (rows
    // read in place from a list that was handed over again whole, say): nothing is listed.
    if (m_compactRows && m_compactEntries && !m_compactEdit && !m_compactRows->hasSameUtteranceRows(*m_compactEntries)
        && m_compactRows->goneAt < 0 && m_compactRows->itemCount == m_compactEntries->itemCount
        && m_compactRows->utterances().constData() == m_compactEntries->utterances().constData()
        && m_compactRows->utterances().size() >= m_compactRows->itemCount
        && m_compactEntries->utterances().size() >= m_compactEntries->itemCount
        && m_compactRows->days == m_compactEntries->days)
        m_compactRows->version = m_compactEntries->version;
    const bool editsCompactRows = m_compactRows && m_compactEntries && m_compactEdit
                                  && m_compactEdit->fromVersion == m_compactRows->version;
    if (editsCompactRows || showsFirstRows
        || (m_compactRows && m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries))) {
        QList<int> removed;
        QList<int> inserted;
        if (removedEntries)
            removedEntries->clear();
        // The utterance rows a compact change removes and inserts; then only the rows after the
        // utterances can differ: they are compared and changed alone.
        const int oldBase = int(m_compactRows->confirmedCount());
        if (editsCompactRows)
            announceCompactEdit(removed, inserted, removedEntries);
        m_compactEdit.reset();
        m_compactRows->source = m_compactEntries->source;
        m_compactRows->items = m_compactEntries->items;
        const int base = int(m_compactRows->confirmedCount());
        QList<TranscriptBrowsingEntry> &shown = m_compactRows->tail;
        const QList<TranscriptBrowsingEntry> &tail = m_compactEntries->tail;
        const auto [tailRemoved, tailInserted] = entryDifference(shown, tail);
        for (const int row : tailRemoved) {
            removed.append(oldBase + row);
            if (removedEntries)
                removedEntries->append(shown.at(row));
        }
        for (qsizetype i = tailRemoved.size() - 1; i >= 0; --i) {
            beginRemoveRows({}, base + tailRemoved[i], base + tailRemoved[i]);
            shown.remove(tailRemoved[i]);
            endRemoveRows();
        }
        for (const int row : tailInserted) {
            beginInsertRows({}, base + row, base + row);
            shown.insert(row, tail.at(row));
            endInsertRows();
            inserted.append(base + row);
        }
        m_unchangedRows = m_hasRowsToAnnounce ? m_compactRows->confirmedCount() : m_compactEntries->size();
        return {removed, inserted};
    }
    listRows();
    const qsizetype prefix = std::min({m_unchangedRows, m_rows.size(), m_entries.size()});
    const auto [removed, inserted] = entryDifference(m_rows, m_entries, prefix);
    if (removedEntries) {
        removedEntries->clear();
        for (const int row : removed)
            removedEntries->append(m_rows.at(row));
    }
    // Removals from the end so that earlier rows keep their numbers, contiguous runs together.
    for (qsizetype i = removed.size() - 1; i >= 0;) {
        const int last = removed[i];
        qsizetype j = i;
        while (j > 0 && removed[j - 1] == removed[j] - 1)
            --j;
        const int first = removed[j];
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        i = j - 1;
    }
    // Insertions in order: each row's number is its final one.
    for (qsizetype i = 0; i < inserted.size();) {
        const int first = inserted[i];
        qsizetype j = i;
        while (j + 1 < inserted.size() && inserted[j + 1] == inserted[j] + 1)
            ++j;
        const int last = inserted[j];
        beginInsertRows({}, first, last);
        for (int row = first; row <= last; ++row)
            m_rows.insert(row, m_entries[row]);
        endInsertRows();
        i = j + 1;
    }
    Q_ASSERT(m_rows == m_entries);
    // The kept rows take their utterances' new positions (in place: the two lists stay unshared,
    // so that the next rebuild changes its own rows without copying them all).
    for (qsizetype row = prefix; row < m_rows.size(); ++row) {
        if (m_rows.at(row).itemIndex != m_entries.at(row).itemIndex)
            m_rows[row].itemIndex = m_entries.at(row).itemIndex;
    }
    m_unchangedRows = m_entries.size();
    return {removed, inserted};
}

void TranscriptBrowsingModel::announceReset()
{
    beginResetModel();
    m_compactEdit.reset();
    m_hasRowsToAnnounce = false;
    if (m_compactEntries) {
        // A long list shows the rows of its first utterances; the others come in steps.
        if (m_utterancesAtOnce > 0 && m_compactEntries->itemCount > m_utterancesAtOnce) {
            m_compactRows = m_compactEntries->firstUtterances(m_utterancesAtOnce, ++m_compactVersion);
            m_hasRowsToAnnounce = true;
            m_announcingVersion = m_compactEntries->version;
        } else {
            m_compactRows = m_compactEntries;
        }
        m_rows = QList<TranscriptBrowsingEntry>();
    } else {
        m_compactRows.reset();
        m_rows = m_entries;
    }
    m_unchangedRows = m_hasRowsToAnnounce ? m_compactRows->confirmedCount() : entryCount();
    endResetModel();
}

} // namespace voxlane

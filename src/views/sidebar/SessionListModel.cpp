#include "SessionListModel.h"

#include <utility>

namespace voxlane {

namespace {

// The same summary (the one pointed at, or an equal one in a newer list) and the same flags.
bool sameRow(const SessionSidebarRow &a, const SessionSidebarRow &b)
{
    return a.isChild == b.isChild && a.hasChildren == b.hasChildren && (a.summary == b.summary || *a.summary == *b.summary);
}

} // namespace

SessionListModel::SessionListModel(QObject *parent) : QAbstractListModel(parent) {}

void SessionListModel::takeValues(SessionSidebarRows &&rows, QHash<QUuid, int> &&rowByID)
{
    m_values = std::move(rows);
    m_rows = m_values.rows();
    if (!rowByID.isEmpty() || m_rows.isEmpty()) {
        m_rowByID = std::move(rowByID);
        return;
    }
    m_rowByID.clear();
    m_rowByID.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rowByID.insert(m_rows.at(i).summary->id, int(i));
}

void SessionListModel::setRows(SessionSidebarRows rows)
{
    // A list filled from empty takes the new rows as they are.
    if (m_rows.isEmpty()) {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, 0, int(rows.size()) - 1);
        takeValues(std::move(rows), {});
        endInsertRows();
        return;
    }
    const QList<SessionSidebarRow> &incoming = rows.rows();
    QHash<QUuid, int> newIndex;
    newIndex.reserve(incoming.size());
    for (int i = 0; i < incoming.size(); ++i)
        newIndex.insert(incoming.at(i).summary->id, i);

    // Rows that went, removed from the bottom up in runs.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (newIndex.contains(m_rows.at(i).summary->id)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !newIndex.contains(m_rows.at(first - 1).summary->id))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }
    // The staying rows must keep their order; otherwise the list starts again.
    int previous = -1;
    for (const SessionSidebarRow &kept : std::as_const(m_rows)) {
        const int position = newIndex.value(kept.summary->id);
        if (position < previous) {
            beginResetModel();
            takeValues(std::move(rows), std::move(newIndex));
            endResetModel();
            return;
        }
        previous = position;
    }
    // Rows that came, inserted in runs at their places. The rows before `i` already match.
    for (int i = 0; i < incoming.size();) {
        if (i < m_rows.size() && m_rows.at(i).summary->id == incoming.at(i).summary->id) {
            ++i;
            continue;
        }
        const bool hasKept = i < m_rows.size();
        const QUuid nextKept = hasKept ? m_rows.at(i).summary->id : QUuid();
        int last = i;
        while (last + 1 < incoming.size() && (!hasKept || incoming.at(last + 1).summary->id != nextKept))
            ++last;
        beginInsertRows({}, i, last);
        m_rows.insert(i, last - i + 1, SessionSidebarRow());
        for (int n = i; n <= last; ++n)
            m_rows[n] = incoming.at(n);
        endInsertRows();
        i = last + 1;
    }
    // Everything now stands where the new list has it. The staying rows whose summary (or flags)
    // changed are told as changed, in runs; the others are left alone.
    QList<std::pair<int, int>> changed;
    for (int i = 0; i < incoming.size(); ++i) {
        if (sameRow(m_rows.at(i), incoming.at(i)))
            continue;
        if (!changed.isEmpty() && changed.last().second == i - 1)
            changed.last().second = i;
        else
            changed.append({i, i});
    }
    // The index of the new rows is the model's index of rows from now on.
    takeValues(std::move(rows), std::move(newIndex));
    for (const auto &[first, last] : std::as_const(changed))
        emit dataChanged(index(first), index(last));
}

const SessionSidebarRow *SessionListModel::row(int index) const
{
    return index >= 0 && index < m_rows.size() ? &m_rows.at(index) : nullptr;
}

int SessionListModel::rowOf(const QUuid &sessionID) const
{
    return m_rowByID.value(sessionID, -1);
}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    const SessionSidebarRow *entry = row(index.row());
    if (!entry || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry->summary->title;
    case SessionIDRole:
        return entry->summary->id;
    case IsChildRole:
        return entry->isChild;
    case HasChildrenRole:
        return entry->hasChildren;
    default:
        return {};
    }
}

} // namespace voxlane

#include "SessionListModel.h"

#include <utility>

namespace voxlane {

SessionListModel::SessionListModel(QObject *parent) : QAbstractListModel(parent) {}

void SessionListModel::takeValues(QList<SessionSidebarRow> &&rows)
{
    m_values = std::move(rows);
    const SessionSidebarRow *values = m_values.constData();
    m_rows.resize(m_values.size());
    m_rowByID.clear();
    m_rowByID.reserve(m_values.size());
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        m_rows[i] = values + i;
        m_rowByID.insert(values[i].summary.id, int(i));
    }
}

void SessionListModel::setRows(QList<SessionSidebarRow> rows)
{
    // A list filled from empty takes the new rows as they are.
    if (m_rows.isEmpty()) {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, 0, int(rows.size()) - 1);
        takeValues(std::move(rows));
        endInsertRows();
        return;
    }
    // Read only from here on: the pointers below stay valid until the list is taken.
    const SessionSidebarRow *incoming = std::as_const(rows).constData();
    QHash<QUuid, int> newIndex;
    newIndex.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        newIndex.insert(incoming[i].summary.id, i);

    // Rows that went, removed from the bottom up in runs.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (newIndex.contains(m_rows[i]->summary.id)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !newIndex.contains(m_rows[first - 1]->summary.id))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }
    // The staying rows must keep their order; otherwise the list starts again.
    int previous = -1;
    for (const SessionSidebarRow *kept : std::as_const(m_rows)) {
        const int position = newIndex.value(kept->summary.id);
        if (position < previous) {
            beginResetModel();
            takeValues(std::move(rows));
            endResetModel();
            return;
        }
        previous = position;
    }
    // Rows that came, inserted in runs at their places. The rows before `i` already match.
    for (int i = 0; i < rows.size();) {
        if (i < m_rows.size() && m_rows[i]->summary.id == incoming[i].summary.id) {
            ++i;
            continue;
        }
        const bool hasKept = i < m_rows.size();
        const QUuid nextKept = hasKept ? m_rows[i]->summary.id : QUuid();
        int last = i;
        while (last + 1 < rows.size() && (!hasKept || incoming[last + 1].summary.id != nextKept))
            ++last;
        beginInsertRows({}, i, last);
        m_rows.insert(i, last - i + 1, nullptr);
        for (int n = i; n <= last; ++n)
            m_rows[n] = incoming + n;
        endInsertRows();
        i = last + 1;
    }
    // Everything now stands where the new list has it; the staying rows take their new values.
    takeValues(std::move(rows));
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

const SessionSidebarRow *SessionListModel::row(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows[index] : nullptr;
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
        return entry->summary.title;
    case SessionIDRole:
        return entry->summary.id;
    case IsChildRole:
        return entry->isChild;
    case HasChildrenRole:
        return entry->hasChildren;
    default:
        return {};
    }
}

} // namespace voxlane

#pragma once

#include "SessionSidebarFilter.h"

#include <QAbstractListModel>

namespace voxlane {

// The sidebar's rows as a flat list: each top-level session followed by its visible children.
// A new list of rows is applied as removals and insertions of the rows that went or came (with
// the rows that stay told as changed), so that the view keeps its scroll position and selection;
// only a change of order among staying rows resets the model. The model's rows point into the
// list last set, so that a row moving by an insertion above it moves a pointer, not the row (a
// list filling in batches at launch inserts a run for nearly every new row). Main thread.
class SessionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { SessionIDRole = Qt::UserRole + 1, IsChildRole, HasChildrenRole };

    explicit SessionListModel(QObject *parent = nullptr);

    void setRows(QList<SessionSidebarRow> rows);
    const QList<SessionSidebarRow> &rows() const { return m_values; }
    const SessionSidebarRow *row(int index) const;
    // The row of a session, or -1.
    int rowOf(const QUuid &sessionID) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // The rows as last set, and the model's rows in order: pointers into them, or, while a new
    // list is applied, into that list for the rows it brings.
    QList<SessionSidebarRow> m_values;
    QList<const SessionSidebarRow *> m_rows;
    QHash<QUuid, int> m_rowByID;
    void takeValues(QList<SessionSidebarRow> &&rows);
};

} // namespace voxlane

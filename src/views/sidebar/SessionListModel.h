#pragma once

#include "SessionSidebarFilter.h"

#include <QAbstractListModel>

namespace voxlane {

// The sidebar's rows as a flat list: each top-level session followed by its visible children.
// A new list of rows is applied as removals and insertions of the rows that went or came (with
// the rows that stay told as changed), so that the view keeps its scroll position and selection;
// only a change of order among staying rows resets the model. Main thread.
class SessionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { SessionIDRole = Qt::UserRole + 1, IsChildRole, HasChildrenRole };

    explicit SessionListModel(QObject *parent = nullptr);

    void setRows(const QList<SessionSidebarRow> &rows);
    const QList<SessionSidebarRow> &rows() const { return m_rows; }
    const SessionSidebarRow *row(int index) const;
    // The row of a session, or -1.
    int rowOf(const QUuid &sessionID) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<SessionSidebarRow> m_rows;
    QHash<QUuid, int> m_rowByID;
    void reindex();
};

} // namespace voxlane

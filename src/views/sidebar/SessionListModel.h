#pragma once

#include "SessionSidebarFilter.h"

#include <QAbstractListModel>

namespace voxlane {

// The sidebar's rows as a flat list: each top-level session followed by its visible children.
// A new list of rows is applied as removals and insertions of the rows that went or came (with
// the staying rows whose summary changed told as changed), so that the view keeps its scroll
// position and selection; only a change of order among staying rows resets the model. A row is a
// pointer to its summary and two flags (SessionSidebarRow), so that taking a new list of
// thousands of rows, or inserting a run above them, moves pointers and copies no summary. Main
// thread.
class SessionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { SessionIDRole = Qt::UserRole + 1, IsChildRole, HasChildrenRole };

    explicit SessionListModel(QObject *parent = nullptr);

    void setRows(SessionSidebarRows rows);
    const QList<SessionSidebarRow> &rows() const { return m_rows; }
    const SessionSidebarRow *row(int index) const;
    // The row of a session, or -1.
    int rowOf(const QUuid &sessionID) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // The rows as last set (with the lists of summaries they point into), and the model's rows in
    // order: while a new list is applied, the staying rows still point into the lists set before,
    // which are let go only once every row points into the new ones.
    SessionSidebarRows m_values;
    QList<SessionSidebarRow> m_rows;
    QHash<QUuid, int> m_rowByID;
    // Takes the rows and the index of their rows by session (built here when empty).
    void takeValues(SessionSidebarRows &&rows, QHash<QUuid, int> &&rowByID);
};

} // namespace voxlane

#pragma once

#include "model/SessionSummary.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace voxlane {

// Text search as the sidebar and the archive tab do it: case- and diacritic-insensitive
// containment of the query (trimmed of blanks and line breaks by the caller); an empty query is
// contained in every text.
bool localizedStandardContains(const QString &text, const QString &query);
// The query as the searches use it: blanks and line breaks removed at both ends.
QString trimmedSearchQuery(const QString &searchText);

// One row of the sidebar's list: a top-level session, or a child drawn under its parent. The row
// points at its summary in the lists it was built from (SessionSidebarRows holds them), so that a
// row is a pointer and two flags however large a summary is: building every row of a long list
// again copies no summary.
struct SessionSidebarRow {
    const SessionSummary *summary = nullptr;
    bool isChild = false;
    bool hasChildren = false; // a parent row with at least one child (listed or archived)
};

// The rows in list order together with the lists of summaries they point into. The lists are
// shares of the view model's lists (no summary is copied) and are never changed here, so the rows
// stay valid as long as this value, or a copy of it, lives.
class SessionSidebarRows
{
public:
    SessionSidebarRows() = default;

    const QList<SessionSidebarRow> &rows() const { return m_rows; }
    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }

private:
    friend class SessionSidebarFilter;
    QList<SessionSummary> m_listed;
    QList<SessionSummary> m_archived;
    QList<SessionSidebarRow> m_rows;
};

// Which sessions the sidebar lists, from the view model's two lists, the search text and the
// expanded parents. Top-level entries are the source sessions and the children whose parent is
// not listed as a source; a query keeps the entries whose title, or whose children's titles or
// target language names, contain it. Children show under an expanded parent, or, while a query is
// typed, the ones that match it whether the parent is expanded or not. Children are the listed
// and archived sessions whose parent is the entry, ordered by title.
//
// Built once per change, then read; it shares the two lists it is given and points into them.
// Main thread (it orders titles by the locale).
class SessionSidebarFilter
{
public:
    SessionSidebarFilter(const QList<SessionSummary> &summaries, const QList<SessionSummary> &archived);

    QList<SessionSummary> visibleSessionSummaries(const QString &searchText) const;
    QList<SessionSummary> visibleChildSessionSummaries(const SessionSummary &summary, const QString &searchText,
                                                       const QSet<QUuid> &expandedParentIDs) const;
    // The rows in list order: each entry followed by its visible children.
    SessionSidebarRows rows(const QString &searchText, const QSet<QUuid> &expandedParentIDs) const;
    const QList<const SessionSummary *> &children(const QUuid &sessionID) const;

private:
    QList<const SessionSummary *> visibleEntries(const QString &query) const;

    // Shares of the lists given, read only: the pointers below point into them.
    QList<SessionSummary> m_summaries;
    QList<SessionSummary> m_archived;
    QHash<QUuid, QList<const SessionSummary *>> m_children;
};

} // namespace voxlane

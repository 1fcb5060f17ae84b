/*
 * Works out which sessions the sidebar lists and in what order. The constructor groups listed and
 * archived children by parent and sorts them; visibleEntries then picks the top-level sessions,
 * and rows places the visible children behind each. Everything in between passes pointers into the
 * two member lists, which must therefore stay unchanged. The public calls trim the search text,
 * and the helpers expect it trimmed.
 */
#include "SessionSidebarFilter.h"

#include "model/SortOrders.h"

#include <algorithm>
#include <utility>

namespace voxlane {

namespace {

// Decomposed, without combining marks, case-folded: the form in which two texts that differ only
// in case or accents (or the voicing marks of kana) compare equal.
QString searchKey(const QString &text)
{
    // The compatibility form also unifies widths, so full-width "Ａ" equals "A". "が" becomes "か"
    // and a combining voicing mark, which the loop drops, so a search for "か" finds it.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        const QChar::Category category = ch.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Mark_SpacingCombining)
            continue;
        key.append(ch);
    }
    return key.toCaseFolded();
}

// The language name counts too, so typing a language finds the translations into it whatever their
// titles.
bool matchesChild(const SessionSummary &child, const QString &query)
{
    return localizedStandardContains(child.title, query)
           || (child.translationMetadata && localizedStandardContains(child.translationMetadata->targetLanguageName, query));
}

// Lets children() return a reference also for a session that has none.
const QList<const SessionSummary *> &noChildren()
{
    static const QList<const SessionSummary *> empty;
    return empty;
}

} // namespace

bool localizedStandardContains(const QString &text, const QString &query)
{
    if (query.isEmpty())
        return true;
    return searchKey(text).contains(searchKey(query));
}

QString trimmedSearchQuery(const QString &searchText)
{
    return searchText.trimmed();
}

SessionSidebarFilter::SessionSidebarFilter(const QList<SessionSummary> &summaries, const QList<SessionSummary> &archived)
    : m_summaries(summaries), m_archived(archived)
{
    // Read through const references only: a non-const access would detach a shared list and leave
    // the pointers taken here pointing into the other owner's copy.
    for (const QList<SessionSummary> *list : {&std::as_const(m_summaries), &std::as_const(m_archived)}) {
        for (const SessionSummary &summary : *list) {
            if (const std::optional<QUuid> parent = summary.sourceSessionID())
                m_children[*parent].append(&summary);
        }
    }
    // Stable, so children that compare equal stay in list order, listed ones before archived ones.
    for (QList<const SessionSummary *> &group : m_children)
        std::stable_sort(group.begin(), group.end(),
                         [](const SessionSummary *a, const SessionSummary *b) { return sessionSummaryTitleOrder(*a, *b); });
}

// The reference is into this filter and must not outlive it. Looking up an unknown session adds no
// entry.
const QList<const SessionSummary *> &SessionSidebarFilter::children(const QUuid &sessionID) const
{
    const auto found = m_children.constFind(sessionID);
    return found == m_children.constEnd() ? noChildren() : *found;
}

// Keeps the order of the listed summaries. Archived sessions are not entries themselves; they
// appear only as children.
QList<const SessionSummary *> SessionSidebarFilter::visibleEntries(const QString &query) const
{
    // Only a child needs to know whether its parent is listed as a source.
    QSet<QUuid> sourceIDs;
    if (!m_children.isEmpty()) {
        for (const SessionSummary &summary : m_summaries) {
            if (summary.sessionRole == VoxlaneSessionRole::source)
                sourceIDs.insert(summary.id);
        }
    }
    QList<const SessionSummary *> result;
    result.reserve(m_summaries.size());
    for (const SessionSummary &summary : m_summaries) {
        const std::optional<QUuid> parent = summary.sourceSessionID();
        // A child whose parent is archived or gone stands as an entry of its own, since no parent
        // row would show it.
        const bool isTopLevel = summary.sessionRole == VoxlaneSessionRole::source || !parent || !sourceIDs.contains(*parent);
        if (!isTopLevel)
            continue;
        // A parent whose title does not match stays if one of its children does, so that the
        // matching child has a row to stand under.
        if (!query.isEmpty() && !localizedStandardContains(summary.title, query)) {
            const QList<const SessionSummary *> &kids = children(summary.id);
            if (std::none_of(kids.cbegin(), kids.cend(), [&](const SessionSummary *child) { return matchesChild(*child, query); }))
                continue;
        }
        result.append(&summary);
    }
    return result;
}

// Copies the summaries, so the result may outlive the filter.
QList<SessionSummary> SessionSidebarFilter::visibleSessionSummaries(const QString &searchText) const
{
    QList<SessionSummary> result;
    for (const SessionSummary *summary : visibleEntries(trimmedSearchQuery(searchText)))
        result.append(*summary);
    return result;
}

QList<SessionSummary> SessionSidebarFilter::visibleChildSessionSummaries(const SessionSummary &summary,
                                                                         const QString &searchText,
                                                                         const QSet<QUuid> &expandedParentIDs) const
{
    const QString query = trimmedSearchQuery(searchText);
    QList<SessionSummary> result;
    // Expansion matters only without a query; while searching, a collapsed parent shows its
    // matching children too.
    if (query.isEmpty() && !expandedParentIDs.contains(summary.id))
        return result;
    for (const SessionSummary *child : children(summary.id)) {
        if (query.isEmpty() || matchesChild(*child, query))
            result.append(*child);
    }
    return result;
}

// Take A with children B and C. Without a query the rows are A, B, C when A is expanded and A
// alone when it is collapsed. A query found only in C gives A, C, and one found only in A's title
// gives A alone, as children are tested by themselves.
SessionSidebarRows SessionSidebarFilter::rows(const QString &searchText, const QSet<QUuid> &expandedParentIDs) const
{
    SessionSidebarRows result;
    // The same buffers as this filter's lists: the pointers stay valid in the result.
    result.m_listed = m_summaries;
    result.m_archived = m_archived;
    QList<SessionSidebarRow> &rows = result.m_rows;
    rows.reserve(m_summaries.size());
    const QString query = trimmedSearchQuery(searchText);
    for (const SessionSummary *summary : visibleEntries(query)) {
        const QList<const SessionSummary *> &kids = children(summary->id);
        // Counts all children, not just those matching the query, so the chevron stays during a
        // search.
        rows.append({summary, false, !kids.isEmpty()});
        if (query.isEmpty() && !expandedParentIDs.contains(summary->id))
            continue;
        for (const SessionSummary *child : kids) {
            if (query.isEmpty() || matchesChild(*child, query))
                rows.append({child, true, false});
        }
    }
    return result;
}

} // namespace voxlane

/*
 * Turns pairs of whole item lists into small undo changes and later plays them back onto a
 * session's current items. Recording compares the two lists by id and keeps only the items that
 * differ; a step lifts those ids out of the current list and appends the stored side at the end.
 * Both share one list of changes per session and its cursor, which recording moves to the end and
 * a successful step moves by one.
 */
#include "TranscriptEditHistory.h"

#include "StoredJson.h"

#include <QSet>

namespace voxlane {

namespace {

// A repeated id keeps its last position, since insert replaces the earlier entry.
QHash<QUuid, qsizetype> indexByID(const QList<TranscriptItem> &items)
{
    QHash<QUuid, qsizetype> index;
    index.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        index.insert(items.at(i).id, i);
    return index;
}

} // namespace

std::optional<QByteArray> encodeTranscriptItemForComparison(const TranscriptItem &item)
{
    StoredJsonResult encoded = writeStoredJson(toJson(item), StoredJsonStyle::Compact);
    if (!encoded.ok())
        return std::nullopt;
    return std::move(encoded).value();
}

void TranscriptSessionHistory::record(const QUuid &sessionID, const QList<TranscriptItem> &before,
                                      const QList<TranscriptItem> &after)
{
    const QHash<QUuid, qsizetype> beforeIndex = indexByID(before);
    const QHash<QUuid, qsizetype> afterIndex = indexByID(after);

    QSet<QUuid> changed;
    for (auto it = beforeIndex.cbegin(); it != beforeIndex.cend(); ++it) {
        const auto other = afterIndex.constFind(it.key());
        // The end test must come first, as the end iterator has no value to read. Positions are
        // not compared, so a mere reordering records nothing.
        if (other == afterIndex.cend() || !(before.at(it.value()) == after.at(other.value())))
            changed.insert(it.key());
    }
    for (auto it = afterIndex.cbegin(); it != afterIndex.cend(); ++it) {
        if (!beforeIndex.contains(it.key()))
            changed.insert(it.key());
    }
    if (changed.isEmpty())
        return;

    History history = m_sessions.value(sessionID);
    // With five changes and the cursor at 3, the last two go.
    history.changes.resize(history.cursor);
    Change change;
    // Walks the lists, not the set, because a hash has no order: the stored items keep their list
    // order, and the first one later becomes the focus.
    for (const TranscriptItem &item : before) {
        if (changed.contains(item.id))
            change.before.append(item);
    }
    for (const TranscriptItem &item : after) {
        if (changed.contains(item.id))
            change.after.append(item);
    }
    history.changes.append(std::move(change));
    if (history.changes.size() > maximumChangesPerSession)
        history.changes.remove(0, history.changes.size() - maximumChangesPerSession);
    history.cursor = history.changes.size();
    m_sessions.insert(sessionID, std::move(history));
}

std::optional<TranscriptSessionHistory::Step> TranscriptSessionHistory::applyStep(
    const QUuid &sessionID, const QList<TranscriptItem> &currentItems, bool redo)
{
    const auto found = m_sessions.find(sessionID);
    if (found == m_sessions.end())
        return std::nullopt;
    History &history = found.value();
    if (redo ? history.cursor >= history.changes.size() : history.cursor <= 0)
        return std::nullopt;

    // With the cursor at 3, redo takes the change at index 3 and undo the one at index 2.
    const Change &change = history.changes.at(redo ? history.cursor : history.cursor - 1);
    const QList<TranscriptItem> &target = redo ? change.after : change.before;
    const QList<TranscriptItem> &expected = redo ? change.before : change.after;

    QSet<QUuid> involved;
    for (const TranscriptItem &item : change.before)
        involved.insert(item.id);
    for (const TranscriptItem &item : change.after)
        involved.insert(item.id);
    QHash<QUuid, qsizetype> currentInvolved;
    for (qsizetype i = 0; i < currentItems.size(); ++i) {
        if (involved.contains(currentItems.at(i).id))
            currentInvolved.insert(currentItems.at(i).id, i);
    }

    // Equal counts catch what the loop cannot see: redoing a creation expects no items, so an
    // involved id already present gives 1 against 0 and fails.
    bool consistent = currentInvolved.size() == expected.size();
    for (qsizetype i = 0; consistent && i < expected.size(); ++i) {
        const TranscriptItem &wanted = expected.at(i);
        const auto current = currentInvolved.constFind(wanted.id);
        if (current == currentInvolved.cend()) {
            consistent = false;
            break;
        }
        const TranscriptItem &actual = currentItems.at(current.value());
        if (actual == wanted)
            continue;
        const std::optional<QByteArray> wantedBytes = encodeTranscriptItemForComparison(wanted);
        const std::optional<QByteArray> actualBytes = encodeTranscriptItemForComparison(actual);
        // Two failed encodings do not count as a match.
        consistent = wantedBytes && actualBytes && *wantedBytes == *actualBytes;
    }
    if (!consistent) {
        // Ends the life of `history`, `change`, `target` and `expected`, which all refer into this
        // entry.
        m_sessions.erase(found);
        return std::nullopt;
    }

    Step step;
    step.items.reserve(currentItems.size() - currentInvolved.size() + target.size());
    for (const TranscriptItem &item : currentItems) {
        if (!involved.contains(item.id))
            step.items.append(item);
    }
    // Restored items go last whatever their times, so a caller that needs another order must sort.
    step.items.append(target);
    if (!target.isEmpty())
        step.focusID = target.first().id;
    history.cursor += redo ? 1 : -1;
    return step;
}

} // namespace voxlane

/*
 * Numbers each change with a revision and merges the newest ones for a reader that is behind; a
 * whole change empties the deque, so earlier revisions then get a whole change back.
 */
#include "TranscriptChangeLog.h"

namespace voxlane {

void TranscriptChangeLog::record(TranscriptChange change)
{
    ++m_revision;
    if (change.isWhole) {
        m_changes.clear();
        return;
    }
    m_changes.push_back(std::move(change));
    if (m_changes.size() > kKeptChanges)
        m_changes.pop_front();
}

TranscriptChange TranscriptChangeLog::since(quint64 revision) const
{
    if (revision == m_revision)
        return {};
    // At revision 10 with three changes kept, since(8) merges the last two, while since(6) is 4
    // behind and gets a whole change. A revision above the current one wraps this subtraction,
    // hence the separate test.
    const quint64 behind = m_revision - revision;
    if (revision > m_revision || behind > m_changes.size())
        return TranscriptChange::whole();
    TranscriptChange merged;
    for (auto it = m_changes.end() - qint64(behind); it != m_changes.end(); ++it)
        merged.merge(*it);
    return merged;
}

} // namespace voxlane

#pragma once

#include "TranscriptChange.h"

#include <deque>

namespace voxlane {

// The recent changes of one transcript by revision, for readers that catch up now and then (a
// pane renders at most once per turn of the event loop). Keeps the last few changes only: a reader
// further behind, or behind a whole change, is told to take everything. Owner's thread only.
class TranscriptChangeLog
{
public:
    quint64 revision() const { return m_revision; }
    // Records the next change (a new revision).
    void record(TranscriptChange change);
    // What changed after `revision` (nothing for the current one; a whole change for a revision
    // not known or too old).
    TranscriptChange since(quint64 revision) const;

private:
    static constexpr std::size_t kKeptChanges = 64;
    quint64 m_revision = 0;
    // The changes leading to revisions m_revision - size() + 1 ... m_revision, none of them whole.
    std::deque<TranscriptChange> m_changes;
};

} // namespace voxlane

/*
 * Keeps, for each edit writer, the changes that a window's copy or a waiting document may still
 * lack, and replays them onto a document before it is written. recordChange numbers changes from
 * one counter shared by the writer's sessions, while markShown and noteWaitingBase record what the
 * copies already hold. Changes run with the object's lock held, so a change must not call back
 * into the same SessionRevisions.
 */
#include "SessionRevisions.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace voxlane {

namespace {

std::mutex g_registryLock;

std::unordered_map<const TranscriptPersistenceWriter *, std::unique_ptr<SessionRevisions>> &registry()
{
    static std::unordered_map<const TranscriptPersistenceWriter *, std::unique_ptr<SessionRevisions>> revisions;
    return revisions;
}

} // namespace

// The registry lock covers only the lookup. The returned reference stays valid after other writers
// are added, until forget is called for this writer.
SessionRevisions &SessionRevisions::of(const TranscriptPersistenceWriter &writer)
{
    std::lock_guard lock(g_registryLock);
    std::unique_ptr<SessionRevisions> &revisions = registry()[&writer];
    if (!revisions)
        revisions = std::make_unique<SessionRevisions>();
    return *revisions;
}

void SessionRevisions::forget(const TranscriptPersistenceWriter &writer)
{
    std::lock_guard lock(g_registryLock);
    registry().erase(&writer);
}

quint64 SessionRevisions::shownRevision(const QUuid &sessionID) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_sessions.constFind(sessionID);
    return found == m_sessions.constEnd() ? 0 : found->shown;
}

quint64 SessionRevisions::recordChange(const QUuid &sessionID, Change change)
{
    std::lock_guard lock(m_lock);
    const quint64 revision = ++m_lastRevision;
    m_sessions[sessionID].changes.append({revision, std::move(change)});
    return revision;
}

void SessionRevisions::markShown(const QUuid &sessionID, quint64 revision)
{
    std::lock_guard lock(m_lock);
    const auto found = m_sessions.find(sessionID);
    if (found == m_sessions.end())
        return;
    // A mark that arrives late with a lower revision must not take back what is already shown.
    found->shown = std::max(found->shown, revision);
    dropHeldChangesLocked(*found);
}

void SessionRevisions::noteWaitingBase(const QUuid &sessionID, quint64 base)
{
    std::lock_guard lock(m_lock);
    m_sessions[sessionID].waitingBase = base;
}

SessionRevisions::UpToDate SessionRevisions::takeWaiting(VoxlaneSession document)
{
    std::lock_guard lock(m_lock);
    const auto found = m_sessions.find(document.id);
    if (found == m_sessions.end())
        return {std::move(document), m_lastRevision};
    // A document with no noted base counts as made from the shown revision. With base 3 and
    // changes 2, 4 and 5, changes 4 and 5 are applied, in that order.
    const quint64 base = found->waitingBase.value_or(found->shown);
    for (const Recorded &recorded : std::as_const(found->changes)) {
        if (recorded.revision > base)
            recorded.change(document);
    }
    // Cleared before dropping: the document no longer waits, so its old base must not keep changes
    // alive.
    found->waitingBase.reset();
    dropHeldChangesLocked(*found);
    // The shown revision goes too and reads as 0 afterwards, which loses nothing because later
    // changes get higher numbers.
    if (found->changes.isEmpty())
        m_sessions.erase(found); // nothing to apply to any later document
    return {std::move(document), m_lastRevision};
}

// Replays as takeWaiting does but keeps the base and the changes, which are needed again when the
// document is taken.
VoxlaneSession SessionRevisions::waitingUpToDate(VoxlaneSession document) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_sessions.constFind(document.id);
    if (found == m_sessions.constEnd())
        return document;
    const quint64 base = found->waitingBase.value_or(found->shown);
    for (const Recorded &recorded : found->changes) {
        if (recorded.revision > base)
            recorded.change(document);
    }
    return document;
}

// The caller holds m_lock. With shown 7 and waiting base 4, changes up to 4 go and 5 to 7 stay.
void SessionRevisions::dropHeldChangesLocked(Session &session)
{
    // A change is needed while the window's copy or the waiting document lacks it.
    const quint64 heldByAll = std::min(session.shown, session.waitingBase.value_or(session.shown));
    session.changes.erase(std::remove_if(session.changes.begin(), session.changes.end(),
                                         [&](const Recorded &recorded) { return recorded.revision <= heldByAll; }),
                          session.changes.end());
}

} // namespace voxlane

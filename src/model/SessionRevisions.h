#pragma once

#include "VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <mutex>

namespace voxlane {

class TranscriptPersistenceWriter;

// The revisions of the session documents the store's owner (the edit writer) accepted, so that it
// never writes a document older than the newest it accepted for a session.
//
// Every document the window hands over is made from some revision of its session: the one the
// window's copy holds (`shownRevision`). A change made on the owner outside that copy (a rename
// written while an edit waits) is recorded with the next revision once it is on disk; until the
// window's copy holds it (`markShown`), a document made from an older revision gets the change
// applied on top before it is written (`takeWaiting`), in the order the changes were accepted. Changes
// are "set this field to that value" steps, so applying one to a document that already holds it
// changes nothing.
//
// One per edit writer, made on first use and dropped with the writer. Thread-safe: the window
// reads and marks on the main thread, the owner records and applies on its thread.
class SessionRevisions
{
public:
    using Change = std::function<void(VoxlaneSession &document)>;

    static SessionRevisions &of(const TranscriptPersistenceWriter &writer);
    static void forget(const TranscriptPersistenceWriter &writer);

    // The revision the window's copies of the session are made from (0: none recorded).
    quint64 shownRevision(const QUuid &sessionID) const;

    // A change accepted (written) on the owner outside the window's copy: its revision.
    quint64 recordChange(const QUuid &sessionID, Change change);

    // The window's copy of the session now holds every change up to `revision`.
    void markShown(const QUuid &sessionID, quint64 revision);

    // The base of the document waiting in the writer's slot of the session, noted when it is
    // handed over.
    void noteWaitingBase(const QUuid &sessionID, quint64 base);

    // The waiting document, taken to be written (or taken over by a write outside the slot): with
    // every change accepted after its base applied on top, and the revision it now holds.
    struct UpToDate {
        VoxlaneSession document;
        quint64 revision = 0;
    };
    UpToDate takeWaiting(VoxlaneSession document);

    // The waiting document as it will be written, left waiting: what a reader of the slot (a live
    // start of a session not shown) must build on.
    VoxlaneSession waitingUpToDate(VoxlaneSession document) const;

private:
    struct Recorded {
        quint64 revision = 0;
        Change change;
    };
    struct Session {
        quint64 shown = 0;
        QList<Recorded> changes; // oldest first; those every copy and waiting document holds are dropped
        std::optional<quint64> waitingBase;
    };

    void dropHeldChangesLocked(Session &session);

    mutable std::mutex m_lock;
    quint64 m_lastRevision = 0;
    QHash<QUuid, Session> m_sessions;
};

} // namespace voxlane

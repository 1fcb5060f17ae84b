#pragma once

#include "Clock.h"
#include "SessionStoreError.h"
#include "SessionSummary.h"
#include "VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace voxlane {

class SessionStore;

// How one save handed to the writer ended.
struct TranscriptPersistenceResult {
    enum class Outcome {
        written,    // this save's document (or a newer one that included it) reached the disk
        superseded, // a newer document of the session replaced it before it was written
        cancelled,  // cancelAll() dropped it before it was written
    };

    quint64 ticket = 0;
    QUuid sessionID;
    // How the save ended, or why the store refused or failed the write.
    Result<Outcome, SessionStoreError> outcome = Outcome::written;
    QList<SessionSummary> summaries; // the store's list just after a successful write
};

// Writes edited session documents one at a time, so that no two writes of a session overlap and
// no older document of a session ever lands on disk after a newer one.
//
// Each session has one slot: the newest document handed over and not yet written. A new document
// replaces the slot's (the replaced save ends `superseded`), so the writer always writes the
// session as it stands now, never a stale copy taken when an earlier save was queued. Edit saves
// wait `editSaveDelay` after the latest hand-over (but no longer than `maximumEditSaveDelay` after
// the first one still waiting), so a burst of edits costs one write; save() hands over a document
// due at once.
//
// Saves that do not come from the writer's own slot (renaming, relinking media, an import result)
// go through saveNow(): it runs on the calling thread in turn with the writer's writes of that
// session, takes over the document still waiting in the slot and writes the change on top of it.
//
// The writes run on a worker thread ("edit-saves"). Whether a slot may still be written is
// decided just before its write, under the writer's lock: cancelAll() and a newer document stop
// every save that has not begun writing; a write that has begun completes.
//
// Threads: construct, call and destroy on the owner's thread (the main thread); `finished` is
// emitted there. The store and the clock must outlive the writer. Destroying the writer drops the
// waiting documents unwritten and waits for a write in progress.
class TranscriptPersistenceWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds editSaveDelay{400};
    static constexpr std::chrono::milliseconds maximumEditSaveDelay{2000};

    explicit TranscriptPersistenceWriter(SessionStore &store, const Clock &clock = Clock::system(),
                                         QObject *parent = nullptr);
    ~TranscriptPersistenceWriter() override;
    TranscriptPersistenceWriter(const TranscriptPersistenceWriter &) = delete;
    TranscriptPersistenceWriter &operator=(const TranscriptPersistenceWriter &) = delete;

    // Hands over the session's newest document after a transcript edit; written after the edit
    // delay. Returns the save's ticket, which its `finished` report carries.
    quint64 scheduleEditSave(const VoxlaneSession &session);

    // Hands over the session's newest document to be written as soon as the writer is free.
    quint64 save(const VoxlaneSession &session);

    // A save of the session outside the slot, run now on the calling thread: waits while the
    // writer is writing the session or a saveLater() call for it waits, takes the document waiting
    // in its slot (none when nothing waits) and calls `write` with it; `write` builds the document
    // to store (on top of the waiting one when there is one, else from the stored file) and saves
    // it through the store. While it runs the writer leaves the session alone. When `write` fails,
    // the taken document goes back into the slot unless a newer one arrived meanwhile. The taken
    // save ends `superseded` when `write` succeeds.
    SessionStoreStatus saveNow(const QUuid &sessionID,
                               const std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &waiting)> &write);

    // saveNow() on the writer's thread, in turn with the writer's writes and with the other
    // saveLater() calls (in the order they were made): `write` runs there, so it may use only what
    // it holds by value and the store; `done` gets its status on the owner's thread (queued).
    // Dropped unrun, `done` uncalled, when the writer goes first.
    void saveLater(const QUuid &sessionID,
                   std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &waiting)> write,
                   std::function<void(const SessionStoreStatus &status)> done);

    // The document waiting to be written for the session, if any.
    std::optional<VoxlaneSession> waitingDocument(const QUuid &sessionID) const;

    // Whether a document of the session waits in its slot or is being written.
    bool isSavingSession(const QUuid &sessionID) const;

    // Makes the session's waiting document due now and calls `done` on the owner's thread
    // (queued) once nothing of the session waits or is being written, however its save ended.
    // Dropped unanswered when the writer goes first.
    void whenSessionSaved(const QUuid &sessionID, std::function<void()> done);

    // Makes every waiting edit save due now.
    void flushPending();

    // Drops every waiting save unwritten (each ends `cancelled`). A write in progress completes.
    void cancelAll();

    // Whether nothing waits and nothing is being written.
    bool isIdle() const;

    // Calls `done` on the owner's thread once the writer is idle (at once, queued, when it is
    // idle now). Saves handed over meanwhile are waited for as well.
    void whenIdle(std::function<void()> done);

signals:
    void finished(const voxlane::TranscriptPersistenceResult &result);

private:
    struct Slot {
        VoxlaneSession document;
        quint64 ticket = 0;
        Clock::TimePoint dueAt;
        Clock::TimePoint latestDueAt; // the longest an edit save may keep waiting
    };

    struct Job {
        QUuid sessionID;
        std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &waiting)> write;
        std::function<void(const SessionStoreStatus &status)> done;
    };

    quint64 handOver(const VoxlaneSession &session, std::optional<std::chrono::milliseconds> delay);
    void run();
    void report(TranscriptPersistenceResult result);
    void notifyIfIdleLocked();
    void notifySessionWaitersLocked();
    bool isSavingSessionLocked(const QUuid &sessionID) const;
    // Runs a saveNow()-like write of the session with the lock released; `lock` is held on entry
    // and on return.
    SessionStoreStatus writeOutsideSlot(std::unique_lock<std::mutex> &lock, const QUuid &sessionID,
                                        const std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &)> &write);
    bool isIdleLocked() const;

    SessionStore &m_store;
    const Clock &m_clock;

    // Guards every field below.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    QHash<QUuid, Slot> m_slots;
    QList<Job> m_jobs; // saveLater() calls not yet run, in order
    QList<QUuid> m_busySessions; // written now by the worker or by saveNow()
    quint64 m_nextTicket = 1;
    bool m_stopping = false;
    QList<std::function<void()>> m_idleWaiters;
    QList<std::pair<QUuid, std::function<void()>>> m_sessionWaiters;

    std::thread m_worker;
};

} // namespace voxlane

Q_DECLARE_METATYPE(voxlane::TranscriptPersistenceResult)

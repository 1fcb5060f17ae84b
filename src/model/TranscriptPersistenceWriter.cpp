#include "TranscriptPersistenceWriter.h"

#include "SessionRevisions.h"
#include "SessionStore.h"
#include "model/ThreadName.h"

#include <QMetaObject>

#include <algorithm>

namespace voxlane {

TranscriptPersistenceWriter::TranscriptPersistenceWriter(SessionStore &store, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_clock(clock)
{
    qRegisterMetaType<TranscriptPersistenceResult>();
    m_worker = std::thread([this] {
        setCurrentThreadName("edit-saves");
        run();
    });
}

TranscriptPersistenceWriter::~TranscriptPersistenceWriter()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_slots.clear();
        m_idleWaiters.clear();
        m_sessionWaiters.clear();
        m_jobs.clear();
    }
    m_changed.notify_all();
    m_worker.join();
    SessionRevisions::forget(*this);
}

quint64 TranscriptPersistenceWriter::scheduleEditSave(const VoxlaneSession &session)
{
    return handOver(session, editSaveDelay);
}

quint64 TranscriptPersistenceWriter::save(const VoxlaneSession &session)
{
    return handOver(session, std::nullopt);
}

quint64 TranscriptPersistenceWriter::handOver(const VoxlaneSession &session,
                                              std::optional<std::chrono::milliseconds> delay)
{
    const auto now = m_clock.monotonicNow();
    std::lock_guard lock(m_lock);
    Slot slot;
    slot.document = session;
    slot.ticket = m_nextTicket++;
    const auto existing = m_slots.constFind(session.id);
    slot.latestDueAt = existing != m_slots.constEnd() ? existing->latestDueAt : now + maximumEditSaveDelay;
    slot.dueAt = delay ? std::min(now + *delay, slot.latestDueAt) : now;
    if (existing != m_slots.constEnd()) {
        // A save that was already due (save()) stays due: the newer document is written at once.
        slot.dueAt = std::min(slot.dueAt, existing->dueAt <= now ? now : slot.dueAt);
        report({existing->ticket, session.id, TranscriptPersistenceResult::Outcome::superseded, {}});
    }
    const quint64 ticket = slot.ticket;
    // Made from the revision the window's copy holds: changes accepted after it are applied on
    // top when it is written.
    SessionRevisions &revisions = SessionRevisions::of(*this);
    revisions.noteWaitingBase(session.id, revisions.shownRevision(session.id));
    m_slots.insert(session.id, std::move(slot));
    m_changed.notify_all();
    return ticket;
}

SessionStoreStatus TranscriptPersistenceWriter::saveNow(
    const QUuid &sessionID, const std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &waiting)> &write)
{
    std::unique_lock lock(m_lock);
    // After the writer's write of the session and the saveLater() calls for it made before.
    m_changed.wait(lock, [&] {
        return !m_busySessions.contains(sessionID)
            && std::none_of(m_jobs.cbegin(), m_jobs.cend(), [&](const Job &job) { return job.sessionID == sessionID; });
    });
    const SessionStoreStatus status = writeOutsideSlot(lock, sessionID, write);
    notifyIfIdleLocked();
    notifySessionWaitersLocked();
    lock.unlock();
    m_changed.notify_all();
    return status;
}

SessionStoreStatus TranscriptPersistenceWriter::writeOutsideSlot(
    std::unique_lock<std::mutex> &lock, const QUuid &sessionID,
    const std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &)> &write)
{
    std::optional<Slot> taken;
    quint64 takenRevision = 0;
    if (m_slots.contains(sessionID)) {
        taken = m_slots.take(sessionID);
        // Never older than what was accepted for the session: later changes go on top.
        SessionRevisions::UpToDate upToDate = SessionRevisions::of(*this).takeWaiting(std::move(taken->document));
        taken->document = std::move(upToDate.document);
        takenRevision = upToDate.revision;
    }
    m_busySessions.append(sessionID);
    lock.unlock();
    const SessionStoreStatus status = write(taken ? std::optional<VoxlaneSession>(taken->document) : std::nullopt);
    // Written: the waiting copy is let go of before the answer, as below.
    if (taken && status.ok())
        taken->document = VoxlaneSession();
    lock.lock();
    m_busySessions.removeOne(sessionID);
    if (taken) {
        if (!status.ok() && !m_slots.contains(sessionID)) {
            SessionRevisions::of(*this).noteWaitingBase(sessionID, takenRevision);
            m_slots.insert(sessionID, std::move(*taken)); // still to be written, as it was
        }
        else {
            report({taken->ticket, sessionID, TranscriptPersistenceResult::Outcome::superseded, {}});
        }
    }
    return status;
}

void TranscriptPersistenceWriter::saveLater(
    const QUuid &sessionID, std::function<SessionStoreStatus(const std::optional<VoxlaneSession> &waiting)> write,
    std::function<void(const SessionStoreStatus &status)> done)
{
    {
        std::lock_guard lock(m_lock);
        m_jobs.append(Job{sessionID, std::move(write), std::move(done)});
    }
    m_changed.notify_all();
}

std::optional<VoxlaneSession> TranscriptPersistenceWriter::waitingDocument(const QUuid &sessionID) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_slots.constFind(sessionID);
    if (found == m_slots.constEnd())
        return std::nullopt;
    // With the changes written outside the slot after its base, as it will be written.
    return SessionRevisions::of(*this).waitingUpToDate(found->document);
}

bool TranscriptPersistenceWriter::isSavingSession(const QUuid &sessionID) const
{
    std::lock_guard lock(m_lock);
    return isSavingSessionLocked(sessionID);
}

bool TranscriptPersistenceWriter::isSavingSessionLocked(const QUuid &sessionID) const
{
    if (m_slots.contains(sessionID) || m_busySessions.contains(sessionID))
        return true;
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [&](const Job &job) { return job.sessionID == sessionID; });
}

void TranscriptPersistenceWriter::whenSessionSaved(const QUuid &sessionID, std::function<void()> done)
{
    {
        std::lock_guard lock(m_lock);
        const auto slot = m_slots.find(sessionID);
        if (slot != m_slots.end())
            slot->dueAt = std::min(slot->dueAt, m_clock.monotonicNow());
        m_sessionWaiters.append({sessionID, std::move(done)});
        notifySessionWaitersLocked();
    }
    m_changed.notify_all();
}

void TranscriptPersistenceWriter::flushPending()
{
    const auto now = m_clock.monotonicNow();
    {
        std::lock_guard lock(m_lock);
        for (Slot &slot : m_slots)
            slot.dueAt = std::min(slot.dueAt, now);
    }
    m_changed.notify_all();
}

void TranscriptPersistenceWriter::cancelAll()
{
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it)
            report({it->ticket, it.key(), TranscriptPersistenceResult::Outcome::cancelled, {}});
        m_slots.clear();
        notifyIfIdleLocked();
        notifySessionWaitersLocked();
    }
    m_changed.notify_all();
}

bool TranscriptPersistenceWriter::isIdle() const
{
    std::lock_guard lock(m_lock);
    return isIdleLocked();
}

void TranscriptPersistenceWriter::whenIdle(std::function<void()> done)
{
    std::lock_guard lock(m_lock);
    m_idleWaiters.append(std::move(done));
    notifyIfIdleLocked();
}

void TranscriptPersistenceWriter::notifySessionWaitersLocked()
{
    for (qsizetype i = 0; i < m_sessionWaiters.size();) {
        if (isSavingSessionLocked(m_sessionWaiters.at(i).first)) {
            ++i;
            continue;
        }
        QMetaObject::invokeMethod(this, std::move(m_sessionWaiters[i].second), Qt::QueuedConnection);
        m_sessionWaiters.removeAt(i);
    }
}

bool TranscriptPersistenceWriter::isIdleLocked() const
{
    return m_slots.isEmpty() && m_busySessions.isEmpty() && m_jobs.isEmpty();
}

void TranscriptPersistenceWriter::notifyIfIdleLocked()
{
    if (!isIdleLocked() || m_idleWaiters.isEmpty())
        return;
    QList<std::function<void()>> waiters;
    waiters.swap(m_idleWaiters);
    QMetaObject::invokeMethod(
        this,
        [this, waiters = std::move(waiters)] {
            // A waiter that hands over new saves is called anyway: it asked about this moment.
            for (const auto &waiter : waiters)
                waiter();
        },
        Qt::QueuedConnection);
}

void TranscriptPersistenceWriter::report(TranscriptPersistenceResult result)
{
    QMetaObject::invokeMethod(
        this, [this, result = std::move(result)] { emit finished(result); }, Qt::QueuedConnection);
}

void TranscriptPersistenceWriter::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        // The first saveLater() call whose session nobody is writing now goes before any slot
        // (it takes over the session's slot anyway); one of no session (a read, a listing, a
        // change of account) after the saves already due, so that it finds them on disk.
        const auto now = m_clock.monotonicNow();
        const bool isSaveDue = std::any_of(m_slots.cbegin(), m_slots.cend(), [&](const Slot &slot) {
            return slot.dueAt <= now && !m_busySessions.contains(slot.document.id);
        });
        const auto job = std::find_if(m_jobs.cbegin(), m_jobs.cend(),
                                      [&](const Job &candidate) { return !m_busySessions.contains(candidate.sessionID); });
        if (job != m_jobs.cend() && !(job->sessionID.isNull() && isSaveDue)) {
            Job taken = *job;
            m_jobs.erase(job);
            const SessionStoreStatus status = writeOutsideSlot(lock, taken.sessionID, taken.write);
            // What the write holds (a session's copy shares the window's lists) is let go of before
            // the window hears of it: a list still shared then is copied whole by the window's
            // next change of it. Outside the lock, in case this is the last copy.
            lock.unlock();
            taken.write = nullptr;
            lock.lock();
            if (taken.done) {
                // Let go of on the window's thread as it is called: a posted call is destroyed by
                // whichever thread lets go of it last, which can be this one, some time after the
                // window ran it (this thread can be preempted while it wakes the window).
                QMetaObject::invokeMethod(
                    this,
                    [done = std::move(taken.done), status]() mutable {
                        const std::function<void(const SessionStoreStatus &)> call = std::move(done);
                        call(status);
                    },
                    Qt::QueuedConnection);
            }
            notifyIfIdleLocked();
            notifySessionWaitersLocked();
            m_changed.notify_all();
            continue;
        }
        // The slot due first among the sessions nobody is writing now.
        const Slot *next = nullptr;
        for (const Slot &slot : std::as_const(m_slots)) {
            if (m_busySessions.contains(slot.document.id))
                continue;
            if (!next || slot.dueAt < next->dueAt)
                next = &slot;
        }
        if (!next) {
            m_changed.wait(lock);
            continue;
        }
        if (next->dueAt > m_clock.monotonicNow()) {
            // A copy: cancelAll() and the destructor drop the slot while this waits.
            const Clock::TimePoint dueAt = next->dueAt;
            m_clock.waitUntil(lock, m_changed, dueAt);
            continue;
        }
        // The last moment a save can still be dropped: from here on it is written.
        const QUuid sessionID = next->document.id;
        Slot slot = m_slots.take(sessionID);
        // Never older than what was accepted for the session: later changes go on top.
        VoxlaneSession document = SessionRevisions::of(*this).takeWaiting(std::move(slot.document)).document;
        m_busySessions.append(sessionID);
        lock.unlock();

        TranscriptPersistenceResult result{slot.ticket, sessionID, TranscriptPersistenceResult::Outcome::written, {}};
        const SessionStoreStatus saved = m_store.save(document);
        if (saved.ok())
            result.summaries = m_store.listSummaries();
        else
            result.outcome = saved.error();
        // Let go of before the answer, as a job's write is.
        document = VoxlaneSession();

        lock.lock();
        m_busySessions.removeOne(sessionID);
        report(std::move(result));
        notifyIfIdleLocked();
        notifySessionWaitersLocked();
        m_changed.notify_all();
    }
}

} // namespace voxlane

#include "LiveSessionSaveCoordinator.h"

#include "ClockTimer.h"
#include "SessionStore.h"

#include <QHash>
#include <QObject>
#include <QPointer>

namespace voxlane {

// The coordinator's state and its operations. Everything here runs on the coordinator's thread,
// one call at a time, so the two maps need no lock.
class LiveSessionSaveCoordinator::Worker : public QObject
{
public:
    Worker(SessionStore &store, ErrorHandler errorHandler, const Clock &clock)
        : m_store(store), m_errorHandler(std::move(errorHandler)), m_clock(clock)
    {
    }

    void enqueue(const VoxlaneSession &session)
    {
        const QUuid id = session.id;
        m_pendingReads.remove(id);
        m_pendingSessions.insert(id, session);
        startWait(id);
    }

    void enqueueRead(const QUuid &id, QObject *context, LatestState latest, std::weak_ptr<int> alive)
    {
        m_pendingSessions.remove(id);
        m_pendingReads.insert(id, PendingRead{context, std::move(latest), std::move(alive)});
        startWait(id);
    }

    // Saves a state read for a wait that ended, unless the session was flushed or cancelled since.
    void saveRead(const QUuid &id, quint64 generation, const VoxlaneSession &session)
    {
        if (m_generations.value(id) != generation)
            return;
        if (const SessionStoreStatus saved = m_store.save(session); !saved && m_errorHandler)
            m_errorHandler(id, saved.error().errorDescription());
    }

    void startWait(const QUuid &id)
    {
        if (m_workers.contains(id))
            return; // the waiting worker will save this newer state
        ClockTimer *timer = m_clock.createTimer(this);
        connect(timer, &ClockTimer::timeout, this, [this, id, timer] {
            // A worker that was flushed or cancelled in the meantime does nothing.
            if (m_workers.value(id) == timer)
                runWorker(id);
        });
        m_workers.insert(id, timer);
        timer->start(saveDelay);
    }

    void flush(const QUuid &id)
    {
        m_pendingSessions.remove(id);
        m_pendingReads.remove(id);
        ++m_generations[id]; // a state being read is not saved
        if (ClockTimer *timer = m_workers.take(id))
            stop(timer);
    }

    Result<void, QString> saveNow(const VoxlaneSession &session)
    {
        flush(session.id);
        if (const SessionStoreStatus saved = m_store.save(session); !saved)
            return saved.error().errorDescription();
        return {};
    }

    void cancel()
    {
        for (ClockTimer *timer : std::as_const(m_workers))
            stop(timer);
        m_workers.clear();
        m_pendingSessions.clear();
        m_pendingReads.clear();
        for (auto it = m_generations.begin(); it != m_generations.end(); ++it)
            ++it.value();
    }

private:
    void runWorker(const QUuid &id)
    {
        // Saves until nothing waits for the session; a failed state is reported and dropped.
        while (m_pendingSessions.contains(id)) {
            const VoxlaneSession session = m_pendingSessions.take(id);
            if (const SessionStoreStatus saved = m_store.save(session); !saved && m_errorHandler)
                m_errorHandler(id, saved.error().errorDescription());
        }
        if (ClockTimer *timer = m_workers.take(id))
            stop(timer);
        // A state to be read is read on its owner's thread and comes back to be saved in turn; a
        // hand-over meanwhile starts a new wait.
        if (m_pendingReads.contains(id))
            requestRead(id, m_pendingReads.take(id));
        // A state handed over while this worker saved starts a new wait.
        if (m_pendingSessions.contains(id))
            enqueue(m_pendingSessions.value(id));
    }

    struct PendingRead {
        QPointer<QObject> context;
        LatestState latest;
        std::weak_ptr<int> alive;
    };

    void requestRead(const QUuid &id, PendingRead read)
    {
        if (!read.context)
            return;
        const quint64 generation = m_generations.value(id);
        QMetaObject::invokeMethod(
            read.context.data(),
            [worker = this, id, generation, latest = std::move(read.latest), alive = std::move(read.alive)] {
                // The owner's thread, where the coordinator is destroyed: it is there or gone.
                if (alive.expired())
                    return;
                std::optional<VoxlaneSession> session = latest();
                if (!session)
                    return;
                QMetaObject::invokeMethod(
                    worker, [worker, id, generation, session = std::move(*session)] { worker->saveRead(id, generation, session); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    static void stop(ClockTimer *timer)
    {
        timer->stop();
        timer->deleteLater();
    }

    SessionStore &m_store;
    const ErrorHandler m_errorHandler;
    const Clock &m_clock;
    QHash<QUuid, VoxlaneSession> m_pendingSessions; // the newest state waiting, per session
    QHash<QUuid, PendingRead> m_pendingReads;       // or the newest state to read when the wait ends
    QHash<QUuid, quint64> m_generations;            // steps at each flush and cancel
    QHash<QUuid, ClockTimer *> m_workers;               // the one waiting worker per session
};

LiveSessionSaveCoordinator::LiveSessionSaveCoordinator(SessionStore &store, ErrorHandler errorHandler,
                                                       const Clock &clock)
    : m_worker(new Worker(store, std::move(errorHandler), clock))
{
    m_thread.setObjectName(QStringLiteral("live-saves"));
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

LiveSessionSaveCoordinator::~LiveSessionSaveCoordinator()
{
    // Waiting states are dropped; a save in progress ends first.
    runOnWorker([worker = m_worker] { worker->cancel(); });
    m_thread.quit();
    m_thread.wait();
}

void LiveSessionSaveCoordinator::enqueue(const VoxlaneSession &session)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, session] { worker->enqueue(session); },
                              Qt::QueuedConnection);
}

void LiveSessionSaveCoordinator::enqueue(const QUuid &sessionID, QObject *context, LatestState latest)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, sessionID, context = QPointer<QObject>(context), latest = std::move(latest),
         alive = std::weak_ptr<int>(m_alive)] { worker->enqueueRead(sessionID, context, latest, alive); },
        Qt::QueuedConnection);
}

void LiveSessionSaveCoordinator::flush(const QUuid &sessionID)
{
    runOnWorker([worker = m_worker, sessionID] { worker->flush(sessionID); });
}

void LiveSessionSaveCoordinator::flushLater(const QUuid &sessionID, QObject *context, std::function<void()> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, sessionID, context = QPointer<QObject>(context), done = std::move(done)] {
            worker->flush(sessionID);
            if (context && done)
                QMetaObject::invokeMethod(context.data(), done, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void LiveSessionSaveCoordinator::cancel()
{
    runOnWorker([worker = m_worker] { worker->cancel(); });
}

void LiveSessionSaveCoordinator::saveNow(const VoxlaneSession &session, QObject *context, SaveDone done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, session, context = QPointer<QObject>(context), done = std::move(done)] {
            const Result<void, QString> saved = worker->saveNow(session);
            if (!context || !done)
                return;
            QMetaObject::invokeMethod(
                context.data(), [done, saved] { done(saved); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void LiveSessionSaveCoordinator::runOnWorker(const std::function<void()> &call)
{
    // From the worker's own thread (an error handler that flushes) the call runs at once.
    if (QThread::currentThread() == &m_thread)
        call();
    else
        QMetaObject::invokeMethod(m_worker, call, Qt::BlockingQueuedConnection);
}

} // namespace voxlane

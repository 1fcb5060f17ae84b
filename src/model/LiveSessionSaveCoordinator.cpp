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
        m_pendingSessions.insert(id, session);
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
        if (ClockTimer *timer = m_workers.take(id))
            stop(timer);
    }

    std::optional<QString> saveNow(const VoxlaneSession &session)
    {
        flush(session.id);
        if (const SessionStoreStatus saved = m_store.save(session); !saved)
            return saved.error().errorDescription();
        return std::nullopt;
    }

    void cancel()
    {
        for (ClockTimer *timer : std::as_const(m_workers))
            stop(timer);
        m_workers.clear();
        m_pendingSessions.clear();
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
        // A state handed over while this worker saved starts a new wait.
        if (m_pendingSessions.contains(id))
            enqueue(m_pendingSessions.value(id));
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

void LiveSessionSaveCoordinator::flush(const QUuid &sessionID)
{
    runOnWorker([worker = m_worker, sessionID] { worker->flush(sessionID); });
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
            const std::optional<QString> failure = worker->saveNow(session);
            if (!context || !done)
                return;
            QMetaObject::invokeMethod(
                context.data(), [done, failure] { done(failure); }, Qt::QueuedConnection);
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

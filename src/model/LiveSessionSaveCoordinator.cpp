#include "LiveSessionSaveCoordinator.h"

#include "ClockTimer.h"
#include "SessionStore.h"
#include "TranscriptPersistenceWriter.h"

#include <QMetaObject>

namespace voxlane {

LiveSessionSaveCoordinator::LiveSessionSaveCoordinator(TranscriptPersistenceWriter &writer, SessionStore &store,
                                                       ErrorHandler errorHandler, const Clock &clock)
    : m_writer(writer), m_store(store), m_errorHandler(std::move(errorHandler)), m_clock(clock)
{
}

LiveSessionSaveCoordinator::~LiveSessionSaveCoordinator() = default; // the timers go with m_timers

void LiveSessionSaveCoordinator::enqueue(const VoxlaneSession &session)
{
    Waiting &waiting = m_waiting[session.id];
    waiting.session = session;
    waiting.context.clear();
    waiting.latest = {};
    startWait(session.id, waiting);
}

void LiveSessionSaveCoordinator::enqueue(const QUuid &sessionID, QObject *context, LatestState latest)
{
    Waiting &waiting = m_waiting[sessionID];
    waiting.session.reset();
    waiting.context = context;
    waiting.latest = std::move(latest);
    startWait(sessionID, waiting);
}

void LiveSessionSaveCoordinator::startWait(const QUuid &sessionID, Waiting &waiting)
{
    if (waiting.timer)
        return; // the running wait saves this newer state
    waiting.timer = m_clock.createTimer(&m_timers);
    QObject::connect(waiting.timer, &ClockTimer::timeout, &m_timers, [this, sessionID] { endWait(sessionID); });
    waiting.timer->start(saveDelay);
}

void LiveSessionSaveCoordinator::endWait(const QUuid &sessionID)
{
    const auto found = m_waiting.find(sessionID);
    if (found == m_waiting.end())
        return;
    Waiting waiting = std::move(found.value());
    m_waiting.erase(found);
    waiting.timer->deleteLater();
    std::optional<VoxlaneSession> session = std::move(waiting.session);
    if (!session && waiting.context && waiting.latest)
        session = waiting.latest();
    if (session)
        write(*session, nullptr, {});
}

void LiveSessionSaveCoordinator::flush(const QUuid &sessionID)
{
    const auto found = m_waiting.find(sessionID);
    if (found == m_waiting.end())
        return;
    found->timer->stop();
    found->timer->deleteLater();
    m_waiting.erase(found);
}

void LiveSessionSaveCoordinator::flushLater(const QUuid &sessionID, QObject *context, std::function<void()> done)
{
    flush(sessionID);
    if (context && done)
        QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
}

void LiveSessionSaveCoordinator::cancel()
{
    for (const Waiting &waiting : std::as_const(m_waiting)) {
        waiting.timer->stop();
        waiting.timer->deleteLater();
    }
    m_waiting.clear();
}

void LiveSessionSaveCoordinator::saveNow(const VoxlaneSession &session, QObject *context, SaveDone done)
{
    flush(session.id);
    write(session, context, std::move(done));
}

void LiveSessionSaveCoordinator::write(const VoxlaneSession &session, QPointer<QObject> context, SaveDone done)
{
    // A document of the session still waiting in the writer is older than this state, which was
    // made from the shown session with every edit in it: it is replaced.
    SessionStore *store = &m_store;
    const bool reportsTo = !context.isNull();
    m_writer.saveLater(
        session.id, [store, session](const std::optional<VoxlaneSession> &) { return store->save(session); },
        [errorHandler = m_errorHandler, id = session.id, reportsTo, context,
         done = std::move(done)](const SessionStoreStatus &saved) {
            if (reportsTo) {
                if (context && done)
                    done(saved.ok() ? Result<void, QString>() : Result<void, QString>(saved.error().errorDescription()));
                return;
            }
            if (!saved.ok() && errorHandler)
                errorHandler(id, saved.error().errorDescription());
        });
}

} // namespace voxlane

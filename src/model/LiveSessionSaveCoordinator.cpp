#include "LiveSessionSaveCoordinator.h"

#include "ClockTimer.h"
#include "FreedMemory.h"
#include "SessionStore.h"
#include "TranscriptPersistenceWriter.h"

#include <QMetaObject>

namespace voxlane {

namespace {

// The session without what a live result changes: its utterances and its updatedAt.
VoxlaneSession fieldsOf(const VoxlaneSession &session)
{
    VoxlaneSession fields = session;
    fields.transcripts = {};
    fields.updatedAt = {};
    return fields;
}

std::optional<QUuid> lastIDOf(const VoxlaneSession &session)
{
    return session.transcripts.isEmpty() ? std::nullopt : std::optional<QUuid>(session.transcripts.constLast().id);
}

} // namespace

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
    if (!session && waiting.context && waiting.latest) {
        session = waiting.latest();
        if (session && append(*session, waiting.context, waiting.latest))
            return;
    }
    if (session)
        write(*session, nullptr, {});
}

void LiveSessionSaveCoordinator::remember(const VoxlaneSession &session, bool whole)
{
    Written &written = m_written[session.id];
    if (whole) {
        written.fields = fieldsOf(session);
        written.wholeCount = session.transcripts.size();
        written.wholeAt = m_clock.monotonicNow();
    }
    written.count = session.transcripts.size();
    written.lastID = lastIDOf(session);
}

bool LiveSessionSaveCoordinator::append(const VoxlaneSession &session, QPointer<QObject> context, LatestState reread)
{
    const auto found = m_written.constFind(session.id);
    if (found == m_written.cend())
        return false;
    const Written &written = *found;
    const QList<TranscriptItem> &transcripts = session.transcripts;
    if (transcripts.size() <= written.count)
        return false;
    const std::optional<QUuid> before =
        written.count == 0 ? std::nullopt : std::optional<QUuid>(transcripts.at(written.count - 1).id);
    if (before != written.lastID)
        return false;
    if (fieldsOf(session) != written.fields)
        return false;
    // Folded into the whole document now and then, so that neither the record nor its reading grows
    // beyond a part of the document. The fold reads what is stored (document and record) on the
    // writer's thread: the live list is not held while a long document is written.
    const bool folds = transcripts.size() - written.wholeCount > std::max(minimumFoldItems, written.wholeCount / 4)
                       || m_clock.monotonicNow() - written.wholeAt >= foldInterval;

    const QList<TranscriptItem> items = transcripts.mid(written.count);
    remember(session, folds);
    SessionStore *store = &m_store;
    auto refused = std::make_shared<bool>(false);
    QPointer<QObject> self(&m_timers);
    m_writer.saveLater(
        session.id,
        [store, id = session.id, owner = session.ownerAccountID, before, items, updatedAt = session.updatedAt,
         refused, folds](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            // A document waiting in the writer is older than the live state, which a whole save
            // writes in its place.
            if (waiting) {
                *refused = true;
                return storeSuccess();
            }
            const SessionStoreResult<bool> appended = store->appendTranscripts(id, owner, before, items, updatedAt);
            giveBackFreedMemory();
            if (!appended)
                return appended.error();
            *refused = !appended.value();
            if (*refused || !folds)
                return storeSuccess();
            // A fold that fails leaves the appended utterances in the record: the state is then
            // written whole instead.
            const SessionStoreResult<VoxlaneSession> stored = store->loadSession(id);
            *refused = !stored || !store->save(stored.value()).ok();
            giveBackFreedMemory();
            return storeSuccess();
        },
        [this, self, id = session.id, refused, context, reread = std::move(reread)](const SessionStoreStatus &saved) {
            if (!self)
                return;
            if (saved.ok() && !*refused)
                return;
            m_written.remove(id);
            if (!saved.ok()) {
                if (m_errorHandler)
                    m_errorHandler(id, saved.error().errorDescription());
                return;
            }
            // A newer state waiting is written whole at the end of its wait; else the state now.
            if (m_waiting.contains(id) || !context || !reread)
                return;
            if (const std::optional<VoxlaneSession> session = reread())
                write(*session, nullptr, {});
        });
    return true;
}

void LiveSessionSaveCoordinator::flush(const QUuid &sessionID)
{
    m_written.remove(sessionID); // the caller's save comes next: the following state is written whole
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
    m_written.clear();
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
    remember(session, true);
    QPointer<QObject> self(&m_timers);
    m_writer.saveLater(
        session.id,
        [store, session](const std::optional<VoxlaneSession> &) {
            const SessionStoreStatus saved = store->save(session);
            giveBackFreedMemory();
            return saved;
        },
        [this, self, errorHandler = m_errorHandler, id = session.id, reportsTo, context,
         done = std::move(done)](const SessionStoreStatus &saved) {
            if (self && !saved.ok())
                m_written.remove(id); // the next state is written whole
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

#pragma once

#include "Clock.h"
#include "Result.h"
#include "VoxlaneSession.h"

#include <QString>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class SessionStore;

// Saves live sessions in the background while their recognition runs. The view model hands over
// the newest state of a session after every change; a state waits 750 ms (counted from the hand-over
// that started the wait, not restarted by later ones) and is then saved through the store, so a
// burst of changes costs one write of the latest state. Each session has its own wait; sessions
// do not hold each other up.
//
// The coordinator is one worker on its own thread ("live-saves"): enqueue, flush, cancel
// and the saves run there one at a time. A failed save is reported to the error handler (on that
// thread; hand it on with a queued call) and dropped: the next hand-over saves a newer state.
//
// Threads: any thread may call the three operations. enqueue returns at once. flush and cancel
// return once they have taken effect, which may mean waiting for a save in progress; after they
// return no saved state of theirs is written any more. The store and the clock must outlive the
// coordinator; destroying it drops every waiting state without saving it.
class LiveSessionSaveCoordinator
{
public:
    using ErrorHandler = std::function<void(const QUuid &sessionID, const QString &message)>;

    static constexpr std::chrono::milliseconds saveDelay{750};

    LiveSessionSaveCoordinator(SessionStore &store, ErrorHandler errorHandler, const Clock &clock = Clock::system());
    ~LiveSessionSaveCoordinator();
    LiveSessionSaveCoordinator(const LiveSessionSaveCoordinator &) = delete;
    LiveSessionSaveCoordinator &operator=(const LiveSessionSaveCoordinator &) = delete;

    // Remembers the session as its newest state and makes sure it is saved 750 ms after the
    // hand-over that started its wait.
    void enqueue(const VoxlaneSession &session);

    // The same, the state being read when the wait ends instead of handed over now: `latest` runs
    // then on the thread of `context` (the thread that owns the coordinator; dropped when
    // `context` is gone) and returns the state to save, or none to save nothing. No copy of the
    // session waits, so a list the caller grows in place is not copied for each change while a
    // copy of it would wait. Either kind of hand-over replaces a waiting one of the other kind.
    using LatestState = std::function<std::optional<VoxlaneSession>()>;
    void enqueue(const QUuid &sessionID, QObject *context, LatestState latest);

    // Drops the session's waiting state without saving it (the caller saves the final state
    // itself afterwards).
    void flush(const QUuid &sessionID);

    // flush() without waiting: returns at once; `done` runs on the thread of `context` once the
    // waiting state has been dropped (and a save in progress has ended), and is dropped when
    // `context` is gone by then.
    void flushLater(const QUuid &sessionID, QObject *context, std::function<void()> done);

    // Drops every waiting state without saving any.
    void cancel();

    // Drops the session's waiting state and saves this one at once, in turn with the other saves;
    // returns at once. `done` gets the outcome (the failure's text when the save failed) on the
    // thread of `context`, and is dropped when `context` is gone by then.
    using SaveDone = std::function<void(const Result<void, QString> &saved)>;
    void saveNow(const VoxlaneSession &session, QObject *context, SaveDone done);

private:
    class Worker;

    // Runs the call on the worker thread and waits for it to finish.
    void runOnWorker(const std::function<void()> &call);

    QThread m_thread;
    Worker *m_worker; // lives on m_thread; deleted when it ends
    // Held while the coordinator lives: a state read on the owner's thread goes to the worker only
    // while it is there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace voxlane

#pragma once

#include "Clock.h"
#include "VoxlaneSession.h"

#include <QString>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <functional>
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

    // Drops the session's waiting state without saving it (the caller saves the final state
    // itself afterwards).
    void flush(const QUuid &sessionID);

    // Drops every waiting state without saving any.
    void cancel();

    // Drops the session's waiting state and saves this one at once, in turn with the other saves;
    // returns at once. `done` gets the failure's text (none after a successful save) on the thread
    // of `context`, and is dropped when `context` is gone by then.
    using SaveDone = std::function<void(const std::optional<QString> &failure)>;
    void saveNow(const VoxlaneSession &session, QObject *context, SaveDone done);

private:
    class Worker;

    // Runs the call on the worker thread and waits for it to finish.
    void runOnWorker(const std::function<void()> &call);

    QThread m_thread;
    Worker *m_worker; // lives on m_thread; deleted when it ends
};

} // namespace voxlane

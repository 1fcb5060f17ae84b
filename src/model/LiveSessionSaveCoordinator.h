#pragma once

#include "Clock.h"
#include "Result.h"
#include "VoxlaneSession.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace voxlane {

class ClockTimer;
class SessionStore;
class TranscriptPersistenceWriter;

// Coalesces the saves of live sessions while their recognition runs. The view model hands over
// the newest state of a session after every change; a state waits 750 ms (counted from the
// hand-over that started the wait, not restarted by later ones) and is then handed to the edit
// writer, the store's one writer, so a burst of changes costs one write of the latest state. Each
// session has its own wait; sessions do not hold each other up.
//
// A state read when its wait ends (the second kind of hand-over) that differs from the state the
// coordinator let go last only by utterances added at the end of its list and its updatedAt is
// saved as an append of those utterances (SessionStore::appendTranscripts), not as a whole
// document: a long session's live results cost what they add. The whole document is written at
// the first save, whenever anything else changed (a recording's new segment, the run's state), and
// once the appended utterances reach a quarter of those in the document (at least 256) or five
// minutes have passed since it was last written: then, after the append, the writer reads the
// stored document with its record and writes it whole, which folds the appended ones into it
// (the live list is not held while a long document is written). An append or fold the store
// cannot make (its files were written by someone else meanwhile) is followed by a whole save of
// the state read anew.
//
// The coordinator writes nothing itself: every state it lets go is written by the edit writer in
// the order it was handed over there, after the saves handed over before it (an edit of the same
// session still waiting there is replaced: the live state was made from it). A failed save is
// reported to the error handler and dropped: the next hand-over saves a newer state.
//
// Threads: the coordinator lives on its owner's thread (the main thread); every operation is
// called there and returns at once. The writer, the store and the clock must outlive it;
// destroying it drops every waiting state without saving it.
class LiveSessionSaveCoordinator
{
public:
    using ErrorHandler = std::function<void(const QUuid &sessionID, const QString &message)>;

    static constexpr std::chrono::milliseconds saveDelay{750};

    LiveSessionSaveCoordinator(TranscriptPersistenceWriter &writer, SessionStore &store, ErrorHandler errorHandler,
                               const Clock &clock = Clock::system());
    ~LiveSessionSaveCoordinator();
    LiveSessionSaveCoordinator(const LiveSessionSaveCoordinator &) = delete;
    LiveSessionSaveCoordinator &operator=(const LiveSessionSaveCoordinator &) = delete;

    // Remembers the session as its newest state and makes sure it is saved 750 ms after the
    // hand-over that started its wait.
    void enqueue(const VoxlaneSession &session);

    // The same, the state being read when the wait ends instead of handed over now: `latest` runs
    // then (dropped when `context` is gone) and returns the state to save, or none to save
    // nothing. No copy of the session waits, so a list the caller grows in place is not copied for
    // each change while a copy of it would wait. Either kind of hand-over replaces a waiting one of
    // the other kind.
    using LatestState = std::function<std::optional<VoxlaneSession>()>;
    void enqueue(const QUuid &sessionID, QObject *context, LatestState latest);

    // Drops the session's waiting state without saving it (the caller saves the final state
    // itself afterwards, through the writer, so after any state let go before).
    void flush(const QUuid &sessionID);

    // flush(), then `done` on the next turn of the event loop (dropped when `context` is gone).
    void flushLater(const QUuid &sessionID, QObject *context, std::function<void()> done);

    // Drops every waiting state without saving any.
    void cancel();

    // Drops the session's waiting state and hands this one to the writer at once, in turn with
    // the other saves. `done` gets the outcome (the failure's text when the save failed) once it
    // is on disk, and is dropped when `context` is gone by then.
    using SaveDone = std::function<void(const Result<void, QString> &saved)>;
    void saveNow(const VoxlaneSession &session, QObject *context, SaveDone done);

    // Whole documents are written at least this often while utterances are appended.
    static constexpr std::chrono::minutes foldInterval{5};
    static constexpr qsizetype minimumFoldItems = 256;

private:
    // What the coordinator let go last of a session: the state without its utterances (and its
    // updatedAt), how many utterances it had and the last one's id; how many the last whole
    // document had and when it was let go.
    struct Written {
        VoxlaneSession fields;
        qsizetype count = 0;
        std::optional<QUuid> lastID;
        qsizetype wholeCount = 0;
        Clock::TimePoint wholeAt;
    };

    struct Waiting {
        std::optional<VoxlaneSession> session; // the newest state handed over
        QPointer<QObject> context;             // or the way to read it when the wait ends
        LatestState latest;
        ClockTimer *timer = nullptr;
    };

    void startWait(const QUuid &sessionID, Waiting &waiting);
    void endWait(const QUuid &sessionID);
    void write(const VoxlaneSession &session, QPointer<QObject> context, SaveDone done);
    // Saves what the state adds to the one written last as an append; false when it is not only
    // that (the caller writes it whole). `reread` gives the state anew should the store refuse.
    bool append(const VoxlaneSession &session, QPointer<QObject> context, LatestState reread);
    void remember(const VoxlaneSession &session, bool whole);

    TranscriptPersistenceWriter &m_writer;
    SessionStore &m_store;
    const ErrorHandler m_errorHandler;
    const Clock &m_clock;
    QObject m_timers; // parent of the waits' timers
    QHash<QUuid, Waiting> m_waiting;
    QHash<QUuid, Written> m_written;
};

} // namespace voxlane

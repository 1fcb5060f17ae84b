#pragma once

#include "WorkerThreadTask.h"

#include "model/AudioRecording.h"
#include "model/SessionStoreError.h"
#include "model/VoxlaneSession.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace voxlane {

class CreditCompletionJournal;
class MainViewModel;
class SessionStore;

// Where the settlement of an interrupted live run is journalled: the journal, the server it is
// for and the account signed in. Taken on the main thread; the journal may be written from any.
struct SettlementJournal {
    CreditCompletionJournal *journal = nullptr;
    QString server;
    std::optional<QString> signedInAccountID;
};

// What an abnormal end of the program (a crash, a kill, a power cut) leaves behind, taken up at
// the next start:
//
// - the recordings of the sessions that were recording are finished on a worker thread
//   ("rec-recovery", see RecordingRecovery), which touches only audio files; each session that
//   gained segments is then read, updated and written on the edit writer's thread, in turn with
//   the session's writes, with the run that was still going closed as when the session is
//   opened; the view model shows the result;
// - a live run that held a usage reservation when the program ended is settled once, through the
//   settlement journal, with the billable time its stored results give (as a stop computes it),
//   at the moment its session is closed (closeInterruptedState): the journal entry is on disk
//   before the closed run is, so that the run's state on disk says whether it is settled.
//
// A session the store does not open yet (its account is not signed in: the launch's sign-in
// restore may answer after the worker) keeps its recovered recordings here, and they are written
// when an account is activated; the files themselves are finished already.
class InterruptedRunRecovery : public QObject
{
public:
    // Starts the recovery for the store's sessions; the object is a child of the view model, and
    // its worker is stopped and joined when it goes. Only files written before this call are
    // touched: the program's own runs write later ones.
    // Sessions are updated only once the launch's account is settled (see applyWaiting).
    static InterruptedRunRecovery *start(MainViewModel &model, SessionStore &store);

    // Updates the sessions whose recordings were recovered while the launch was still activating
    // its account (MainViewModel::isOpeningStoreAtLaunch): before that, a session cannot be read
    // as its account's; and, once an account is active, those that waited for their account.
    void applyWaiting();

    // Journals the settlement of every live run of the session that still holds its reservation
    // (running when the program ended): complete, with the speech of the run's results, under the
    // session's owner (or the signed-in account). The run keeps its billable time. Runs whose
    // settlement cannot be journalled are logged and left as they are.
    static void settleInterruptedLiveRuns(VoxlaneSession &session, const SettlementJournal &journal);

    // Closes the session's work still marked as running (its live runs settled first) and writes
    // it: the session as written, or the store's error. Any thread (the edit writer's).
    static SessionStoreResult<VoxlaneSession> closeInterruptedState(VoxlaneSession session, SessionStore &store,
                                                                    const SettlementJournal &journal);

    ~InterruptedRunRecovery() override;

private:
    InterruptedRunRecovery(MainViewModel &model, SessionStore &store);
    void apply(const QUuid &sessionID, const QList<AudioRecording> &recordings);
    // What the edit writer's part of apply() brought, shown on the main thread.
    struct Applied;
    void showApplied(const QUuid &sessionID, const QList<AudioRecording> &recordings, const Applied &applied);

    MainViewModel &m_model;
    SessionStore &m_store;
    QHash<QUuid, QList<AudioRecording>> m_waitingForAccount; // main thread
    std::unique_ptr<WorkerThreadTask> m_worker;
    QList<std::pair<QUuid, QList<AudioRecording>>> m_waiting; // recovered before the account was settled
};

} // namespace voxlane

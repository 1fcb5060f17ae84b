#pragma once

#include "LiveRecognitionContext.h"

#include "model/InputConfiguration.h"
#include "model/VoxlaneSession.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <utility>

namespace voxlane {

class ACPRecognitionClient;
class AudioCaptureSession;
class BoundedACPAudioSender;
class Clock;
class ClockTimer;
class LiveWorkspace;
class SessionStore;
class UsageBalance;
class UsageSettlement;

// Live recognition of sessions: the runs (one LiveRecognitionContext per session, from the run's
// set-up until its stopped session is saved or its failed start closed), the starts not yet
// registered as runs, what the captures deliver, the capture-health watchdog of every run, the stop
// of a run in its fixed order and the save of the stopped session, and the closing of a failed
// start. It reaches the window through LiveWorkspace, settles the runs' usage time through
// UsageSettlement and hands the shown session's remaining time back to UsageBalance.
//
// Files: LiveRecognition.cpp (the runs and starts), +CaptureHealth (the watchdog, captured chunks),
// +Stop (stopping runs, the program's end), +Finish (saving a stopped run), +Closing (rolling back a
// failed start).
//
// Main thread only. The services and the workspace must outlive it.
class LiveRecognition : public QObject
{
    Q_OBJECT

public:
    struct Services {
        SessionStore &store;
        const Clock &clock;
        UsageSettlement &usage;
        UsageBalance &balance;
    };
    LiveRecognition(Services services, LiveWorkspace &workspace, QObject *parent = nullptr);
    ~LiveRecognition() override;

    // ---- the runs (LiveRecognition.cpp) ---------------------------------------------------------
    // Every change of the runs and of the starts emits runsChanged.
    // The session's run, or null.
    std::shared_ptr<LiveRecognitionContext> run(const QUuid &sessionID) const { return m_runs.value(sessionID); }
    const QHash<QUuid, std::shared_ptr<LiveRecognitionContext>> &runs() const { return m_runs; }
    bool hasRuns() const { return !m_runs.isEmpty(); }
    // Registered now and not replaced since: work that waited goes on only with its very run.
    bool isCurrentRun(const std::shared_ptr<LiveRecognitionContext> &context) const
    {
        return context && m_runs.value(context->sessionID) == context;
    }
    // Registers a new run; refused (false) when the session already has one.
    bool registerRun(std::shared_ptr<LiveRecognitionContext> context);
    // The run is over (saved after its stop, or its failed start closed); nothing when the
    // session's run is another one.
    void forgetRun(const std::shared_ptr<LiveRecognitionContext> &context);
    // The inputs capturing in the session's run, and those whose recognition failed.
    std::pair<QSet<QUuid>, QSet<QUuid>> inputStatus(const QUuid &sessionID) const;

    // Starts asked for and not yet registered as runs.
    const QSet<QUuid> &startingSessionIDs() const { return m_startingSessionIDs; }
    bool isStarting(const QUuid &sessionID) const { return m_startingSessionIDs.contains(sessionID); }
    void markStarting(const QUuid &sessionID);
    void endStarting(const QUuid &sessionID);
    // The program ends: no start is waited for any more.
    void endAllStarts();
    // A run or a start of the session.
    bool isSessionLive(const QUuid &sessionID) const
    {
        return m_runs.contains(sessionID) || m_startingSessionIDs.contains(sessionID);
    }

    // ---- capture health (+CaptureHealth) --------------------------------------------------------
    // Starts the run's watchdog (its captureHealthTask, replacing an earlier one): every 2 s, an
    // input without real audio for 4 s is restarted once, and stopped with the whole run when it
    // stalls again before it has earned the restart back or when its restart fails. An
    // application input counts only when its capture reports trouble.
    void watchCaptureHealth(const std::shared_ptr<LiveRecognitionContext> &context);
    // A chunk of an input of the session's run, on the main thread: the watchdog's bookkeeping
    // (real audio only) and the input's waveform.
    void handleCaptureChunk(const QByteArray &pcm16kMono, const InputConfiguration &input, const QUuid &sessionID,
                            bool isSyntheticSilence);

    // ---- stopping runs (+Stop) --------------------------------------------------------------------
    // Starts the stop of the session's run and returns at once (the stop task is the run's
    // finishTask; a repeated stop does nothing): captures one after the other, recorders, then
    // senders and clients together, then the save. While no run is registered yet, cancels its
    // start instead.
    void stop(const QUuid &sessionID);
    // Stops the run for a reason the user must be able to read afterwards: once the stop has
    // finished (and its own status texts have passed), the reason stays as the session's error
    // banner, and `status` (when given) goes back on the status line.
    void stopForReason(const QUuid &sessionID, const QString &reason, const std::optional<QString> &status);
    // The program ends (the starts have ended): every running run is marked stopping, its captures
    // stopped and its recorders finished, one run after the other, then the senders and clients of
    // all of them end together and each session is saved; stops already under way are awaited.
    void stopAllForTermination(std::function<void()> done);

    // ---- saving a stopped run (+Finish) -----------------------------------------------------------
    // Stopped sessions whose final save failed, kept (and tried again every 30 s) until a save
    // succeeds.
    const QHash<QUuid, VoxlaneSession> &unsavedStoppedSessions() const { return m_unsavedStoppedSessions; }
    bool hasUnsavedStoppedSessions() const { return !m_unsavedStoppedSessions.isEmpty(); }

    // ---- closing a failed start (+Closing) --------------------------------------------------------
    // Rolls back a registered run whose start failed while nobody asked to stop it: captures and
    // silence stopped, recorders discarded with every file of the run, the run's recordings, items
    // and record removed, senders and clients ended, the reservation cancelled with 0 ms, the run
    // forgotten and the rolled-back session written. Nothing without a run.
    void close(const QUuid &sessionID, std::function<void()> done);

signals:
    void runsChanged();

private:
    // The stop's steps (+Stop).
    // Waits for the handed-over start task, stops the captures one after the other, finishes the
    // recorders, ends senders and clients together, then saves the session (finishRun).
    void finishRunContext(std::shared_ptr<LiveRecognitionContext> context, TaskHandle startTask, const QUuid &sessionID,
                          std::function<void()> done);
    // Takes the figures of every recorder of the run once all have finished in the background
    // (finishRecordersInBackground) into the run's session; a failure becomes an error banner on
    // the selected session.
    void finishRecorders(LiveRecognitionContext &context);
    // A run's senders and the clients to end directly (those without a sender), taken out of the
    // run; `owners` keeps every client alive until the senders have ended theirs.
    struct Transports {
        QList<std::shared_ptr<BoundedACPAudioSender>> senders;
        QList<std::shared_ptr<ACPRecognitionClient>> clients;
        QList<std::shared_ptr<ACPRecognitionClient>> owners;
    };
    static Transports takeTransports(LiveRecognitionContext &context);
    // Ends every sender (which drains, then ends its client) and every client at once; `done`
    // runs when all have closed (within the transports' own time limits).
    void finishClientsInParallel(Transports transports, std::function<void()> done);
    // Ends the senders and clients of several runs at once and saves each session as soon as its
    // transports have ended, one session at a time. Captures and recorders must be done.
    void finishRecognitionClients(const QList<std::shared_ptr<LiveRecognitionContext>> &contexts,
                                  std::function<void()> done);
    // Stops the captures one after the other, each on its control queue; failures are ignored.
    void stopCapturesInTurn(QList<std::shared_ptr<AudioCaptureSession>> captures, std::function<void()> done);

    // The last step of every stop (+Finish): the session gets its duration, ready state, sorted
    // items and the completed run with its billable time, is saved at once through the save
    // coordinator, its usage settled, the run forgotten and the window brought up to date. A
    // failed save leaves an error banner on the session and keeps its state for further attempts.
    void finishRun(const QUuid &sessionID, std::function<void()> done);
    void saveStoppedSessionAgain();

    // The failed start's roll-back of the run's files and session (+Closing).
    void rollBackRun(const std::shared_ptr<LiveRecognitionContext> &context);

    struct CaptureHealthTick;
    void scheduleCaptureHealthTick(const std::shared_ptr<CaptureHealthTick> &tick);
    void runCaptureHealthTick(const std::shared_ptr<CaptureHealthTick> &tick);
    void restartStalledInputs(const std::shared_ptr<CaptureHealthTick> &tick);
    // Stops the run for inputs that stopped delivering audio, waits for the stop and reports it
    // with a banner naming the inputs. Nothing when the run is no longer current or stopping.
    void stopForStalledInput(const std::shared_ptr<LiveRecognitionContext> &context, const QStringList &inputLabels,
                             const std::optional<QString> &recoveryError, std::function<void()> done);

    Services m_services;
    const Clock &m_clock;
    LiveWorkspace &m_workspace;
    QHash<QUuid, std::shared_ptr<LiveRecognitionContext>> m_runs;
    QSet<QUuid> m_startingSessionIDs;
    QHash<QUuid, VoxlaneSession> m_unsavedStoppedSessions; // final saves that failed, by session
    QPointer<ClockTimer> m_unsavedStoppedSessionTimer;
};

} // namespace voxlane

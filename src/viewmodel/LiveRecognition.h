#pragma once

#include "LiveRecognitionContext.h"
#include "ViewModelError.h"

#include "audio/AudioCaptureSession.h"
#include "model/InputConfiguration.h"
#include "model/Result.h"
#include "model/VoxlaneSession.h"
#include "recognition/ACPRecognitionHandlers.h"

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
class AudioTrackRecorder;
class BoundedACPAudioSender;
class Clock;
class ClockTimer;
class LiveWorkspace;
class SessionStore;
class Translation;
class UsageAccount;
class UsageBalance;
class UsageSettlement;
class UserDictionaryStore;
class WordDictionaries;
struct ACPVocabularyApplicationState;
struct AudioRecordingSegment;

// Why a run's set-up (or its start as a whole) ended without a running recognition: cancelled
// (the task, or a stop), or failed with the text to show.
struct LiveRunSetUpError {
    bool isCancellation = false;
    QString description;
};
using LiveRunSetUpDone = std::function<void(const std::optional<LiveRunSetUpError> &)>;

// What a live start fixed when it was asked for: later edits of the session, the inputs or the
// dictionary selection do not reach the run being started.
struct LiveStartRequest {
    VoxlaneSession session;
    QList<InputConfiguration> inputs;       // every configured input
    QList<InputConfiguration> usableInputs; // those that can capture now
    QStringList dictionaryAccountIDs;       // sorted
    QHash<QString, QString> dictionaryHashes;
};

// Live recognition of sessions: the start of a run (its reservation beside the set-up of its
// inputs, then the supervision that starts the clients), the runs (one LiveRecognitionContext per
// session, from the run's set-up until its stopped session is saved or its failed start closed),
// the starts not yet registered as runs, the results and events of the runs' clients, what the
// captures deliver, the capture-health watchdog of every run, the stop of a run in its fixed order
// and the save of the stopped session, and the closing of a failed start. It reaches the window
// through LiveWorkspace, reserves and settles the runs' usage time through UsageSettlement, asks
// the account (UsageAccount) for tokens, the word dictionaries for the vocabulary and translation
// for the real-time translation of new utterances, and hands the shown session's remaining time
// back to UsageBalance.
//
// Files: LiveRecognition.cpp (the runs and starts), +Start (the start task), +SetUp (a run's
// inputs set up), +Recordings (finished segments, silent recordings), +Supervision (the clients
// started, fresh keys), +Results (final and interim results), +Events (client errors,
// interruptions, vocabulary states, backlog, captured chunks), +CaptureHealth (the watchdog,
// captured chunks on the main thread), +Stop (stopping runs, the program's end), +Finish (saving a
// stopped run), +Closing (rolling back a failed start); LiveCapture.cpp (what runs off the main
// thread or needs no room).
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
        UsageAccount &account;
        WordDictionaries &dictionaries;
        UserDictionaryStore &userDictionary;
        Translation &translation;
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

    // Starts asked for and not yet registered as runs. A start's task (when given) is kept by the
    // window until it ends, and let go of by endStarting when given again.
    const QSet<QUuid> &startingSessionIDs() const { return m_startingSessionIDs; }
    bool isStarting(const QUuid &sessionID) const { return m_startingSessionIDs.contains(sessionID); }
    void markStarting(const QUuid &sessionID, const TaskHandle &task = {});
    void endStarting(const QUuid &sessionID, const TaskHandle &task = {});
    // The program ends: no start is waited for any more.
    void endAllStarts();
    // A run or a start of the session.
    bool isSessionLive(const QUuid &sessionID) const
    {
        return m_runs.contains(sessionID) || m_startingSessionIDs.contains(sessionID);
    }

    // ---- the start (+Start, +SetUp, +Supervision) -------------------------------------------------
    // Starts a live run of the request's session: marks the session starting and launches the
    // start task on the next turn of the event loop. The usage reservation with its key is asked
    // for beside the run's set-up (setUpRun), then the supervision starts the clients. Every end of
    // the task (running, cancelled by a stop, failed) leaves the runs, the texts and the banners
    // consistent: a failed start is closed (rolled back) and reported.
    void start(LiveStartRequest request);
    // The body of a start: records the run in the session (built on the newest document of it:
    // the one shown, else the one waiting in the edit writer, else the request's), registers its
    // context, saves it, makes the run's recording folder on the store's owner and sets up each
    // usable input in start order (echo canceller, recording files, client and sender not
    // started, capture and recorder), then a silent recorder (made on the store's owner) for every
    // configured input that did not start. `done` runs on the main thread; after a failure the run
    // may stay registered for the start task to close. Done without error at once when the
    // session already has a run.
    void setUpRun(const LiveStartRequest &request, const QUuid &runID, TaskHandle task, LiveRunSetUpDone done);
    // True when the first input is set up before the second: the echo-cancellation reference
    // application first, then inputs with an echo canceller, then the others.
    static bool isSetUpBefore(const InputConfiguration &a, const InputConfiguration &b,
                              const std::optional<InputConfiguration> &referenceInput,
                              const QSet<QUuid> &echoCancellerInputIDs);
    // Where an input captures from, among the sources the window last read; a missing or vanished
    // source gives its ViewModelError.
    Result<CaptureSource, ViewModelError> captureSource(const InputConfiguration &input) const;

    // ---- results and events of a run's clients (+Results, +Events) -------------------------------
    // The handlers the set-up installs in an input's client. They may be called on any thread;
    // each posts its event to the main thread, where events of another run are dropped.
    ACPRecognitionHandlers makeRecognitionHandlers(const QUuid &sessionID, const QUuid &runID,
                                                   const InputConfiguration &input);
    // A final result: its utterances (Japanese split into sentences) appended to the run's
    // session, saved, listed and shown, and handed to real-time translation.
    void handleFinalResult(const ACPRecognition &result, const InputConfiguration &input, RecognitionLanguage language,
                           const QUuid &sessionID);
    // An input's interim text in the run's session (and on screen when shown).
    void handleInterimText(const QString &text, const InputConfiguration &input, const QUuid &sessionID);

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

    // The start task (+Start).
    struct Start;
    void runStart(const std::shared_ptr<Start> &start);
    void continueStart(const std::shared_ptr<Start> &start);
    void failStart(const std::shared_ptr<Start> &start, const LiveRunSetUpError &error);
    void reportStartOutcome(const QUuid &sessionID, const LiveRunSetUpError &error);
    void endStart(const std::shared_ptr<Start> &start);
    // The reservation on disk as soon as it is granted, while the set-up may still be going.
    void storeReservation(const QUuid &sessionID, const QUuid &runID, const std::optional<QString> &reservationID);

    // A run's inputs set up (+SetUp).
    struct SetUp;
    void makeRunFolder(const std::shared_ptr<SetUp> &setUp);
    void setUpNextInput(const std::shared_ptr<SetUp> &setUp);
    void finishInputStart(const std::shared_ptr<SetUp> &setUp, const InputConfiguration &input, const QUuid &recordingID,
                          const std::shared_ptr<AudioCaptureSession> &capture,
                          const Result<std::shared_ptr<AudioTrackRecorder>, QString> &started);
    void failInput(const std::shared_ptr<SetUp> &setUp, const InputConfiguration &input, const QString &error);
    void finishSetUp(const std::shared_ptr<SetUp> &setUp);
    void startSilentInputs(const std::shared_ptr<SetUp> &setUp, const QList<InputConfiguration> &silentInputs,
                           const QList<QUuid> &recordingIDs,
                           const QList<Result<std::shared_ptr<AudioTrackRecorder>, QString>> &made);
    void showSetUpRun(const std::shared_ptr<SetUp> &setUp);
    void endSetUp(const std::shared_ptr<SetUp> &setUp, const std::optional<LiveRunSetUpError> &error);

    // The run's recordings while it goes on (+Recordings).
    std::function<void(const AudioRecordingSegment &)> makeSegmentFinalizedHandler(const QUuid &sessionID,
                                                                               const QUuid &recordingID);
    // A finished segment of a live recording: written into the run's session, which is saved.
    void recordFinalizedSegment(const AudioRecordingSegment &segment, const QUuid &sessionID, const QUuid &recordingID);
    TaskHandle startSilentRecording(std::shared_ptr<AudioTrackRecorder> recorder, const QByteArray &silentChunk,
                                    const QUuid &sessionID, const QUuid &runID, const InputConfiguration &input);

    // The supervision of a set-up run (+Supervision): binds the reservation to the run, loads the
    // vocabulary, starts every client at once and, when all have started, saves the session,
    // starts the heartbeat and the watchdog and shows the running state. `done` gets the failure
    // (a cancellation when the run was stopped, replaced or the start task cancelled meanwhile).
    void supervise(const QUuid &sessionID, const QString &apiKey, const std::optional<QString> &reservationID,
                   TaskHandle startTask, LiveRunSetUpDone done);
    struct ClientStart {
        std::shared_ptr<ACPRecognitionClient> client;
        qint64 timelineOffsetMilliseconds = 0;
        RecognitionLanguage language = RecognitionLanguage::japanese;
    };
    // Starts the clients together (Japanese ones with the profile words), each with a provider of
    // fresh keys for the same reservation; `done` gets the failure of the start that failed first.
    void startClients(const QList<ClientStart> &entries, const QString &apiKey, const QString &profileWords,
                      qint64 vocabularyRevision, const QUuid &sessionID, const QUuid &runID,
                      const std::optional<QString> &reservationID,
                      std::function<void(const std::optional<ACPFailure> &)> done);
    // A new instant key for the reservation; a cancellation unless the run is still the session's
    // current, unstopped one, before and after the request.
    void provideRecoveryKey(const QUuid &sessionID, const QUuid &runID, const QString &reservationID,
                            RecoveryKeyReply reply);
    void publishSupervisedRun(const std::shared_ptr<LiveRecognitionContext> &context, LiveRunSetUpDone done);
    void showSupervisedRun(const std::shared_ptr<LiveRecognitionContext> &context, LiveRunSetUpDone done);

    // Events of a run's inputs (+Events).
    void installClientEventHandlers(ACPRecognitionHandlers &handlers, const QUuid &sessionID, const QUuid &runID,
                                    const InputConfiguration &input);
    // The sender's overflow handler of a run (any thread; posts to the main thread).
    AudioOverflowHandler makeSendBacklogHandler(const QUuid &sessionID, const QUuid &runID);
    // The capture callback of an input: on the capture's thread it records the chunk through the
    // sink and hands it to the sender, then posts it to the main thread.
    AudioCaptureSession::Callback makeCaptureChunkHandler(std::shared_ptr<NativeRecordingSink> sink,
                                                          std::shared_ptr<BoundedACPAudioSender> sender,
                                                          const QUuid &sessionID, const QUuid &runID,
                                                          const InputConfiguration &input);
    void handleClientError(const QString &message, const QUuid &sessionID);
    void handleConnectionInterrupted(const QString &message, const InputConfiguration &input, const QUuid &sessionID,
                                     const QUuid &runID);
    void handleVocabularyState(const ACPVocabularyApplicationState &state, const InputConfiguration &input,
                               const QUuid &sessionID);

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

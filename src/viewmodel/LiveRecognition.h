#pragma once

#include "LiveRecognitionContext.h"

#include "model/InputConfiguration.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <memory>
#include <utility>

namespace voxlane {

class Clock;
class LiveWorkspace;

// Live recognition of sessions: the runs (one LiveRecognitionContext per session, from the run's
// set-up until its stopped session is saved or its failed start closed), the starts not yet
// registered as runs, what the captures deliver and the capture-health watchdog of every run. It
// reaches the window through LiveWorkspace.
//
// Files: LiveRecognition.cpp (the runs and starts), +CaptureHealth (the watchdog, captured chunks).
//
// Main thread only. The clock and the workspace must outlive it.
class LiveRecognition : public QObject
{
    Q_OBJECT

public:
    LiveRecognition(const Clock &clock, LiveWorkspace &workspace, QObject *parent = nullptr);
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

signals:
    void runsChanged();

private:
    struct CaptureHealthTick;
    void scheduleCaptureHealthTick(const std::shared_ptr<CaptureHealthTick> &tick);
    void runCaptureHealthTick(const std::shared_ptr<CaptureHealthTick> &tick);
    void restartStalledInputs(const std::shared_ptr<CaptureHealthTick> &tick);
    // Stops the run for inputs that stopped delivering audio, waits for the stop and reports it
    // with a banner naming the inputs. Nothing when the run is no longer current or stopping.
    void stopForStalledInput(const std::shared_ptr<LiveRecognitionContext> &context, const QStringList &inputLabels,
                             const std::optional<QString> &recoveryError, std::function<void()> done);

    const Clock &m_clock;
    LiveWorkspace &m_workspace;
    QHash<QUuid, std::shared_ptr<LiveRecognitionContext>> m_runs;
    QSet<QUuid> m_startingSessionIDs;
};

} // namespace voxlane

// The capture-health watchdog of a live run: every 2 s it looks for inputs that stopped delivering
// real audio, restarts such an input once, and stops the whole run when an input stalls again
// before it has earned its restart back or when the restart fails. And the captured chunks that
// feed it (and the inputs' waveforms) on the main thread.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"

#include "model/Clock.h"
#include "model/ClockTimer.h"

#include "audio/AudioCaptureSession.h"
#include "audio/EchoCancellationProcessor.h"
#include "audio/SerialQueue.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {
namespace {

// The wait between one tick's end and the next, so a stall shows up some 4 to 6 s after the last
// chunk: with audio last at 0.5 s and ticks at 2, 4 and 6 s, the tick at 4 s sees 3.5 s and
// passes, the one at 6 s sees 5.5 s.
constexpr std::chrono::seconds kCaptureHealthTick{2};
constexpr qint64 kStallMilliseconds = 4'000;
constexpr std::int64_t kConversionFailureLimit = 2; // more than this many in a row is trouble
constexpr qsizetype kLiveWaveformLength = 160;       // 16 s at one level per 100 ms

} // namespace

// One watchdog: its task, its timer and the work of the tick under way.
struct LiveRecognition::CaptureHealthTick {
    // Weak, so that a sleeping watchdog does not keep a finished run alive.
    std::weak_ptr<LiveRecognitionContext> context;
    TaskHandle task;
    QPointer<ClockTimer> timer;
    // While true, the cancel handler leaves the tick alone; the step that comes back from the work
    // must end it or schedule the next one.
    bool isWorking = false; // a tick's restarts or stop are under way

    // The tick under way.
    QList<QPair<QUuid, std::shared_ptr<AudioCaptureSession>>> stalled;
    // Inputs that had no restart left or whose restart failed. They are collected until `stalled`
    // is empty, so that the run is stopped once with all their labels.
    QList<QUuid> toStop;
    // Stays empty when inputs are stopped only because their restart was already used; of several
    // failures the last one is reported.
    std::optional<QString> lastRestartError;

    // Deleting the timer also drops its connection, whose lambda holds the tick. It is deleted
    // later, not at once, because this can run inside the timer's own timeout.
    void end()
    {
        if (timer)
            timer->deleteLater();
        timer = nullptr;
        task->finish();
    }
};

void LiveRecognition::watchCaptureHealth(const std::shared_ptr<LiveRecognitionContext> &context)
{
    // The field is emptied before the cancel, so nothing that the cancel sets off finds the old
    // task there.
    if (const TaskHandle earlier = std::exchange(context->captureHealthTask, nullptr))
        earlier->cancel();
    auto tick = std::make_shared<CaptureHealthTick>();
    tick->context = context;
    tick->task = makeTask();
    tick->timer = m_clock.createTimer(this);
    // Single shot: the next wait starts only after a tick's restarts are through, so ticks never
    // overlap.
    tick->timer->setSingleShot(true);
    // This capture is what keeps the tick alive between ticks; the cancel handler holds it weakly,
    // since the tick itself owns the task.
    connect(tick->timer, &ClockTimer::timeout, this, [this, tick] { runCaptureHealthTick(tick); });
    // A cancel while the watchdog sleeps ends it at once; during a restart or a stop, the tick
    // ends it when that work comes back.
    tick->task->setCancelHandler([weak = std::weak_ptr<CaptureHealthTick>(tick)] {
        if (const auto tick = weak.lock(); tick && !tick->isWorking)
            tick->end();
    });
    context->captureHealthTask = tick->task;
    scheduleCaptureHealthTick(tick);
}

void LiveRecognition::scheduleCaptureHealthTick(const std::shared_ptr<CaptureHealthTick> &tick)
{
    // Cleared before the check below, which picks up a cancel that the handler passed over while
    // work was under way.
    tick->isWorking = false;
    if (tick->task->isCancelled() || !tick->timer) {
        tick->end();
        return;
    }
    tick->timer->start(kCaptureHealthTick);
}

void LiveRecognition::runCaptureHealthTick(const std::shared_ptr<CaptureHealthTick> &tick)
{
    const auto context = tick->context.lock();
    // The context is null once the run is gone, so the isCurrentRun test has to stand before the
    // read of isStopping.
    if (tick->task->isCancelled() || !isCurrentRun(context) || context->isStopping) {
        tick->end();
        return;
    }
    const QDateTime now = m_clock.now();
    tick->stalled.clear();
    tick->toStop.clear();
    tick->lastRestartError.reset();
    for (auto it = context->captures.cbegin(); it != context->captures.cend(); ++it) {
        const QUuid &inputID = it.key();
        const auto input = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                        [&](const InputConfiguration &candidate) { return candidate.id == inputID; });
        if (input == context->inputs.cend())
            continue;
        // An input that has delivered nothing yet is measured from the run's start.
        const QDateTime lastAudio = context->lastCaptureChunkAt.value(inputID, context->startedAt);
        if (lastAudio.msecsTo(now) < kStallMilliseconds)
            continue;
        if (input->kind == InputKind::application) {
            // A silent application delivers nothing; only trouble its capture reports counts.
            const CaptureHealthState health = it.value()->healthState();
            // Both are needed: a capture that should be running, and a reported fault. Two failed
            // conversions in a row are still tolerated, the third counts.
            if (!health.expectedToBeRunning
                || !(health.configurationChangedAfterAudioStarted
                     || health.consecutiveConversionFailures > kConversionFailureLimit))
                continue;
        }
        tick->stalled.append({inputID, it.value()});
    }
    if (tick->stalled.isEmpty()) {
        scheduleCaptureHealthTick(tick);
        return;
    }
    tick->isWorking = true;
    restartStalledInputs(tick);
}

// Works through `stalled` one input at a time, calling itself again after each. If A has used its
// restart and B restarts well, the run is still stopped at the end, on account of A.
void LiveRecognition::restartStalledInputs(const std::shared_ptr<CaptureHealthTick> &tick)
{
    const auto context = tick->context.lock();
    if (!context) {
        tick->end();
        return;
    }
    if (tick->stalled.isEmpty()) {
        if (tick->toStop.isEmpty()) {
            scheduleCaptureHealthTick(tick);
            return;
        }
        QStringList labels;
        for (const QUuid &inputID : std::as_const(tick->toStop)) {
            for (const InputConfiguration &input : std::as_const(context->inputs)) {
                if (input.id == inputID) {
                    labels.append(input.label);
                    break;
                }
            }
        }
        // No further tick is scheduled on this path; the watchdog ends when the stop has been
        // reported.
        stopForStalledInput(context, labels, tick->lastRestartError, [tick] { tick->end(); });
        return;
    }

    const auto [inputID, capture] = tick->stalled.takeFirst();
    CaptureRecoveryAllowance &allowance = context->captureRecoveryAllowances[inputID];
    // The restart was used and audio has not yet earned it back (noteAudio in handleCaptureChunk),
    // so a second one is not tried.
    if (allowance.attempted) {
        tick->toStop.append(inputID);
        restartStalledInputs(tick);
        return;
    }
    allowance.noteRecoveryAttempt();
    QPointer<LiveRecognition> self(this);
    // The restart runs on the capture's control queue, off this thread. The lambda shares
    // ownership of the capture, so it outlives a run that clears its captures meanwhile.
    capture->controlQueue().post([self, tick, inputID, capture] {
        const Result<void, AudioCaptureError> restarted = capture->restartDeviceInput();
        const std::optional<QString> error = restarted ? std::nullopt : std::optional(restarted.error().description());
        QMetaObject::invokeMethod(
            self.data(),
            [self, tick, inputID, error] {
                if (!self)
                    return;
                const auto context = tick->context.lock();
                if (error) {
                    tick->toStop.append(inputID);
                    tick->lastRestartError = error;
                } else {
                    // The run may have been stopped or replaced while the restart ran, so this is
                    // asked again before the context is touched.
                    if (tick->task->isCancelled() || !self->isCurrentRun(context) || context->isStopping) {
                        tick->end();
                        return;
                    }
                    // The restarted input gets a fresh 4 s before it can count as stalled again.
                    context->captureRecoveryAllowances[inputID].noteRecoveryAttempt();
                    // Without this the old time would stand, and the next tick, 2 s on, would find
                    // the input stalled with its restart used and stop the run.
                    context->lastCaptureChunkAt.insert(inputID, self->m_clock.now());
                }
                self->restartStalledInputs(tick);
            },
            Qt::QueuedConnection);
    });
}

// `done` is called on every path, also when nothing is left to stop, because the watchdog's task
// finishes through it.
void LiveRecognition::stopForStalledInput(const std::shared_ptr<LiveRecognitionContext> &context,
                                        const QStringList &inputLabels, const std::optional<QString> &recoveryError,
                                        std::function<void()> done)
{
    if (!isCurrentRun(context) || context->isStopping) {
        if (done)
            done();
        return;
    }
    // Title and ID are copied before stop(), as the report may run long after it.
    const QString title = context->session.title;
    // The general wording stays when no label was found; labels A and B give 「A」、「B」.
    QString names = QStringLiteral("音声入力");
    if (!inputLabels.isEmpty()) {
        QStringList quoted;
        for (const QString &label : inputLabels)
            quoted.append(QStringLiteral("「") + label + QStringLiteral("」"));
        names = quoted.join(QStringLiteral("、"));
    }
    const QString detail = recoveryError ? QStringLiteral("（") + *recoveryError + QStringLiteral("）") : QString();
    const QUuid sessionID = context->sessionID;
    stop(sessionID);

    QPointer<LiveRecognition> self(this);
    auto report = [self, sessionID, title, names, detail, done = std::move(done)] {
        if (self) {
            self->m_workspace.showErrorBanner(QStringLiteral("「") + title + QStringLiteral("」: ") + names
                                     + QStringLiteral("から音声を受信できなくなったため停止しました。"
                                                      "それまでの認識結果と録音は保存されています。")
                                     + detail,
                                 sessionID);
            self->m_workspace.showRecognitionStatusText(QStringLiteral("入力元を確認して、もう一度音声認識を開始してください"));
            self->m_workspace.showStatus(QStringLiteral("音声入力が停止しました"), ApplicationStatusKind::action);
        }
        if (done)
            done();
    };
    // Looked at after stop(): the banner says that results and recordings are saved, so it waits
    // for the finishing work if there is any.
    if (context->finishTask)
        context->finishTask->whenFinished(std::move(report));
    else
        report();
}

void LiveRecognition::handleCaptureChunk(const QByteArray &pcm16kMono, const InputConfiguration &input,
                                         const QUuid &sessionID, bool isSyntheticSilence)
{
    const auto context = m_runs.value(sessionID);
    if (!context)
        return;
    // Filled-in silence still feeds the waveform but is no sign of life; if it counted, a dead
    // input would never look stalled.
    if (!isSyntheticSilence) {
        context->lastCaptureChunkAt.insert(input.id, m_clock.now());
        context->captureRecoveryAllowances[input.id].noteAudio(systemUptimeSeconds());
    }
    const std::vector<double> levels =
        context->waveformSamplers[input.id].append(QByteArrayView(pcm16kMono.constData(), pcm16kMono.size()));
    // A chunk too short to complete a level changes nothing on screen.
    if (levels.empty())
        return;
    QList<double> &waveform = context->waveforms[input.id];
    waveform.append(QList<double>(levels.begin(), levels.end()));
    // Drops the oldest levels: 158 held and 5 added make 163, so the first 3 go.
    if (waveform.size() > kLiveWaveformLength)
        waveform.remove(0, waveform.size() - kLiveWaveformLength);
    m_workspace.showInputLevels(sessionID, input.id, waveform);
}

} // namespace voxlane

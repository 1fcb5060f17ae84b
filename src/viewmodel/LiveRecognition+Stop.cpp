// Stopping live runs: the stop of a run in its fixed order (captures, recorders, then senders and
// clients together, then the save), the stop for a reason the user reads afterwards, the stop of
// every run at the program's end, and the shutdown steps that the closing of a failed start
// reuses.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"
#include "UsageSettlement.h"

#include "LiveRecorderFinish.h"

#include "audio/AudioCaptureSession.h"
#include "audio/AudioTrackRecorder.h"
#include "audio/SerialQueue.h"
#include "recognition/ACPRecognitionClient.h"
#include "recognition/BoundedACPAudioSender.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

namespace voxlane {
namespace {

// The steps of a stop, one line each, so that the order can be followed in the log.
Q_LOGGING_CATEGORY(lcLiveStop, "jp.fernhill-studios.voxlane.live-stop", QtWarningMsg)

} // namespace

void LiveRecognition::stop(const QUuid &sessionIDArgument)
{
    // A copy: the argument may be the ID held by a context that goes during the stop.
    const QUuid sessionID = sessionIDArgument;
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    const bool isActive = shown && shown->id == sessionID;
    const TaskHandle startTask = m_workspace.startTask(sessionID);

    if (const auto context = m_runs.value(sessionID)) {
        if (context->isStopping)
            return;
        context->isStopping = true;
        if (const TaskHandle watchdog = std::exchange(context->captureHealthTask, nullptr))
            watchdog->cancel();
        // The start task stays registered; it removes itself when it has ended.
        if (startTask)
            startTask->cancel();
        m_workspace.showStatus(QStringLiteral("音声認識を停止しています"), ApplicationStatusKind::processing);
        if (isActive)
            m_workspace.showRecognitionStatusText(QStringLiteral("最後の認識結果を受信中…"));

        TaskHandle finishTask = makeTask();
        context->finishTask = finishTask;
        QPointer<LiveRecognition> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, context, startTask, sessionID, finishTask] {
                if (!self)
                    return;
                self->finishRunContext(context, startTask, sessionID, [finishTask] { finishTask->finish(); });
            },
            Qt::QueuedConnection);
        return;
    }

    if (m_startingSessionIDs.contains(sessionID)) {
        // The cancelled start removes its entry, gives back what it obtained and sets the texts.
        if (startTask)
            startTask->cancel();
        m_workspace.showStatus(QStringLiteral("音声認識の開始を取り消しています"), ApplicationStatusKind::processing);
        if (isActive)
            m_workspace.showRecognitionStatusText(QStringLiteral("安全に停止しています…"));
        // The start is being cancelled: the control shows it.
        emit runsChanged();
    }
}

void LiveRecognition::finishRunContext(std::shared_ptr<LiveRecognitionContext> context, TaskHandle startTask,
                                       const QUuid &sessionID, std::function<void()> done)
{
    QPointer<LiveRecognition> self(this);
    auto afterStart = [self, context, sessionID, done = std::move(done)]() mutable {
        if (!self)
            return;
        QList<std::shared_ptr<AudioCaptureSession>> captures = context->captures.values();
        self->stopCapturesInTurn(std::move(captures), [self, context, sessionID, done = std::move(done)]() mutable {
            if (!self)
                return;
            context->captures.clear();
            qCInfo(lcLiveStop) << "captures stopped";
            finishRecordersInBackground(*context, [self, context, sessionID, done = std::move(done)]() mutable {
                if (!self)
                    return;
                // Every recorder has finished: their figures are collected without waiting.
                self->finishRecorders(*context);
                qCInfo(lcLiveStop) << "recorders finished";
                self->finishClientsInParallel(takeTransports(*context),
                                              [self, sessionID, done = std::move(done)]() mutable {
                                                  if (!self)
                                                      return;
                                                  qCInfo(lcLiveStop) << "senders and clients ended";
                                                  self->finishRun(sessionID, std::move(done));
                                              });
            });
        });
    };
    // The start task sees the stopping context and leaves it to this task.
    if (startTask)
        startTask->whenFinished(std::move(afterStart));
    else
        afterStart();
}

void LiveRecognition::stopCapturesInTurn(QList<std::shared_ptr<AudioCaptureSession>> captures, std::function<void()> done)
{
    if (captures.isEmpty()) {
        done();
        return;
    }
    const std::shared_ptr<AudioCaptureSession> capture = captures.takeFirst();
    QPointer<LiveRecognition> self(this);
    capture->controlQueue().post([self, capture, captures = std::move(captures), done = std::move(done)]() mutable {
        capture->stop(); // never fails
        QMetaObject::invokeMethod(
            self.data(),
            [self, captures = std::move(captures), done = std::move(done)]() mutable {
                if (self)
                    self->stopCapturesInTurn(std::move(captures), std::move(done));
            },
            Qt::QueuedConnection);
    });
}

void LiveRecognition::finishRecorders(LiveRecognitionContext &context)
{
    for (const TaskHandle &task : std::as_const(context.silentRecordingTasks))
        task->cancel();
    context.silentRecordingTasks.clear();

    VoxlaneSession session = context.session;
    for (const auto &recorder : std::as_const(context.recorders)) {
        const AudioResult<AudioTrackRecordingResult> finished = recorder->finish();
        if (!finished.ok()) {
            const QString description = finished.error().description();
            if (!description.trimmed().isEmpty())
                m_workspace.showErrorBannerOnSelectedSession(description);
            continue;
        }
        const QUuid recordingID = recorder->recordingID();
        const auto recording = std::find_if(session.recordings.begin(), session.recordings.end(),
                                            [&](const AudioRecording &candidate) { return candidate.id == recordingID; });
        if (recording == session.recordings.end())
            continue;
        recording->durationMilliseconds = finished.value().durationMilliseconds;
        recording->waveformSampleCount = finished.value().waveformSampleCount;
        recording->segments = finished.value().segments;
    }
    context.session = session;
    context.recorders.clear();
}

LiveRecognition::Transports LiveRecognition::takeTransports(LiveRecognitionContext &context)
{
    Transports transports;
    transports.senders = context.audioSenders.values();
    for (auto it = context.clients.cbegin(); it != context.clients.cend(); ++it) {
        // A sender ends its own client, so every client is ended exactly once.
        if (!context.audioSenders.contains(it.key()))
            transports.clients.append(it.value());
        transports.owners.append(it.value());
    }
    context.audioSenders.clear();
    context.clients.clear();
    return transports;
}

void LiveRecognition::finishClientsInParallel(Transports transports, std::function<void()> done)
{
    struct Join {
        int remaining = 0;
        Transports transports;
        std::function<void()> done;
    };
    auto join = std::make_shared<Join>();
    join->remaining = int(transports.senders.size() + transports.clients.size());
    if (join->remaining == 0) {
        done();
        return;
    }
    join->transports = std::move(transports);
    join->done = std::move(done);
    QPointer<LiveRecognition> self(this);
    const auto ended = [join, self] {
        if (--join->remaining > 0)
            return;
        // Released after the completion has returned: it is called from inside the transport.
        auto released = std::make_shared<Transports>(std::move(join->transports));
        QMetaObject::invokeMethod(
            self ? static_cast<QObject *>(self.data()) : QCoreApplication::instance(), [released] {}, Qt::QueuedConnection);
        if (auto next = std::exchange(join->done, {}))
            next();
    };
    // Copies of the lists: the join gives its own away when the last one ends.
    const auto senders = join->transports.senders;
    const auto clients = join->transports.clients;
    for (const auto &sender : senders)
        sender->finish(ended);
    for (const auto &client : clients)
        client->finish(ended);
}

void LiveRecognition::finishRecognitionClients(const QList<std::shared_ptr<LiveRecognitionContext>> &contexts,
                                               std::function<void()> done)
{
    struct Saves {
        int running = 0;         // transports still ending
        QList<QUuid> ended;      // sessions whose transports ended, in that order, not yet saved
        bool isSaving = false;
        std::function<void()> done;
    };
    auto saves = std::make_shared<Saves>();
    saves->running = int(contexts.size());
    saves->done = std::move(done);
    if (contexts.isEmpty()) {
        saves->done();
        return;
    }
    QPointer<LiveRecognition> self(this);
    // Saves one ended session after the other; the last save ends the whole operation.
    auto next = std::make_shared<std::function<void()>>();
    *next = [self, saves, weakNext = std::weak_ptr<std::function<void()>>(next)] {
        if (!self || saves->isSaving)
            return;
        if (saves->ended.isEmpty()) {
            if (saves->running == 0)
                if (auto finished = std::exchange(saves->done, {}))
                    finished();
            return;
        }
        saves->isSaving = true;
        const QUuid sessionID = saves->ended.takeFirst();
        // Holds the loop until this save has ended (the loop holds itself only weakly).
        self->finishRun(sessionID, [saves, again = weakNext.lock()] {
            saves->isSaving = false;
            if (again)
                (*again)();
        });
    };
    for (const auto &context : contexts) {
        const QUuid sessionID = context->sessionID;
        finishClientsInParallel(takeTransports(*context), [saves, next, sessionID] {
            --saves->running;
            saves->ended.append(sessionID);
            (*next)();
        });
    }
}

void LiveRecognition::stopForReason(const QUuid &sessionID, const QString &reason,
                                    const std::optional<QString> &status)
{
    const auto context = m_runs.value(sessionID);
    stop(sessionID);
    QPointer<LiveRecognition> self(this);
    auto report = [self, sessionID, reason, status] {
        if (!self)
            return;
        self->m_workspace.showErrorBanner(reason, sessionID);
        if (status)
            self->m_workspace.showStatus(*status, ApplicationStatusKind::action);
    };
    if (context && context->finishTask)
        context->finishTask->whenFinished(std::move(report));
    else
        report();
}

void LiveRecognition::stopAllForTermination(std::function<void()> done)
{
    QList<TaskHandle> finishing;
    QList<std::shared_ptr<LiveRecognitionContext>> running;
    for (const auto &context : std::as_const(m_runs)) {
        if (!context->isStopping)
            running.append(context);
        else if (context->finishTask)
            finishing.append(context->finishTask);
    }
    // Stops already under way are awaited once every run has been saved.
    auto awaitStops = [finishing, done = std::move(done)]() mutable {
        auto remaining = std::make_shared<qsizetype>(finishing.size() + 1);
        auto ended = std::make_shared<std::function<void()>>(std::move(done));
        const auto one = [remaining, ended] {
            if (--*remaining == 0 && *ended)
                (*ended)();
        };
        for (const TaskHandle &task : std::as_const(finishing))
            task->whenFinished(one);
        one();
    };
    // Every running session is marked stopping, its captures stopped and its recorders finished,
    // one session after the other, before any sender or client is ended.
    QPointer<LiveRecognition> self(this);
    auto prepared = std::make_shared<std::function<void(qsizetype)>>();
    *prepared = [self, running, awaitStops = std::move(awaitStops),
                 weakPrepared = std::weak_ptr<std::function<void(qsizetype)>>(prepared)](qsizetype index) mutable {
        if (!self)
            return;
        if (index < running.size()) {
            const auto &context = running[index];
            context->isStopping = true;
            if (const TaskHandle watchdog = std::exchange(context->captureHealthTask, nullptr))
                watchdog->cancel();
            self->m_services.usage.stopLiveHeartbeat(*context);
            self->stopCapturesInTurn(context->captures.values(), [self, context, index, again = weakPrepared.lock()] {
                if (!self || !again)
                    return;
                context->captures.clear();
                finishRecordersInBackground(*context, [self, context, index, again] {
                    if (!self)
                        return;
                    // Every recorder has finished: no waiting here.
                    self->finishRecorders(*context);
                    (*again)(index + 1);
                });
            });
            return;
        }
        self->finishRecognitionClients(running, std::move(awaitStops));
    };
    (*prepared)(0);
}

} // namespace voxlane

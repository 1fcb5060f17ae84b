// Exporting a live session's recordings as M4A files. The export runs on a worker thread of its
// own ("audio-export") on copies taken when it starts; its progress and its end come back by queued
// calls and are applied here, on the main thread.

#include "MediaImportExport.h"

#include "InputDefaults.h"
#include "WorkerThreadTask.h"

#include "model/Clock.h"
#include "model/LiveTimeline.h"
#include "model/SessionStore.h"

#include <QLoggingCategory>

#include <atomic>

namespace voxlane {

Q_LOGGING_CATEGORY(lcViewModelAudioExport, "jp.fernhill-studios.voxlane.audio-export")

// One export. The worker shares only `progress` with the main thread. The worker is the last
// member, so releasing the run waits for its thread.
struct MediaImportExport::LiveAudioExportRun
{
    struct Progress
    {
        std::atomic<double> latest{0};
        std::atomic<bool> isPosted{false};
    };

    quint64 id = 0;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    std::unique_ptr<WorkerThreadTask> worker;
};

void MediaImportExport::exportSessionAudio(LiveAudioExportMode mode, const QString &destination)
{
    if (!m_workspace.isSignedIn()) {
        m_workspace.showErrorBanner(
            QStringLiteral("書き出しにはログインが必要です。無料アカウントを作成するかログインしてください。"));
        return;
    }
    if (m_isLiveAudioExporting || m_workspace.isRecognitionRunning())
        return;
    if (!m_workspace.playedSession() || m_workspace.playedSession()->sessionType != VoxlaneSessionType::live)
        return;

    // Everything the export reads is copied now: switching sessions, editing or recording while it
    // runs changes nothing of it.
    const VoxlaneSession session = *m_workspace.playedSession();
    SessionAudioExportRequest request;
    request.mode = mode;
    request.destination = destination;
    request.sessionTitle = session.title;
    request.audioOwnerSessionID = m_workspace.recordingOwnerSessionID(session);
    request.inputs = normalizedInputConfigurations(session.inputs);
    for (const LiveTimelineRun &run : liveTimelineRuns(session))
        request.runs.append({run.durationMilliseconds, run.recordings});

    m_isLiveAudioExporting = true;
    m_liveAudioExportProgress = 0.0;
    emit liveAudioExportChanged();
    m_workspace.showStatus(QStringLiteral("音声を書き出しています"), ApplicationStatusKind::processing);

    auto run = std::make_shared<LiveAudioExportRun>();
    run->id = ++m_lastWorkerRunID;
    m_liveAudioExportTask = run;
    MediaImportExport *room = this; // outlives the worker: releasing the run joins its thread
    const quint64 runID = run->id;
    SessionStore *store = &m_services.store;
    std::shared_ptr<LiveAudioExportRun::Progress> progress = run->progress;
    run->worker = std::make_unique<WorkerThreadTask>(
        QStringLiteral("audio-export"), [room, runID, store, progress, request](std::stop_token stop) {
            auto report = [room, runID, progress](double fraction) {
                progress->latest.store(fraction);
                if (!progress->isPosted.exchange(true))
                    QMetaObject::invokeMethod(room, [room, runID] { room->publishLiveAudioExportProgress(runID); },
                                              Qt::QueuedConnection);
            };
            auto outcome = SessionAudioExporter().exportSessionAudio(request, *store, report, stop);
            QMetaObject::invokeMethod(
                room,
                [room, runID, outcome = std::move(outcome)] { room->finishLiveAudioExport(runID, outcome); },
                Qt::QueuedConnection);
        });
}

void MediaImportExport::publishLiveAudioExportProgress(quint64 runID)
{
    if (!m_liveAudioExportTask || m_liveAudioExportTask->id != runID)
        return;
    m_liveAudioExportTask->progress->isPosted.store(false);
    const double fraction = m_liveAudioExportTask->progress->latest.load();
    if (m_liveAudioExportProgress != fraction) {
        m_liveAudioExportProgress = fraction;
        emit liveAudioExportChanged();
    }
}

void MediaImportExport::finishLiveAudioExport(quint64 runID, const Result<QStringList, LiveAudioExportError> &outcome)
{
    if (!m_liveAudioExportTask || m_liveAudioExportTask->id != runID)
        return;
    m_liveAudioExportTask.reset(); // joins the worker, which is ending
    if (!outcome.ok()) {
        qCInfo(lcViewModelAudioExport) << "audio export failed:" << outcome.error().description();
        m_workspace.showErrorBanner(outcome.error().description());
        m_workspace.showStatus(QStringLiteral("音声を書き出せませんでした"), ApplicationStatusKind::action);
    } else {
        m_workspace.showStatus(QStringLiteral("音声を書き出しました"), ApplicationStatusKind::result);
    }
    m_isLiveAudioExporting = false;
    m_liveAudioExportProgress.reset();
    emit liveAudioExportChanged();
}

} // namespace voxlane

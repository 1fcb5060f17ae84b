// Importing a media file into a media session: the import runs on a worker thread of its own
// ("media-import"); its progress and its outcome come back by queued calls and are applied here, on
// the main thread.

#include "MediaImportExport.h"

#include "Playback.h"
#include "WorkerThreadTask.h"

#include "model/Clock.h"
#include "model/SessionRevisions.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>

namespace voxlane {

Q_LOGGING_CATEGORY(lcViewModelMediaImport, "jp.fernhill-studios.voxlane.media-import")

// One import. The worker shares only `progress` with the main thread; everything else is read and
// written on the main thread. The worker is the last member, so releasing the run stops the import
// and waits for its thread before anything else of the run goes.
struct MediaImportExport::MediaImportRun
{
    struct Progress
    {
        std::atomic<double> latest{0};
        std::atomic<bool> isPosted{false}; // a report is on its way to the main thread
    };

    quint64 id = 0;
    VoxlaneSession session;
    quint64 authenticationGeneration = 0;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    std::unique_ptr<WorkerThreadTask> worker;
};

MediaImportExport::MediaImportExport(Services services, MediaWorkspace &workspace, Playback &playback, QObject *parent)
    : QObject(parent), m_services(services), m_workspace(workspace), m_playback(playback)
{
}

MediaImportExport::~MediaImportExport() = default;

void MediaImportExport::startMediaImport(const QUrl &fileURL, const VoxlaneSession &session, const QUuid &inputID)
{
    const quint64 generation = m_workspace.accountGeneration();
    if (m_mediaImportTask) {
        // The cancelled import winds down on its own thread; its outcome is dropped.
        m_mediaImportTask->worker->requestStop();
        m_cancelledMediaImports.append(std::move(m_mediaImportTask));
    }
    m_playback.forgetRememberedPositions({session.id});
    m_mediaImportProgress = 0.0;
    emit mediaImportProgressChanged();
    m_workspace.showRecognitionStatus(QStringLiteral("音声を準備しています…"));
    m_workspace.showStatus(QStringLiteral("ファイルを取り込んでいます"), ApplicationStatusKind::processing);

    auto run = std::make_shared<MediaImportRun>();
    run->id = ++m_lastWorkerRunID;
    run->session = session;
    run->authenticationGeneration = generation;
    m_mediaImportTask = run;

    MediaImportExport *room = this; // outlives the worker: releasing the run joins its thread
    const quint64 runID = run->id;
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.toString();
    SessionStore *store = &m_services.store;
    const QUuid sessionID = session.id;
    const QDateTime startedAt = session.createdAt;
    std::shared_ptr<MediaImportRun::Progress> progress = run->progress;
    run->worker = std::make_unique<WorkerThreadTask>(
        QStringLiteral("media-import"),
        [room, runID, path, store, sessionID, inputID, startedAt, progress](std::stop_token stop) {
            // Reports are coalesced: the main thread reads the latest fraction when it gets to it.
            auto report = [room, runID, progress](double fraction) {
                progress->latest.store(fraction);
                if (!progress->isPosted.exchange(true))
                    QMetaObject::invokeMethod(room, [room, runID] { room->publishMediaImportProgress(runID); },
                                              Qt::QueuedConnection);
            };
            auto outcome = MediaImportService().importMedia(path, *store, sessionID, inputID, startedAt, report, stop);
            QMetaObject::invokeMethod(
                room, [room, runID, outcome = std::move(outcome)] { room->finishMediaImport(runID, outcome); },
                Qt::QueuedConnection);
        });
}

void MediaImportExport::cancelMediaImport()
{
    if (!m_mediaImportProgress)
        return;
    m_workspace.showRecognitionStatus(QStringLiteral("ファイル取り込みを中止しています…"));
    m_workspace.showStatus(QStringLiteral("ファイル取り込みを中止しています"), ApplicationStatusKind::processing);
    if (m_mediaImportTask)
        m_mediaImportTask->worker->requestStop();
}

void MediaImportExport::abandonMediaImport()
{
    // The account changes: the import stops without a report, and its progress goes at once.
    if (m_mediaImportTask)
        m_mediaImportTask->worker->requestStop();
    if (m_mediaImportProgress) {
        m_mediaImportProgress.reset();
        emit mediaImportProgressChanged();
    }
}

void MediaImportExport::publishMediaImportProgress(quint64 runID)
{
    const std::shared_ptr<MediaImportRun> run = m_mediaImportTask;
    if (!run || run->id != runID)
        return;
    run->progress->isPosted.store(false);
    // The service's closing 1.0 is not shown: the end of the import clears the progress instead.
    const double fraction = std::min(run->progress->latest.load(), 0.99);
    // Nothing of an import reaches the screen once the account changed or its session is gone; the
    // decoding stops too.
    if (m_workspace.accountGeneration() != run->authenticationGeneration || !m_services.store.isAccessible(run->session)) {
        run->worker->requestStop();
        return;
    }
    if (m_mediaImportProgress != fraction) {
        m_mediaImportProgress = fraction;
        emit mediaImportProgressChanged();
    }
}

void MediaImportExport::endMediaImportRun(quint64 runID)
{
    // Releasing a run joins its thread, which has already posted its outcome and is ending.
    m_cancelledMediaImports.removeIf([runID](const std::shared_ptr<MediaImportRun> &run) { return run->id == runID; });
    if (m_mediaImportTask && m_mediaImportTask->id == runID) {
        m_mediaImportTask.reset();
        if (m_mediaImportProgress) {
            m_mediaImportProgress.reset();
            emit mediaImportProgressChanged();
        }
    }
}

void MediaImportExport::finishMediaImport(quint64 runID, const Result<MediaImportResult, MediaImportError> &outcome)
{
    if (!m_mediaImportTask || m_mediaImportTask->id != runID) {
        // An import replaced by a newer one: its end changes nothing.
        endMediaImportRun(runID);
        return;
    }
    const std::shared_ptr<MediaImportRun> run = m_mediaImportTask;
    const VoxlaneSession imported = run->session;
    SessionStore *store = &m_services.store;

    const auto fail = [this, run, runID, store, imported](const QString &failure, bool cancelled) {
        qCInfo(lcViewModelMediaImport) << "import into" << imported.id << "ended:" << failure;
        // The import is over whatever comes below: session commands must not stay disabled.
        endMediaImportRun(runID);
        if (m_workspace.accountGeneration() != run->authenticationGeneration || !store->isAccessible(imported))
            return; // the account changed or the session is gone: nothing of it reaches the screen
        if (m_workspace.playedSession() && m_workspace.playedSession()->id == imported.id) {
            VoxlaneSession session = *m_workspace.playedSession();
            session.state = VoxlaneSessionState::failed;
            session.updatedAt = m_services.clock.now();
            // A second failure adds nothing the user can act on.
            m_workspace.storeOwner().saveLater(
                session.id, [store, session](const std::optional<VoxlaneSession> &) { return store->save(session); },
                [](const SessionStoreStatus &) {});
            m_workspace.showChangedSession(session);
            m_workspace.showSessionRow(session);
        }
        if (cancelled) {
            m_workspace.showRecognitionStatus(QStringLiteral("別のファイルを選択して再試行できます"));
            m_workspace.showStatus(QStringLiteral("ファイルの取り込みを中止しました"), ApplicationStatusKind::action);
            return;
        }
        m_workspace.showRecognitionStatus(QStringLiteral("別のファイルを選択してください"));
        m_workspace.showStatus(QStringLiteral("ファイルの取り込みに失敗しました"), ApplicationStatusKind::action);
        m_workspace.showSessionErrorBanner(failure, imported.id);
    };

    const auto *result = (outcome.ok() ? &outcome.value() : nullptr);
    if (!result) {
        const MediaImportError &error = outcome.error();
        fail(error.description(), error.isCancellation());
        return;
    }
    if (!m_workspace.playedSession() || m_workspace.playedSession()->id != imported.id) {
        // Another session is shown now: what the import wrote stays in the session's folder.
        endMediaImportRun(runID);
        return;
    }
    const auto finishImport = [source = result->source, recording = result->recording,
                               now = m_services.clock.now()](VoxlaneSession &document) {
        document.mediaSource = source;
        document.recordings = {recording};
        document.durationMilliseconds = recording.durationMilliseconds;
        document.updatedAt = std::max(document.updatedAt, now);
        document.state = VoxlaneSessionState::ready;
    };
    VoxlaneSession written = *m_workspace.playedSession();
    finishImport(written);
    // On the edit writer's thread, in turn with its writes: the shown document already holds every
    // edit, and an edit save still waiting must not write over the imported recording afterwards.
    // An edit handed over after the write but before the window's copy has the recording is made
    // from the older document: the writer puts the recording on top of it. The import ends once
    // the session is on disk (session commands stay disabled until then).
    SessionRevisions *revisions = &SessionRevisions::of(m_workspace.storeOwner());
    auto revision = std::make_shared<quint64>(0);
    QPointer<MediaImportExport> self(this);
    m_workspace.storeOwner().saveLater(
        written.id,
        [store, written, finishImport, revisions, revision](const std::optional<VoxlaneSession> &) {
            const SessionStoreStatus saved = store->save(written);
            if (saved.ok())
                *revision = revisions->recordChange(written.id, finishImport);
            return saved;
        },
        [self, fail, runID, written, finishImport, revisions, revision,
         waveform = result->waveform](const SessionStoreStatus &saved) {
            if (!self)
                return;
            // The shown copy has the recording from here on, or holds none of the session.
            const auto marked = qScopeGuard([&] { revisions->markShown(written.id, *revision); });
            VoxlaneSession session = written;
            if (self->m_workspace.playedSession() && self->m_workspace.playedSession()->id == written.id) {
                session = *self->m_workspace.playedSession(); // with the edits made meanwhile
                finishImport(session);
            }
            if (!self->m_mediaImportTask || self->m_mediaImportTask->id != runID) {
                self->endMediaImportRun(runID);
                return;
            }
            if (!saved.ok())
                return fail(saved.error().errorDescription(), false);
            self->m_workspace.showChangedSession(session);
            self->m_workspace.showMediaWaveform(waveform);
            self->endMediaImportRun(runID);
            self->m_playback.openMediaPlayer(session);
            self->m_workspace.refreshBalance();
            self->m_workspace.showSessionRow(session);
            self->m_workspace.reloadSessionList();
            self->m_workspace.showRecognitionStatus(QStringLiteral("内容を確認して「文字起こしを開始」を押してください"));
            self->m_workspace.showSessionNotice(
                QStringLiteral("ファイルの取り込みが完了しました。内容を確認して文字起こしを開始してください。"), session.id);
            self->m_workspace.showStatus(QStringLiteral("ファイルの取り込みが完了しました"), ApplicationStatusKind::action);
        });
}

} // namespace voxlane

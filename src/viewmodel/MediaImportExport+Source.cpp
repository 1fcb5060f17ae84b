// The shown media session's connection to its media file: the main window's file chooser opened
// to relink it or to import it again, and what the chosen file then does.

#include "MediaImportExport.h"

#include "Playback.h"

#include "model/Clock.h"
#include "model/SessionRevisions.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace voxlane {

void MediaImportExport::presentMediaRelink()
{
    m_isRelinkingMediaSource = true;
    m_isRetryingMediaImport = false;
    m_workspace.presentMediaFileChooser();
}

void MediaImportExport::relinkMediaSource(const QUrl &fileURL)
{
    const std::optional<VoxlaneSession> &shown = m_workspace.playedSession();
    if (!shown || !shown->mediaSource)
        return;
    const QString path = fileURL.toLocalFile();
    const QFileInfo info(path);
    const std::optional<qint64> size = info.isFile() ? std::optional<qint64>(info.size()) : std::nullopt;
    const std::optional<QDateTime> modified = info.isFile() ? std::optional<QDateTime>(info.lastModified().toUTC()) : std::nullopt;
    const ExternalMediaReference &reference = *shown->mediaSource;
    if (reference.fileSize && size && *reference.fileSize != *size) {
        m_workspace.showErrorBanner(QStringLiteral("元ファイルとサイズが異なります。同じファイルを選択してください。"));
        return;
    }
    ExternalMediaReference relinked = reference;
    relinked.originalAbsolutePath = info.absoluteFilePath();
    relinked.displayName = info.fileName();
    relinked.bookmarkDataBase64.reset();
    relinked.modifiedAt = modified;
    relinked.isAvailable = true;

    VoxlaneSession session = *shown;
    session.mediaSource = relinked;
    session.updatedAt = m_services.clock.now();
    // On the edit writer's thread, in turn with its writes: an edit save still waiting is written
    // with the new reference. Shown once it is on disk; an edit handed over after the write but
    // before the window shows it is made from the older document, and the writer puts the new
    // reference on top of it.
    SessionStore *store = &m_services.store;
    SessionRevisions *revisions = &SessionRevisions::of(m_workspace.storeOwner());
    auto revision = std::make_shared<quint64>(0);
    QPointer<MediaImportExport> self(this);
    m_workspace.storeOwner().saveLater(
        session.id,
        [store, session, revisions, revision](const std::optional<VoxlaneSession> &waiting) {
            const auto relink = [mediaSource = session.mediaSource, updatedAt = session.updatedAt](VoxlaneSession &document) {
                document.mediaSource = mediaSource;
                document.updatedAt = std::max(document.updatedAt, updatedAt);
            };
            VoxlaneSession document = waiting.value_or(session);
            relink(document);
            const SessionStoreStatus saved = store->save(document);
            if (saved.ok())
                *revision = revisions->recordChange(session.id, relink);
            return saved;
        },
        [self, session, revisions, revision](const SessionStoreStatus &saved) {
            if (!self)
                return;
            if (!saved.ok()) {
                self->m_workspace.showErrorBanner(saved.error().errorDescription());
                return;
            }
            // The session as it stands now (edits made meanwhile kept), if it is still shown.
            if (self->m_workspace.playedSession() && self->m_workspace.playedSession()->id == session.id) {
                VoxlaneSession active = *self->m_workspace.playedSession();
                active.mediaSource = session.mediaSource;
                active.updatedAt = session.updatedAt;
                self->m_workspace.showChangedSession(active);
                self->m_playback.openMediaPlayer(active);
            }
            // The shown copy has the reference now (or the window holds none of the session: it is
            // read from disk when shown again).
            revisions->markShown(session.id, *revision);
            self->m_workspace.reloadSessionList();
            self->m_workspace.showStatus(QStringLiteral("元ファイルを再指定しました"), ApplicationStatusKind::result);
        });
}

void MediaImportExport::reimportMediaSource(const QUrl &fileURL)
{
    const std::optional<VoxlaneSession> &shown = m_workspace.playedSession();
    if (!shown || shown->sessionType != VoxlaneSessionType::media || shown->inputs.isEmpty())
        return;
    const QUuid inputID = shown->inputs.first().id;
    const QString label = QFileInfo(fileURL.toLocalFile()).completeBaseName();
    const QDateTime now = m_services.clock.now();
    // What starting the import sets, put on the session as it stands when it is written (an edit
    // still waiting, a rename written meanwhile are kept).
    const auto startImport = [label, now](VoxlaneSession &document) {
        document.state = VoxlaneSessionState::importing;
        document.mediaSource.reset();
        document.recordings.clear();
        document.durationMilliseconds = 0;
        document.updatedAt = std::max(document.updatedAt, now);
        if (!document.inputs.isEmpty())
            document.inputs.first().label = label;
    };
    VoxlaneSession session = *shown;
    startImport(session);
    // On the edit writer's thread, in turn with its writes; the import starts once the session is
    // on disk as importing. An edit handed over after the write but before the window's copy is
    // importing is made from the older document: the writer puts the change on top of it.
    SessionStore *store = &m_services.store;
    SessionRevisions *revisions = &SessionRevisions::of(m_workspace.storeOwner());
    auto revision = std::make_shared<quint64>(0);
    QPointer<MediaImportExport> self(this);
    m_workspace.storeOwner().saveLater(
        session.id,
        [store, id = session.id, startImport, revisions, revision](const std::optional<VoxlaneSession> &waiting)
            -> SessionStoreStatus {
            VoxlaneSession document;
            if (waiting) {
                document = *waiting;
            } else {
                SessionStoreResult<VoxlaneSession> loaded = store->loadSession(id);
                if (!loaded.ok())
                    return loaded.error();
                document = std::move(loaded).value();
            }
            startImport(document);
            const SessionStoreStatus saved = store->save(document);
            if (saved.ok())
                *revision = revisions->recordChange(id, startImport);
            return saved;
        },
        [self, session, fileURL, inputID, startImport, revisions, revision](const SessionStoreStatus &saved) {
            if (!self)
                return;
            if (!saved.ok()) {
                self->m_workspace.showErrorBanner(QStringLiteral("再取り込みを開始できません: ")
                                                      + saved.error().errorDescription());
                return;
            }
            VoxlaneSession importing = session;
            if (self->m_workspace.playedSession() && self->m_workspace.playedSession()->id == session.id) {
                importing = *self->m_workspace.playedSession(); // with the edits made meanwhile
                startImport(importing);
                self->m_workspace.showChangedSession(importing);
                self->m_workspace.showMediaWaveform({});
                self->m_playback.tearDownMediaPlayback();
            }
            revisions->markShown(session.id, *revision);
            self->m_workspace.reloadSessionList();
            self->startMediaImport(fileURL, importing, inputID);
        });
}

void MediaImportExport::retryMediaImportFromFile()
{
    const std::optional<VoxlaneSession> &shown = m_workspace.playedSession();
    if (!shown || shown->sessionType != VoxlaneSessionType::media || m_workspace.isRecognitionRunning()
        || m_mediaImportProgress)
        return;
    m_isRelinkingMediaSource = false;
    m_isRetryingMediaImport = true;
    m_workspace.presentMediaFileChooser();
}

bool MediaImportExport::takeChosenMediaFile(const QUrl &fileURL)
{
    if (m_isRelinkingMediaSource) {
        m_isRelinkingMediaSource = false;
        relinkMediaSource(fileURL);
        return true;
    }
    if (m_isRetryingMediaImport) {
        m_isRetryingMediaImport = false;
        reimportMediaSource(fileURL);
        return true;
    }
    return false;
}

void MediaImportExport::forgetChooserPurpose()
{
    m_isRelinkingMediaSource = false;
    m_isRetryingMediaImport = false;
}

} // namespace voxlane

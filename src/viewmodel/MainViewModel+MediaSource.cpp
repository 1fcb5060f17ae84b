// A media session's connection to its media file and its players: opening the media player (the
// media file, else the imported copy) with the remembered position, tearing both players down,
// and the media file importer's three uses (relink, re-import, the file of a new session).

#include "MainViewModel.h"

#include "HeldSessionAudioPath.h"

#include "InputDefaults.h"

#include "model/SessionRevisions.h"
#include "model/SessionStore.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace voxlane {

MediaPlayer::Options MainViewModel::playbackOutputOptions() const
{
    MediaPlayer::Options options;
    options.outputNodeName = m_services.playbackOutputNodeName;
    return options;
}

void MainViewModel::tearDownMediaPlayback()
{
    if (const TaskHandle task = std::exchange(m_playback->m_mediaPlaybackTimelineLoadTask, {}))
        task->cancel();
    m_playback->m_mediaPlaybackTimeline.reset();
    ++m_playback->m_mediaSeekGeneration;
    m_playback->m_isMediaSeeking = false;
    if (m_playback->m_mediaTimeObserver != 0 && m_playback->m_mediaPlayer)
        m_playback->m_mediaPlayer->removeTimeObserver(m_playback->m_mediaTimeObserver);
    m_playback->m_mediaTimeObserver = 0;
    m_playback->m_restoreSessionID.reset();
    if (auto player = std::move(m_playback->m_mediaPlayer))
        player->pause();
    setActiveTranscripts({});
    m_playback->m_mediaPreviewHasVideo = false;
    m_playback->m_mediaSourcePath.reset();
    if (m_playback->positions().latestMediaMilliseconds() != 0)
        m_playback->positions().updateMediaMilliseconds(0);
    emit m_playback->changed();
}

void MainViewModel::tearDownLiveTimelinePlayback()
{
    if (const TaskHandle task = std::exchange(m_liveTimelineConfigurationTask, {}))
        task->cancel();
    ++m_playback->m_liveTimelineBuild; // a build still checking files publishes nothing
    m_playback->m_liveTimelineCheck.reset();
    if (m_playback->m_liveTimelineTimeObserver != 0 && m_playback->m_liveTimelinePlayer)
        m_playback->m_liveTimelinePlayer->removeTimeObserver(m_playback->m_liveTimelineTimeObserver);
    m_playback->m_liveTimelineTimeObserver = 0;
    if (auto player = std::move(m_playback->m_liveTimelinePlayer))
        player->pause();
    setActiveTranscripts({});
    if (m_playback->positions().latestLiveMilliseconds() != 0)
        m_playback->positions().updateLiveMilliseconds(0);
    emit m_playback->changed();
}

void MainViewModel::openMediaPlayer(const VoxlaneSession &session)
{
    tearDownMediaPlayback();

    // The imported copy: the first recording, when it is a single file that exists.
    std::optional<QString> recordedCopy;
    if (!session.recordings.isEmpty()) {
        const AudioRecording &first = session.recordings.first();
        if (first.segments.size() <= 1) {
            const QString relative = first.segments.size() == 1 ? first.segments.first().relativePath : first.relativePath;
            const QString path = heldSessionAudioPath(*m_services.store, session, audioOwnerSessionID(session), relative);
            if (QFileInfo(path).isFile())
                recordedCopy = path;
        }
    }
    // The media file, where the reference says it is (no sandbox bookmarks on this platform).
    std::optional<QString> mediaFile;
    if (session.mediaSource && QFileInfo(session.mediaSource->originalAbsolutePath).isFile())
        mediaFile = session.mediaSource->originalAbsolutePath;

    std::unique_ptr<MediaPlayer> player;
    QString error;
    const auto open = [&](const QString &path) {
        auto opened = MediaPlayer::openFile(path, playbackOutputOptions());
        if (opened)
            player = std::move(opened).value();
        else
            error = opened.error();
    };
    if (mediaFile) {
        open(*mediaFile);
        if (player) {
            m_playback->m_mediaSourcePath = mediaFile;
            m_playback->m_mediaPreviewHasVideo = session.mediaSource->kind == ExternalMediaKind::video;
        }
    }
    if (!player && recordedCopy)
        open(*recordedCopy);
    if (!player) {
        if (mediaFile || recordedCopy)
            qWarning("media playback: %s", qPrintable(error));
        emit m_playback->changed();
        return;
    }
    applyPlaybackGain(player.get(), session);
    m_playback->m_mediaPlayer = std::move(player);
    MediaPlayer *opened = m_playback->m_mediaPlayer.get();
    loadMediaPlaybackTimeline(session, opened);

    qint64 position = m_playback->m_rememberedPositions.contains(session.id)
                          ? m_playback->m_rememberedPositions.value(session.id)
                          : session.mediaTrimRange().startMilliseconds;
    if (position < 1)
        position = 0;
    position = std::min(position, session.durationMilliseconds);
    if (position < 1) {
        m_playback->positions().updateMediaMilliseconds(0);
    } else {
        const qint64 generation = beginMediaSeek();
        m_playback->m_restoreSessionID = session.id;
        m_playback->positions().updateMediaMilliseconds(position);
        QPointer<MainViewModel> self(this);
        QPointer<MediaPlayer> sought(opened);
        const QUuid sessionID = session.id;
        opened->seek(mediaTime(position), 0, 0, [self, sought, sessionID, generation, position](bool) {
            if (!self || !sought || self->m_playback->m_mediaPlayer.get() != sought.data() || !self->m_activeSession
                || self->m_activeSession->id != sessionID || self->m_playback->m_restoreSessionID != sessionID
                || self->m_playback->m_mediaSeekGeneration != generation)
                return;
            self->m_playback->m_isMediaSeeking = false;
            self->m_playback->m_restoreSessionID.reset();
            self->m_playback->positions().updateMediaMilliseconds(std::max<qint64>(position, 0));
            self->alignPausedMediaPlayer(sought.data(), position);
            emit self->m_playback->changed();
        });
    }
    m_playback->m_mediaTimeObserver = addMediaPeriodicTimeObserver(opened, session.id);
    emit m_playback->changed();
}

void MainViewModel::presentMediaRelink()
{
    m_playback->m_isRelinkingMediaSource = true;
    m_playback->m_isRetryingMediaImport = false;
    emit m_playback->changed();
    setMediaFileImporterPresented(true);
}

void MainViewModel::relinkMediaSource(const QUrl &fileURL)
{
    if (!m_activeSession || !m_activeSession->mediaSource)
        return;
    const QString path = fileURL.toLocalFile();
    const QFileInfo info(path);
    const std::optional<qint64> size = info.isFile() ? std::optional<qint64>(info.size()) : std::nullopt;
    const std::optional<QDateTime> modified = info.isFile() ? std::optional<QDateTime>(info.lastModified().toUTC()) : std::nullopt;
    const ExternalMediaReference &reference = *m_activeSession->mediaSource;
    if (reference.fileSize && size && *reference.fileSize != *size) {
        setErrorBannerOnSelectedSession(QStringLiteral("元ファイルとサイズが異なります。同じファイルを選択してください。"));
        return;
    }
    ExternalMediaReference relinked = reference;
    relinked.originalAbsolutePath = info.absoluteFilePath();
    relinked.displayName = info.fileName();
    relinked.bookmarkDataBase64.reset();
    relinked.modifiedAt = modified;
    relinked.isAvailable = true;

    VoxlaneSession session = *m_activeSession;
    session.mediaSource = relinked;
    session.updatedAt = m_services.clock->now();
    // On the edit writer's thread, in turn with its writes: an edit save still waiting is written
    // with the new reference. Shown once it is on disk; an edit handed over after the write but
    // before the window shows it is made from the older document, and the writer puts the new
    // reference on top of it.
    SessionStore *store = m_services.store.get();
    SessionRevisions *revisions = &SessionRevisions::of(transcriptPersistenceWriter());
    auto revision = std::make_shared<quint64>(0);
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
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
                self->setErrorBannerOnSelectedSession(saved.error().errorDescription());
                return;
            }
            // The session as it stands now (edits made meanwhile kept), if it is still shown.
            if (self->m_activeSession && self->m_activeSession->id == session.id) {
                VoxlaneSession active = *self->m_activeSession;
                active.mediaSource = session.mediaSource;
                active.updatedAt = session.updatedAt;
                self->setActiveSession(active);
                self->openMediaPlayer(active);
            }
            // The shown copy has the reference now (or the window holds none of the session: it is
            // read from disk when shown again).
            revisions->markShown(session.id, *revision);
            self->reloadSessionSummaries();
            self->setStatus(QStringLiteral("元ファイルを再指定しました"), ApplicationStatusKind::result);
        });
}

void MainViewModel::reimportMediaSource(const QUrl &fileURL)
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media || m_activeSession->inputs.isEmpty())
        return;
    const QUuid inputID = m_activeSession->inputs.first().id;
    const QString label = QFileInfo(fileURL.toLocalFile()).completeBaseName();
    const QDateTime now = m_services.clock->now();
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
    VoxlaneSession session = *m_activeSession;
    startImport(session);
    // On the edit writer's thread, in turn with its writes; the import starts once the session is
    // on disk as importing. An edit handed over after the write but before the window's copy is
    // importing is made from the older document: the writer puts the change on top of it.
    SessionStore *store = m_services.store.get();
    SessionRevisions *revisions = &SessionRevisions::of(transcriptPersistenceWriter());
    auto revision = std::make_shared<quint64>(0);
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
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
                self->setErrorBannerOnSelectedSession(QStringLiteral("再取り込みを開始できません: ")
                                                      + saved.error().errorDescription());
                return;
            }
            VoxlaneSession importing = session;
            if (self->m_activeSession && self->m_activeSession->id == session.id) {
                importing = *self->m_activeSession; // with the edits made meanwhile
                startImport(importing);
                self->setActiveSession(importing);
                self->m_mediaWaveform.clear();
                emit self->mediaWaveformChanged();
                self->tearDownMediaPlayback();
            }
            revisions->markShown(session.id, *revision);
            self->reloadSessionSummaries();
            self->startMediaImport(fileURL, importing, inputID);
        });
}

void MainViewModel::retryMediaImportFromFile()
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media || m_isRecognizing
        || m_mediaImportProgress)
        return;
    m_playback->m_isRelinkingMediaSource = false;
    m_playback->m_isRetryingMediaImport = true;
    emit m_playback->changed();
    setMediaFileImporterPresented(true);
}

} // namespace voxlane

// The file recognition of a media session: the sessions that recognise, the start (refusals,
// reservation of the trimmed media length, the stored run, the heartbeat and the run) and the
// clear of a media session's results before it is recognised again.

#include "MediaRecognition.h"

#include "AccountFlowError.h"
#include "UsageAccount.h"
#include "UsageSettlement.h"

#include "backend/CreditService.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QLoggingCategory>
#include <QPointer>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcMediaRecognitionStart, "jp.fernhill-studios.voxlane.recognition-start", QtWarningMsg)

} // namespace

MediaRecognition::MediaRecognition(Services services, MediaRecognitionWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_workspace(workspace)
{
    // A run the usage settlement refused for good ends as a cancelled run.
    connect(&m_services.usage, &UsageSettlement::mediaRunRefused, this,
            [this](const QUuid &sessionID) { cancelRun(sessionID); });
}

MediaRecognition::~MediaRecognition() = default;

void MediaRecognition::markRecognizing(const QUuid &sessionID)
{
    if (m_recognizingSessionIDs.contains(sessionID))
        return;
    m_recognizingSessionIDs.insert(sessionID);
    emit runsChanged();
}

void MediaRecognition::endRecognizing(const QUuid &sessionID)
{
    if (m_recognizingSessionIDs.remove(sessionID))
        emit runsChanged();
}

bool MediaRecognition::isShown(const QUuid &sessionID) const
{
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    return shown && shown->id == sessionID;
}

void MediaRecognition::start(const StartRequest &request)
{
    const VoxlaneSession &session = request.session;
    const bool hasTranscripts = !session.transcripts.isEmpty();
    const bool rerecognitionConfirmed = request.rerecognitionConfirmed;
    if (hasTranscripts && !isRecognizing(session.id) && !rerecognitionConfirmed)
        return m_workspace.showErrorBanner(QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。"));
    if (hasTranscripts && request.hasChildSessions)
        return m_workspace.showErrorBanner(
            QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。"));
    if (!request.fileUsageConfirmed)
        return m_workspace.showErrorBanner(QStringLiteral("ファイル認識は、使用時間を画面で確認してから開始してください。"));

    const QUuid sessionID = session.id;
    const QUuid runID = QUuid::createUuid();
    const QStringList accountIDs = request.dictionaryAccountIDs;
    const QMap<QString, QString> hashes = request.dictionaryHashes;
    markRecognizing(sessionID);
    m_workspace.stopPlayback();
    m_workspace.showStatus(QStringLiteral("音声認識を準備しています"), ApplicationStatusKind::processing);

    const TaskHandle task = makeTask();
    m_workspace.keepStartTask(sessionID, task);
    const qint64 requestedMilliseconds = session.mediaTrimRange().endMilliseconds - session.mediaTrimRange().startMilliseconds;
    QPointer<MediaRecognition> self(this);
    const auto end = [self, task, sessionID](const std::optional<QString> &failure) {
        if (!self)
            return;
        self->m_workspace.dropStartTask(sessionID, task);
        task->finish();
        if (!failure)
            return;
        self->endRecognizing(sessionID);
        if (failure->isEmpty()) { // cancelled (a stop, or the end of the program): as a stopped run
            if (self->isShown(sessionID)) {
                self->m_workspace.showRecognitionStatus(QStringLiteral("再度「文字起こしを開始」を押せます"));
                if (!self->hasRecognitions())
                    self->m_workspace.showStatus(QStringLiteral("ファイル認識を停止しました"), ApplicationStatusKind::action);
                else
                    self->m_workspace.showStatus(QStringLiteral("他のファイル認識を継続しています"),
                                                 ApplicationStatusKind::processing);
            }
            return;
        }
        self->m_workspace.showSessionErrorBanner(*failure, sessionID);
        self->m_workspace.showStatus(QStringLiteral("ファイル認識を開始できませんでした"), ApplicationStatusKind::action);
    };
    if (!m_services.account.isAuthenticated())
        return end(AccountFlowError{CreditServiceError::server(QStringLiteral("UNAUTHORIZED"),
                                                               QStringLiteral("Voxlaneへログインしてください。"))}
                       .description());
    // No speech-service key is asked for here: the run asks for its keys against this reservation.
    m_services.account.validAccessToken([self, task, end, sessionID, runID, requestedMilliseconds, rerecognitionConfirmed,
                                         hasTranscripts, accountIDs, hashes](AccountFlowResult<QString> token) {
        if (!self || task->isCancelled())
            return end(QString());
        if (!token.ok())
            return end(token.errorDescription());
        const ReservationRequest body{UsageMode::MediaFile, sessionID, runID, requestedMilliseconds, 1};
        CreditService &service = self->m_services.credit;
        service.send<CreditReservation>(
            service.makeReservationRequest(body, token.value()),
            [self, task, end, sessionID, runID, rerecognitionConfirmed, hasTranscripts, accountIDs, hashes,
             accessToken = token.value()](CreditResult<CreditReservation> reservation) {
                if (!self)
                    return;
                if (!reservation.ok())
                    return end(accountFlowFailure<std::monostate>(reservation).errorDescription());
                if (task->isCancelled()) {
                    // Given back with nothing consumed, with the token that reserved it (registered
                    // before the start ends, so the end of the program waits for it too).
                    self->m_services.usage.cancelUnusedMediaReservation(sessionID, reservation.value().id, accessToken);
                    return end(QString());
                }
                if (rerecognitionConfirmed && hasTranscripts) {
                    // The confirmed re-recognition starts from an empty transcript.
                    self->writeSession(sessionID, [](VoxlaneSession &stored) {
                        stored.transcripts.clear();
                        stored.translations.clear();
                        stored.realtimeTranslations.clear();
                        return true;
                    }, [self](const Write &cleared) {
                        if (cleared.outcome == WriteOutcome::saved)
                            self->m_workspace.showRecognisedSession(*cleared.session);
                    });
                }
                // The start stays registered until the run is: a stop or the end of the program
                // meanwhile cancels the run as soon as it is there.
                self->startRun(sessionID, runID, reservation.value().id,
                               accountIDs.isEmpty() ? std::nullopt : std::optional(accountIDs),
                               hashes.isEmpty() ? std::nullopt : std::optional(hashes), [self, task, end, sessionID] {
                                   end(std::nullopt);
                                   if (self && task->isCancelled())
                                       self->cancelRun(sessionID);
                               });
            });
    });
}

void MediaRecognition::refuseRun(const QUuid &sessionID, const std::optional<QString> &reservationID)
{
    endRecognizing(sessionID);
    m_services.usage.cancelUnusedMediaReservation(reservationID);
    m_workspace.showErrorBanner(m_services.account.isAuthenticated()
                                    ? QStringLiteral("ファイルの準備が完了していません。")
                                    : QStringLiteral("ファイル認識を利用するにはログインしてください。"));
}

void MediaRecognition::startRun(const QUuid &sessionID, const QUuid &runID, const std::optional<QString> &reservationID,
                                const std::optional<QStringList> &dictionaryAccountIDs,
                                const std::optional<QMap<QString, QString>> &dictionaryCacheHashes,
                                std::function<void()> started)
{
    if (!reservationID) {
        refuseRun(sessionID, reservationID);
        return started();
    }
    const QDateTime now = m_services.clock.now();
    RecognitionRun run;
    run.id = runID;
    run.mode = RecognitionRunMode::mediaFile;
    run.state = RecognitionRunState::queued;
    run.startedAt = now;
    run.creditReservationID = reservationID;
    run.providerJobIDs = QStringList();
    run.providerStatus = QStringLiteral("preparing");
    run.dictionaryAccountIDs = dictionaryAccountIDs;
    run.dictionaryCacheHashes = dictionaryCacheHashes;
    // The stored file (with any edit still waiting) is the base; a failed save does not stop the
    // start. A session without its media recording is left as it is and refused.
    writeSession(sessionID, [run, now](VoxlaneSession &stored) mutable {
        if (stored.inputs.isEmpty() || stored.recordings.isEmpty())
            return false;
        run.audioRecordingIDs = {stored.recordings.first().id};
        const VoxlaneSession::TrimRange range = stored.mediaTrimRange();
        run.billableMilliseconds = range.endMilliseconds - range.startMilliseconds;
        stored.state = VoxlaneSessionState::recognizing;
        stored.updatedAt = now;
        stored.recognitionRuns.append(run);
        return true;
    }, [this, sessionID, runID, reservationID, dictionaryAccountIDs, started = std::move(started)](const Write &written) {
        const bool isStarted = written.session && !written.session->recognitionRuns.isEmpty()
                               && written.session->recognitionRuns.last().id == runID;
        if (!isStarted) {
            refuseRun(sessionID, reservationID);
            return started();
        }
        beginStoredRun(*written.session, runID, *reservationID, dictionaryAccountIDs);
        started();
    });
}

void MediaRecognition::beginStoredRun(const VoxlaneSession &session, const QUuid &runID, const QString &reservationID,
                                      const std::optional<QStringList> &dictionaryAccountIDs)
{
    const QUuid sessionID = session.id;
    const bool isActive = isShown(sessionID);
    if (isActive)
        m_workspace.stopPlayback(); // the media player pauses with the rest of playback
    // Its reservation is kept for the settlement, and its heartbeat starts.
    m_services.usage.startMediaRun(sessionID, reservationID);

    // A notice of the session (the import's request to check the file and start) has been
    // answered by this start; an error of an earlier run stays until the user dismisses it.
    m_workspace.removeSessionNotice(sessionID);

    if (isActive) {
        m_workspace.showFileRunStarted(session);
        m_workspace.showRecognitionStatus(QStringLiteral("認識用の音声を準備中…"));
        m_workspace.showStatus(QStringLiteral("認識用音声を準備しています"), ApplicationStatusKind::processing);
    }
    m_workspace.showSessionRow(session);
    m_workspace.reloadSessionList();

    beginRun(session, runID, reservationID, dictionaryAccountIDs);
}

void MediaRecognition::clearTranscriptsForRerecognition(const QUuid &sessionID)
{
    if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
        shown && shown->id == sessionID && shown->sessionType == VoxlaneSessionType::media)
        m_workspace.stopPlayback();
    // Read, cleared and saved on the store's owner, in turn with an edit save of the same
    // session; the window follows once the session is on disk.
    SessionStore &store = m_services.store;
    const QDateTime now = m_services.clock.now();
    auto cleared = std::make_shared<std::optional<VoxlaneSession>>();
    QPointer<MediaRecognition> self(this);
    m_workspace.storeOwner().saveLater(
        sessionID,
        [&store, sessionID, now, cleared](const std::optional<VoxlaneSession> &) -> SessionStoreStatus {
            auto loaded = store.loadSession(sessionID);
            if (!loaded.ok() || loaded.value().sessionType != VoxlaneSessionType::media)
                return storeSuccess();
            VoxlaneSession session = std::move(loaded).value();
            session.transcripts.clear();
            session.translations.clear();
            session.recognitionRuns.clear();
            session.state = VoxlaneSessionState::ready;
            session.updatedAt = now;
            const SessionStoreStatus saved = store.save(session);
            *cleared = std::move(session);
            return saved;
        },
        [self, sessionID, cleared](const SessionStoreStatus &saved) {
            if (!self || !*cleared)
                return;
            if (!saved.ok())
                qCWarning(lcMediaRecognitionStart) << "the cleared session could not be saved:"
                                                   << saved.error().errorDescription();
            if (self->isShown(sessionID))
                self->m_workspace.showRecognisedSession(**cleared);
            self->m_workspace.showSessionRow(**cleared);
            self->m_workspace.reloadSessionList();
        });
}

} // namespace voxlane

// Starting and stopping a file recognition of a media session: the media branch of the start
// request (refusals, reservation of the trimmed media length), the start proper (the stored run,
// the heartbeat and the run task) and the stop.

#include "MainViewModel.h"
#include "UsageSettlement.h"

#include "backend/CreditService.h"
#include "dictionary/LingleDictionaryWord.h"
#include "model/SessionStore.h"

#include <algorithm>

namespace voxlane {

void MainViewModel::startMediaRecognitionRequest(bool rerecognitionConfirmed, bool fileUsageConfirmed)
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media)
        return showRecognitionUnavailableBanner();
    const VoxlaneSession session = *m_activeSession;
    if (isTranslatingFamily(session.id))
        return setErrorBanner(QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。"),
                              m_selectedSessionID);
    const bool hasTranscripts = !session.transcripts.isEmpty();
    if (hasTranscripts && !isSessionRecognizing(session.id) && !rerecognitionConfirmed)
        return setErrorBanner(QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。"), m_selectedSessionID);
    if (hasTranscripts && !childSessionSummaries(session.id).isEmpty())
        return setErrorBanner(QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。"),
                              m_selectedSessionID);
    if (!fileUsageConfirmed)
        return setErrorBanner(QStringLiteral("ファイル認識は、使用時間を画面で確認してから開始してください。"), m_selectedSessionID);
    if (!canStartRecognition())
        return showRecognitionUnavailableBanner();

    const QUuid sessionID = session.id;
    const QUuid runID = QUuid::createUuid();
    const QSet<QString> &selected = m_wordDictionaries->selectedLingleDictionaryAccountIDs();
    QStringList accountIDs(selected.begin(), selected.end());
    std::sort(accountIDs.begin(), accountIDs.end());
    QMap<QString, QString> hashes;
    for (const LingleDictionaryAccount &account : m_wordDictionaries->lingleDictionaryAccounts()) {
        if (selected.contains(account.account))
            hashes.insert(account.account, account.contentHash);
    }
    m_recognizingSessionIDs.insert(sessionID);
    updateRecognitionActivity();
    refreshRecognizingState();
    m_playback->stopPlayback();
    setStatus(QStringLiteral("音声認識を準備しています"), ApplicationStatusKind::processing);

    const TaskHandle task = makeTask();
    m_recognitionStartTasks.insert(sessionID, task);
    const qint64 requestedMilliseconds = session.mediaTrimRange().endMilliseconds - session.mediaTrimRange().startMilliseconds;
    QPointer<MainViewModel> self(this);
    const auto end = [self, task, sessionID](const std::optional<QString> &failure) {
        if (!self)
            return;
        if (self->m_recognitionStartTasks.value(sessionID) == task)
            self->m_recognitionStartTasks.remove(sessionID);
        task->finish();
        if (!failure)
            return;
        self->m_recognizingSessionIDs.remove(sessionID);
        self->updateRecognitionActivity();
        self->refreshRecognizingState();
        if (failure->isEmpty()) { // cancelled (a stop, or the end of the program): as a stopped run
            if (self->m_activeSession && self->m_activeSession->id == sessionID) {
                self->setRecognitionStatusText(QStringLiteral("再度「文字起こしを開始」を押せます"));
                if (self->m_recognizingSessionIDs.isEmpty())
                    self->setStatus(QStringLiteral("ファイル認識を停止しました"), ApplicationStatusKind::action);
                else
                    self->setStatus(QStringLiteral("他のファイル認識を継続しています"), ApplicationStatusKind::processing);
            }
            return;
        }
        self->setErrorBanner(*failure, sessionID);
        self->setStatus(QStringLiteral("ファイル認識を開始できませんでした"), ApplicationStatusKind::action);
    };
    if (!m_account->isAuthenticated())
        return end(AccountFlowError{CreditServiceError::server(QStringLiteral("UNAUTHORIZED"), QStringLiteral("Voxlaneへログインしてください。"))}
                       .description());
    // No speech-service key is asked for here: the run asks for its keys against this reservation.
    m_account->validAccessToken([self, task, end, sessionID, runID, requestedMilliseconds, rerecognitionConfirmed, hasTranscripts,
                      accountIDs, hashes](AccountFlowResult<QString> token) {
        if (!self || task->isCancelled())
            return end(QString());
        if (!token.ok())
            return end(token.errorDescription());
        const ReservationRequest body{UsageMode::MediaFile, sessionID, runID, requestedMilliseconds, 1};
        CreditService &service = *self->m_services.creditService;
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
                    self->m_usageSettlement->cancelUnusedMediaReservation(sessionID, reservation.value().id,
                                                                          accessToken);
                    return end(QString());
                }
                if (rerecognitionConfirmed && hasTranscripts) {
                    // The confirmed re-recognition starts from an empty transcript.
                    self->writeMediaSession(sessionID, [](VoxlaneSession &stored) {
                        stored.transcripts.clear();
                        stored.translations.clear();
                        stored.realtimeTranslations.clear();
                        return true;
                    }, [self](const MediaSessionWrite &cleared) {
                        if (cleared.outcome == MediaSessionWriteOutcome::saved)
                            self->showMediaSessionWrite(*cleared.session);
                    });
                }
                // The start stays registered until the run is: a stop or the end of the program
                // meanwhile cancels the run as soon as it is there.
                self->startMediaFileRecognition(sessionID, runID, reservation.value().id,
                                                accountIDs.isEmpty() ? std::nullopt : std::optional(accountIDs),
                                                hashes.isEmpty() ? std::nullopt : std::optional(hashes),
                                                [self, task, end, sessionID] {
                                                    end(std::nullopt);
                                                    if (self && task->isCancelled())
                                                        self->cancelMediaRecognitionTask(sessionID);
                                                });
            });
    });
}

void MainViewModel::refuseMediaFileRecognition(const QUuid &sessionID, const std::optional<QString> &reservationID)
{
    m_recognizingSessionIDs.remove(sessionID);
    updateRecognitionActivity();
    refreshRecognizingState();
    m_usageSettlement->cancelUnusedMediaReservation(reservationID);
    setCurrentSessionBanner(m_account->isAuthenticated() ? QStringLiteral("ファイルの準備が完了していません。")
                                              : QStringLiteral("ファイル認識を利用するにはログインしてください。"));
}

void MainViewModel::startMediaFileRecognition(const QUuid &sessionID, const QUuid &runID,
                                              const std::optional<QString> &reservationID,
                                              const std::optional<QStringList> &dictionaryAccountIDs,
                                              const std::optional<QMap<QString, QString>> &dictionaryCacheHashes,
                                              std::function<void()> started)
{
    if (!reservationID) {
        refuseMediaFileRecognition(sessionID, reservationID);
        return started();
    }
    const QDateTime now = m_services.clock->now();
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
    writeMediaSession(sessionID, [run, now](VoxlaneSession &stored) mutable {
        if (stored.inputs.isEmpty() || stored.recordings.isEmpty())
            return false;
        run.audioRecordingIDs = {stored.recordings.first().id};
        const VoxlaneSession::TrimRange range = stored.mediaTrimRange();
        run.billableMilliseconds = range.endMilliseconds - range.startMilliseconds;
        stored.state = VoxlaneSessionState::recognizing;
        stored.updatedAt = now;
        stored.recognitionRuns.append(run);
        return true;
    }, [this, sessionID, runID, reservationID, dictionaryAccountIDs, started = std::move(started)](const MediaSessionWrite &written) {
        const bool isStarted = written.session && !written.session->recognitionRuns.isEmpty()
                               && written.session->recognitionRuns.last().id == runID;
        if (!isStarted) {
            refuseMediaFileRecognition(sessionID, reservationID);
            return started();
        }
        beginStoredMediaFileRecognition(*written.session, runID, *reservationID, dictionaryAccountIDs);
        started();
    });
}

void MainViewModel::beginStoredMediaFileRecognition(const VoxlaneSession &session, const QUuid &runID,
                                                    const QString &reservationID,
                                                    const std::optional<QStringList> &dictionaryAccountIDs)
{
    const QUuid sessionID = session.id;
    const bool isActive = m_activeSession && m_activeSession->id == sessionID;
    if (isActive)
        m_playback->stopPlayback(); // the media player pauses with the rest of playback
    // Its reservation is kept for the settlement, and its heartbeat starts.
    m_usageSettlement->startMediaRun(sessionID, reservationID);

    // A notice of the session (the import's request to check the file and start) has been
    // answered by this start; an error of an earlier run stays until the user dismisses it.
    if (const auto banner = m_sessionBanners.values.constFind(sessionID);
        banner != m_sessionBanners.values.cend() && banner->kind == SessionBanner::Kind::information) {
        m_sessionBanners.values.remove(sessionID);
        emit sessionBannersChanged();
    }

    if (isActive) {
        setActiveSession(session);
        m_isRecognizing = true;
        emit recognizingChanged();
        m_interimText.clear();
        emit interimTextChanged();
        setRecognitionStatusText(QStringLiteral("認識用の音声を準備中…"));
        setStatus(QStringLiteral("認識用音声を準備しています"), ApplicationStatusKind::processing);
    }
    upsertSessionSummary(session);
    reloadSessionSummaries();

    beginMediaFileRecognitionRun(session, runID, reservationID, dictionaryAccountIDs);
}

} // namespace voxlane

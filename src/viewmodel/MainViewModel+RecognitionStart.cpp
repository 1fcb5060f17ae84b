// The start request of the window and the MCP bridge, and the start task it launches: the usage
// reservation with the instant key runs beside the live run's set-up, then the supervision starts
// the clients. Every end of the task (running, cancelled by a stop, failed) leaves the recognition
// state, the status line and the banners consistent, and the task removes itself from
// m_recognitionStartTasks.

#include "MainViewModel.h"
#include "UsageSettlement.h"

#include "dictionary/LingleDictionaryWord.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcRecognitionStart, "jp.fernhill-studios.voxlane.recognition-start", QtWarningMsg)

MainViewModel::LiveRunSetUpError cancellation() { return {true, {}}; }

// On disk as soon as it is granted, while the set-up may still be going: a run that ends with the
// program is settled at the next start from what its session holds. Who settles it while the
// program runs is decided when the supervision takes it over.
void storeLiveReservation(MainViewModel &model, const QUuid &sessionID, const QUuid &runID,
                          const std::optional<QString> &reservationID)
{
    const std::shared_ptr<LiveRecognitionContext> context = model.liveRecognition().run(sessionID);
    if (!reservationID || !context || context->runID != runID || context->isStopping)
        return;
    for (RecognitionRun &run : context->session.recognitionRuns) {
        if (run.id == runID && run.creditReservationID != reservationID) {
            run.creditReservationID = reservationID;
            model.liveSessionSaveCoordinator().saveNow(context->session, &model, {});
        }
    }
}

} // namespace

// What the request fixed for the task: later edits of the session, the inputs or the dictionary
// selection do not reach the run being started.
struct MainViewModel::RecognitionStart : std::enable_shared_from_this<RecognitionStart> {
    // A step waiting for the reservation's outcome. It is handed the start rather than holding
    // it, so a reservation that never answers (the model going away) leaves no cycle behind.
    using Step = std::function<void(const std::shared_ptr<RecognitionStart> &)>;

    QUuid sessionID;
    VoxlaneSession snapshot;
    qint64 trackCount = 1;
    QUuid runID;
    QStringList dictionaryAccountIDs;
    QHash<QString, QString> dictionaryHashes;
    QList<InputConfiguration> inputs;
    QList<InputConfiguration> usableInputs;
    TaskHandle task;

    // The reservation and key, obtained beside the run's set-up.
    std::optional<AccountFlowResult<UsageSettlement::PreparedRecognition>> prepared;
    Step whenPrepared; // the step waiting for it
    bool ended = false;

    std::optional<QString> reservationID() const
    {
        if (prepared && prepared->ok())
            return prepared->value().reservationID;
        return std::nullopt;
    }
    // Runs `next` once the reservation has its outcome (at once when it has).
    void afterPrepared(Step next)
    {
        if (prepared)
            next(shared_from_this());
        else
            whenPrepared = std::move(next);
    }
};

void MainViewModel::startRecognition(bool rerecognitionConfirmed, bool fileUsageConfirmed)
{
    if (!canStartRecognition()) {
        showRecognitionUnavailableBanner();
        return;
    }
    if (canRerecognize() && !rerecognitionConfirmed) {
        setErrorBannerOnSelectedSession(QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。"));
        return;
    }
    if (!m_activeSession) {
        setErrorBannerOnSelectedSession(ViewModelError::noActiveSession().errorDescription());
        return;
    }
    const VoxlaneSession session = *m_activeSession;
    if (isTranslatingFamily(session.id)) {
        setErrorBannerOnSelectedSession(
            QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。"));
        return;
    }
    // The media road, with its own refusals (children, usage not confirmed), reservation and start.
    if (session.sessionType == VoxlaneSessionType::media)
        return startMediaRecognitionRequest(rerecognitionConfirmed, fileUsageConfirmed);

    auto start = std::make_shared<RecognitionStart>();
    start->sessionID = session.id;
    start->snapshot = session;
    start->runID = QUuid::createUuid();
    const QSet<QString> &selected = m_wordDictionaries->selectedLingleDictionaryAccountIDs();
    start->dictionaryAccountIDs = QStringList(selected.cbegin(), selected.cend());
    std::sort(start->dictionaryAccountIDs.begin(), start->dictionaryAccountIDs.end());
    for (const LingleDictionaryAccount &account : m_wordDictionaries->lingleDictionaryAccounts()) {
        if (selected.contains(account.account))
            start->dictionaryHashes.insert(account.account, account.contentHash);
    }
    start->inputs = m_inputs;
    start->usableInputs = usableInputs();
    start->trackCount = std::max<qint64>(start->usableInputs.size(), 1);
    start->task = makeTask();

    m_liveRecognition->markStarting(session.id);
    updateRecognitionActivity();
    refreshRecognizingState();
    m_playback->stopPlayback();
    setStatus(QStringLiteral("音声認識を準備しています"), ApplicationStatusKind::processing);

    // An entry left by an earlier start is replaced, not cancelled: the gating allows one start
    // of a session at a time.
    m_recognitionStartTasks.insert(session.id, start->task);
    QPointer<MainViewModel> self(this);
    QTimer::singleShot(0, this, [self, start] {
        if (self)
            self->runRecognitionStart(start);
    });
}

void MainViewModel::runRecognitionStart(const std::shared_ptr<RecognitionStart> &start)
{
    // The reservation and the key, beside the set-up. Its outcome is awaited on every way out.
    QPointer<MainViewModel> self(this);
    m_usageSettlement->reserve(start->snapshot, start->trackCount, start->runID,
                               [self, start](AccountFlowResult<UsageSettlement::PreparedRecognition> prepared) {
                           start->prepared = std::move(prepared);
                           if (self)
                               storeLiveReservation(*self, start->sessionID, start->runID, start->reservationID());
                           if (auto next = std::exchange(start->whenPrepared, {}))
                               next(start);
                       });

    // Capturing needs no permission prompt on the desktop's audio server: nothing to wait for.
    if (start->task->isCancelled())
        return failLiveStart(start, cancellation());

    runLiveRecognition(start->snapshot, start->inputs, start->usableInputs, start->runID, start->dictionaryAccountIDs,
                       start->dictionaryHashes, start->task,
                       [self, start](const std::optional<LiveRunSetUpError> &error) {
                           if (!self)
                               return;
                           if (error)
                               return self->failLiveStart(start, *error);
                           start->afterPrepared([self](const std::shared_ptr<RecognitionStart> &start) {
                               if (self)
                                   self->continueLiveStart(start);
                           });
                       });
}

void MainViewModel::continueLiveStart(const std::shared_ptr<RecognitionStart> &start)
{
    const AccountFlowResult<UsageSettlement::PreparedRecognition> &prepared = *start->prepared;
    if (!prepared.ok()) {
        // The reservation's own failure: the reservation already handed back what it held.
        const bool isCancelled = prepared.error().clientError() && prepared.error().clientError()->isCancelled();
        return failLiveStart(start, {isCancelled, prepared.errorDescription()});
    }
    if (start->task->isCancelled())
        return failLiveStart(start, cancellation());
    if (!prepared.value().apiKey)
        return failLiveStart(start, {false, ViewModelError::missingAPPKey().errorDescription()});

    QPointer<MainViewModel> self(this);
    superviseLiveRecognition(start->sessionID, *prepared.value().apiKey, prepared.value().reservationID, start->task,
                             [self, start](const std::optional<LiveRunSetUpError> &error) {
                                 if (!self)
                                     return;
                                 if (error)
                                     return self->failLiveStart(start, *error);
                                 self->endRecognitionStart(start);
                             });
}

void MainViewModel::failLiveStart(const std::shared_ptr<RecognitionStart> &start, const LiveRunSetUpError &error)
{
    if (start->ended)
        return;
    // The reservation's outcome first; when it failed too, its error gives way to this one.
    if (!start->prepared) {
        QPointer<MainViewModel> self(this);
        start->afterPrepared([self, error](const std::shared_ptr<RecognitionStart> &start) {
            if (self)
                self->failLiveStart(start, error);
        });
        return;
    }
    const QUuid sessionID = start->sessionID;
    const std::optional<QString> reservationID = start->reservationID();
    qCInfo(lcRecognitionStart) << "live start ended:" << (error.isCancellation ? "cancelled" : "failed");

    m_liveRecognition->endStarting(sessionID);
    updateRecognitionActivity();

    const auto context = m_liveRecognition->run(sessionID);
    if (context && context->isStopping) {
        // The stop owns the run and settles what the run holds; the start hands back only a
        // reservation the run never took.
        if (context->reservationID != reservationID)
            m_usageSettlement->cancelUnusedReservation(reservationID);
        refreshRecognizingState();
        endRecognitionStart(start);
        return;
    }
    if (context) {
        if (!context->reservationID)
            context->reservationID = reservationID;
        QPointer<MainViewModel> self(this);
        m_liveRecognition->close(sessionID, [self, start, error] {
            if (!self)
                return;
            self->reportRecognitionStartOutcome(start->sessionID, error);
            self->endRecognitionStart(start);
        });
        return;
    }
    m_usageSettlement->cancelUnusedReservation(reservationID);
    refreshRecognizingState();
    reportRecognitionStartOutcome(sessionID, error);
    endRecognitionStart(start);
}

void MainViewModel::reportRecognitionStartOutcome(const QUuid &sessionID, const LiveRunSetUpError &error)
{
    if (error.isCancellation) {
        if (m_activeSession && m_activeSession->id == sessionID)
            setRecognitionStatusText(QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
        setStatus(QStringLiteral("音声認識を停止しました"), ApplicationStatusKind::result);
        return;
    }
    setErrorBannerOnSelectedSession(error.description);
    setRecognitionStatusText(QStringLiteral("入力設定を確認して再度開始してください"));
    setStatus(QStringLiteral("音声認識を開始できませんでした"), ApplicationStatusKind::action);
}

void MainViewModel::endRecognitionStart(const std::shared_ptr<RecognitionStart> &start)
{
    if (std::exchange(start->ended, true))
        return;
    if (m_recognitionStartTasks.value(start->sessionID) == start->task)
        m_recognitionStartTasks.remove(start->sessionID);
    start->task->finish();
}

void MainViewModel::clearTranscriptsForRerecognition(const QUuid &sessionID)
{
    if (m_activeSession && m_activeSession->id == sessionID && m_activeSession->sessionType == VoxlaneSessionType::media)
        m_playback->stopPlayback();
    // Read, cleared and saved on the edit writer's thread, in turn with an edit save of the same
    // session; the window follows once the session is on disk.
    SessionStore &store = *m_services.store;
    const QDateTime now = m_services.clock->now();
    auto cleared = std::make_shared<std::optional<VoxlaneSession>>();
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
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
                qCWarning(lcRecognitionStart) << "the cleared session could not be saved:" << saved.error().errorDescription();
            if (self->m_activeSession && self->m_activeSession->id == sessionID) {
                self->setActiveSession(**cleared);
                self->setTranscripts({});
            }
            self->upsertSessionSummary(**cleared);
            self->reloadSessionSummaries();
        });
}

} // namespace voxlane

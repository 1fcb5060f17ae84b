// The start task of a live run: the usage reservation with the instant key runs beside the run's
// set-up, then the supervision starts the clients. Every end of the task (running, cancelled by a
// stop, failed) leaves the runs, the status line and the banners consistent, and the task is let
// go of by the window.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"
#include "UsageSettlement.h"

#include "model/LiveSessionSaveCoordinator.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcLiveStart, "jp.fernhill-studios.voxlane.recognition-start", QtWarningMsg)

LiveRunSetUpError cancelledStart() { return {true, {}}; }

} // namespace

// What the request fixed for the task, and the reservation's outcome.
struct LiveRecognition::Start : std::enable_shared_from_this<Start> {
    // A step waiting for the reservation's outcome. It is handed the start rather than holding
    // it, so a reservation that never answers (the room going away) leaves no cycle behind.
    using Step = std::function<void(const std::shared_ptr<Start> &)>;

    LiveStartRequest request;
    qint64 trackCount = 1;
    QUuid runID;
    TaskHandle task;

    // The reservation and key, obtained beside the run's set-up.
    std::optional<AccountFlowResult<UsageSettlement::PreparedRecognition>> prepared;
    Step whenPrepared; // the step waiting for it
    bool ended = false;

    QUuid sessionID() const { return request.session.id; }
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

void LiveRecognition::start(LiveStartRequest request)
{
    auto start = std::make_shared<Start>();
    start->request = std::move(request);
    start->runID = QUuid::createUuid();
    start->trackCount = std::max<qint64>(start->request.usableInputs.size(), 1);
    start->task = makeTask();

    // An entry left by an earlier start is replaced, not cancelled: the gating allows one start
    // of a session at a time.
    markStarting(start->sessionID(), start->task);
    m_workspace.showStatus(QStringLiteral("音声認識を準備しています"), ApplicationStatusKind::processing);
    QPointer<LiveRecognition> self(this);
    QTimer::singleShot(0, this, [self, start] {
        if (self)
            self->runStart(start);
    });
}

void LiveRecognition::storeReservation(const QUuid &sessionID, const QUuid &runID,
                                       const std::optional<QString> &reservationID)
{
    // On disk as soon as it is granted: a run that ends with the program is settled at the next
    // start from what its session holds. Who settles it while the program runs is decided when the
    // supervision takes it over.
    const std::shared_ptr<LiveRecognitionContext> context = run(sessionID);
    if (!reservationID || !context || context->runID != runID || context->isStopping)
        return;
    for (RecognitionRun &each : context->session.recognitionRuns) {
        if (each.id == runID && each.creditReservationID != reservationID) {
            each.creditReservationID = reservationID;
            m_workspace.liveSaves().saveNow(context->session, this, {});
        }
    }
}

void LiveRecognition::runStart(const std::shared_ptr<Start> &start)
{
    // The reservation and the key, beside the set-up. Its outcome is awaited on every way out.
    QPointer<LiveRecognition> self(this);
    m_services.usage.reserve(start->request.session, start->trackCount, start->runID,
                             [self, start](AccountFlowResult<UsageSettlement::PreparedRecognition> prepared) {
                                 start->prepared = std::move(prepared);
                                 if (self)
                                     self->storeReservation(start->sessionID(), start->runID, start->reservationID());
                                 if (auto next = std::exchange(start->whenPrepared, {}))
                                     next(start);
                             });

    // Capturing needs no permission prompt on the desktop's audio server: nothing to wait for.
    if (start->task->isCancelled())
        return failStart(start, cancelledStart());

    setUpRun(start->request, start->runID, start->task, [self, start](const std::optional<LiveRunSetUpError> &error) {
        if (!self)
            return;
        if (error)
            return self->failStart(start, *error);
        start->afterPrepared([self](const std::shared_ptr<Start> &start) {
            if (self)
                self->continueStart(start);
        });
    });
}

void LiveRecognition::continueStart(const std::shared_ptr<Start> &start)
{
    const AccountFlowResult<UsageSettlement::PreparedRecognition> &prepared = *start->prepared;
    if (!prepared.ok()) {
        // The reservation's own failure: the reservation already handed back what it held.
        const bool isCancelled = prepared.error().clientError() && prepared.error().clientError()->isCancelled();
        return failStart(start, {isCancelled, prepared.errorDescription()});
    }
    if (start->task->isCancelled())
        return failStart(start, cancelledStart());
    if (!prepared.value().apiKey)
        return failStart(start, {false, ViewModelError::missingAPPKey().errorDescription()});

    QPointer<LiveRecognition> self(this);
    supervise(start->sessionID(), *prepared.value().apiKey, prepared.value().reservationID, start->task,
              [self, start](const std::optional<LiveRunSetUpError> &error) {
                  if (!self)
                      return;
                  if (error)
                      return self->failStart(start, *error);
                  self->endStart(start);
              });
}

void LiveRecognition::failStart(const std::shared_ptr<Start> &start, const LiveRunSetUpError &error)
{
    if (start->ended)
        return;
    // The reservation's outcome first; when it failed too, its error gives way to this one.
    if (!start->prepared) {
        QPointer<LiveRecognition> self(this);
        start->afterPrepared([self, error](const std::shared_ptr<Start> &start) {
            if (self)
                self->failStart(start, error);
        });
        return;
    }
    const QUuid sessionID = start->sessionID();
    const std::optional<QString> reservationID = start->reservationID();
    qCInfo(lcLiveStart) << "live start ended:" << (error.isCancellation ? "cancelled" : "failed");

    endStarting(sessionID);

    const auto context = run(sessionID);
    if (context && context->isStopping) {
        // The stop owns the run and settles what the run holds; the start hands back only a
        // reservation the run never took.
        if (context->reservationID != reservationID)
            m_services.usage.cancelUnusedReservation(reservationID);
        emit runsChanged();
        endStart(start);
        return;
    }
    if (context) {
        if (!context->reservationID)
            context->reservationID = reservationID;
        QPointer<LiveRecognition> self(this);
        close(sessionID, [self, start, error] {
            if (!self)
                return;
            self->reportStartOutcome(start->sessionID(), error);
            self->endStart(start);
        });
        return;
    }
    m_services.usage.cancelUnusedReservation(reservationID);
    emit runsChanged();
    reportStartOutcome(sessionID, error);
    endStart(start);
}

void LiveRecognition::reportStartOutcome(const QUuid &sessionID, const LiveRunSetUpError &error)
{
    if (error.isCancellation) {
        const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
        if (shown && shown->id == sessionID)
            m_workspace.showRecognitionStatusText(QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
        m_workspace.showStatus(QStringLiteral("音声認識を停止しました"), ApplicationStatusKind::result);
        return;
    }
    m_workspace.showErrorBannerOnSelectedSession(error.description);
    m_workspace.showRecognitionStatusText(QStringLiteral("入力設定を確認して再度開始してください"));
    m_workspace.showStatus(QStringLiteral("音声認識を開始できませんでした"), ApplicationStatusKind::action);
}

void LiveRecognition::endStart(const std::shared_ptr<Start> &start)
{
    if (std::exchange(start->ended, true))
        return;
    m_workspace.dropStartTask(start->sessionID(), start->task);
    start->task->finish();
}

} // namespace voxlane

// The live usage heartbeat: while a live run goes, its cumulative speech time is reported under
// the run's usage reservation, so that the backend can end the run when the usage time is used up.

#include "MainViewModel.h"

#include "backend/CreditService.h"


namespace voxlane {

namespace {

constexpr std::chrono::seconds kWakeInterval{5};
constexpr qint64 kHeartbeatIntervalMilliseconds = 60'000;
// Once the cached available time minus the unreported speech is at most this, every wake reports.
constexpr qint64 kNearlyExhaustedMilliseconds = 60'000;

void endHeartbeatTask(CreditHeartbeatTask *task)
{
    if (!task)
        return;
    task->isCancelled = true;
    task->deleteLater(); // its pending wake goes with it
}

} // namespace

void MainViewModel::stopLiveRecognitionForReason(const QUuid &sessionID, const QString &reason,
                                                 const std::optional<QString> &status)
{
    const auto context = m_liveRecognitionContexts.value(sessionID);
    stopLiveRecognition(sessionID);
    QPointer<MainViewModel> self(this);
    auto report = [self, sessionID, reason, status] {
        if (!self)
            return;
        self->setErrorBanner(reason, sessionID);
        if (status)
            self->setStatus(*status, ApplicationStatusKind::action);
    };
    if (context && context->finishTask)
        context->finishTask->whenFinished(std::move(report));
    else
        report();
}

void MainViewModel::startCreditHeartbeat(LiveRecognitionContext &context)
{
    endHeartbeatTask(context.creditHeartbeatTask);
    context.creditHeartbeatTask = nullptr;
    context.creditHeartbeatSequence = 0;
    if (!context.reservationID || !m_isAuthenticated)
        return;
    auto *task = new CreditHeartbeatTask(context.sessionID, context.runID, m_services.clock->now(), this);
    context.creditHeartbeatTask = task;
    scheduleCreditHeartbeatWake(task);
}

void MainViewModel::stopCreditHeartbeat(LiveRecognitionContext &context)
{
    endHeartbeatTask(context.creditHeartbeatTask);
    context.creditHeartbeatTask = nullptr;
}

void MainViewModel::scheduleCreditHeartbeatWake(QPointer<CreditHeartbeatTask> task)
{
    if (!task || task->isCancelled)
        return;
    QPointer<MainViewModel> self(this);
    m_services.clock->singleShot(kWakeInterval, task, [self, task] {
        if (self && task && !task->isCancelled)
            self->runCreditHeartbeatWake(task);
    });
}

void MainViewModel::runCreditHeartbeatWake(QPointer<CreditHeartbeatTask> task)
{
    // The run's context, as long as it is still the one this heartbeat was started for.
    const auto context = m_liveRecognitionContexts.value(task->sessionID);
    if (!context || context->creditHeartbeatTask != task || context->runID != task->runID) {
        endHeartbeatTask(task);
        return;
    }
    // Another account was signed in meanwhile: this run's time is not the new account's.
    if (context->session.ownerAccountID != m_currentAccountID) {
        stopCreditHeartbeat(*context);
        return;
    }
    const qint64 total = speechMilliseconds(context->session.transcripts, context->runID);
    const qint64 delta = std::max<qint64>(0, total - task->reportedSpeechMilliseconds);
    const bool isNearlyExhausted =
        m_usageBalance->creditBalance() && m_usageBalance->creditBalance()->availableMilliseconds - delta <= kNearlyExhaustedMilliseconds;
    if (!isNearlyExhausted
        && task->lastHeartbeatAt.msecsTo(m_services.clock->now()) < kHeartbeatIntervalMilliseconds) {
        scheduleCreditHeartbeatWake(task);
        return;
    }
    context->creditHeartbeatSequence += 1;
    if (!context->reservationID) {
        stopCreditHeartbeat(*context);
        return;
    }
    const HeartbeatRequest body{context->creditHeartbeatSequence, total};
    const QString reservationID = *context->reservationID;

    QPointer<MainViewModel> self(this);
    validAccessToken([self, task, body, reservationID, delta](AccountFlowResult<QString> token) {
        if (!self || !task || task->isCancelled)
            return;
        if (!token.ok())
            return self->handleCreditHeartbeatFailure(task, token.failure<std::monostate>());
        CreditService &service = *self->m_services.creditService;
        service.send<EmptyCreditResponse>(
            service.makeHeartbeatRequest(reservationID, body, token.value()),
            [self, task, body, delta](CreditResult<EmptyCreditResponse> result) {
                if (!self || !task || task->isCancelled)
                    return;
                if (!result.ok())
                    return self->handleCreditHeartbeatFailure(task, accountFlowFailure<std::monostate>(result));
                task->lastHeartbeatAt = self->m_services.clock->now();
                self->m_usageBalance->acceptReportedConsumption(delta);
                self->m_usageBalance->refreshCreditBalance();
                task->reportedSpeechMilliseconds = body.consumedMilliseconds;
                self->scheduleCreditHeartbeatWake(task);
            });
    });
}

void MainViewModel::handleCreditHeartbeatFailure(QPointer<CreditHeartbeatTask> task,
                                                 const AccountFlowResult<std::monostate> &failure)
{
    m_usageBalance->setCreditBalanceError(failure.errorDescription());

    // Only the usage-time backend's own codes end the run; an absent code matches nothing.
    const AccountFlowError *flow = failure.ok() ? nullptr : failure.error().clientError();
    const CreditServiceError *error = flow ? flow->creditError() : nullptr;
    const QString code = error && error->kind == CreditServiceError::Kind::Server ? error->code.value_or(QString())
                                                                                : QString();
    const QUuid sessionID = task->sessionID;
    const auto endRun = [&](const QString &reason, const std::optional<QString> &status) {
        if (const auto context = m_liveRecognitionContexts.value(sessionID);
            context && context->creditHeartbeatTask == task)
            stopCreditHeartbeat(*context);
        else
            endHeartbeatTask(task);
        stopLiveRecognitionForReason(sessionID, reason, status);
    };
    if (code == QStringLiteral("INSUFFICIENT_CREDIT") || code == QStringLiteral("CORPORATE_LIMIT_REACHED")) {
        const QString reason = code == QStringLiteral("INSUFFICIENT_CREDIT")
                                   ? QStringLiteral("利用時間終了のため認識を停止しました")
                                   : QStringLiteral("法人利用の上限に達したため認識を停止しました");
        setStatus(reason, ApplicationStatusKind::action);
        m_usageBalance->refreshCreditBalance();
        endRun(reason, reason);
        return;
    }
    if (code == QStringLiteral("RESERVATION_CLOSED") || code == QStringLiteral("RESERVATION_NOT_FOUND")) {
        // The backend's own words say why; the status line is left to the stop.
        endRun(error->description(), std::nullopt);
        return;
    }
    // Anything else is tried again at the next wake, with the next sequence number.
    scheduleCreditHeartbeatWake(task);
}

} // namespace voxlane
